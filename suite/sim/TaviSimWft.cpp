#include "sim/TaviSimWft.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviWftKey.h"
#include "sim/TaviSimEnv.h"

std::string SimWftText(const TSimWftMap& map) {
  std::string text;
  text.reserve(static_cast<size_t>(map.Width) * static_cast<size_t>(map.Height) * 10 + 200);
  text += std::to_string(map.Width) + "\n" + std::to_string(map.Height) + "\n";
  for (double v : map.Waves) text += v == 0 ? std::string("0\n") : Format("%.6g\n", v);
  text += Format("outside ellipse %g %g %g %g\n", map.Cx, map.Cy, map.Rx, map.Ry);
  if (map.ObstructionRatio > 0)
    text += Format("obstruction ellipse %g %g %g %g\n", map.Cx, map.Cy,
                   map.Rx * map.ObstructionRatio, map.Ry * map.ObstructionRatio);
  text += "DIAM " + FloatText(map.DiameterMm) + "\n";
  text += "ROC " + FloatText(map.RocMm) + "\n";
  text += "Lambda " + FloatText(map.WavelengthNm) + "\n";
  // The samples are the surface's figure, not a raw test: no conic null to remove.
  text += "Do not use null\n";
  return text;
}

bool WriteSimWft(const std::string& path, const TSimWftMap& map, std::string& error) {
  // The suite's internal variant on request, through the analyser's own encoder.
  std::string text = SimWftText(map);
  if (SameText(SimEnv("TAVI_SIM_WFT_FORMAT"), "internal")) text = EncodeInternalWft(text);
  if (WriteFileBytes(path, text)) return true;
  error = "cannot write " + path;
  return false;
}
