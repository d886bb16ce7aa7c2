#include "sim/TaviSimWft.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviWftKey.h"
#include "results/TaviWftWrite.h"
#include "sim/TaviSimEnv.h"

std::string SimWftText(const TSimWftMap& map) {
  TTaviDftFringeFile f;
  f.Width = map.Width;
  f.Height = map.Height;
  f.Waves = map.Waves;
  f.Cx = f.ObstructionX = map.Cx;
  f.Cy = f.ObstructionY = map.Cy;
  f.Rx = map.Rx;
  f.Ry = map.Ry;
  f.ObstructionRx = map.Rx * map.ObstructionRatio;
  f.ObstructionRy = map.Ry * map.ObstructionRatio;
  f.DiameterMm = map.DiameterMm;
  f.RocMm = map.RocMm;
  f.WavelengthNm = map.WavelengthNm;
  // The samples are the surface's figure, not a raw test: no conic null to remove.
  f.DoNotUseNull = true;
  return DftFringeFileText(f);
}

bool WriteSimWft(const std::string& path, const TSimWftMap& map, std::string& error) {
  // The suite's internal variant on request, through the analyser's own encoder.
  std::string text = SimWftText(map);
  if (SameText(SimEnv("TAVI_SIM_WFT_FORMAT"), "internal")) text = EncodeInternalWft(text);
  if (WriteFileBytes(path, text)) return true;
  error = "cannot write " + path;
  return false;
}
