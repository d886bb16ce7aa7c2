// Frame keys and the master library's header path: any file gives a key or
// none, a key fits itself, unknown numbers never print as "nan", and the
// library takes the file as a master only when its header says it is one.

#include <cmath>
#include <cstdlib>
#include <string>

#include "TaviFuzzDir.h"
#include "calibration/TaviCalibLib.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

void AbortOnNan(const std::string& text) {
  if (text.find("nan") != std::string::npos) std::abort();
}

// A number the library's ranking can compare: unknown or finite.
bool Rankable(double v) { return std::isnan(v) || std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string library = FuzzDir() + "Masters/";
  ForceDirectories(library);
  const std::string file = library + "master-dark-00000000.fits";
  if (!WriteFileBytes(file, std::string(reinterpret_cast<const char*>(data), size))) std::abort();

  const TTaviFrameKey key = ReadFrameKey(file);
  TTaviFrameKey numbers = key;  // the key text without the header's own words
  numbers.Camera = numbers.Bayer = numbers.Filter = "";
  AbortOnNan(FrameKeyText(numbers));
  if (!key.Valid) return 0;
  std::string reason;
  if (!FrameKeysMatch(key, key, true, reason) || !reason.empty()) std::abort();

  std::string text;
  const TStringArray selected = SelectCalibFrames({file}, lckDark, key, key.Exposure, text);
  AbortOnNan(text);
  if (!(key.Exposure <= 0) && selected.size() != 1) std::abort();

  const std::string found = FindLibraryMaster(library, lckDark, key, text);
  if (!found.empty() && (found != file || !text.starts_with("library master-dark-00000000.fits (")))
    std::abort();
  TTaviImageHeader header;
  const bool isMaster =
      ReadImageHeader(file, header) && SameText(CardValue(header.Facts.Cards, "CALKIND"), "dark");
  if (isMaster != !found.empty() && Rankable(key.Exposure) && Rankable(key.Temperature))
    std::abort();
  return 0;
}
