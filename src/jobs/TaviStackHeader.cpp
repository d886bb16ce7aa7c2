/*
 * Makes header cards for a stack from the facts of its frames and the calibration masters, and
 * reads the stack cards of a file back. SharedFactCards passes on a value the frames agree on,
 * adds up the exposures and averages the temperatures; a fact that cannot be settled gets no card.
 * CalibrationCards describes the masters if there are any and otherwise falls back on what the
 * frames' own headers say. ReadStackHeader turns the stack cards into a frame count and an image
 * index.
 */
#include "jobs/TaviStackHeader.h"

#include <cmath>
#include <functional>
#include <optional>

#include "calibration/TaviCalibLib.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsCards.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJobImageLoad.h"

namespace {

// The value all frames agree on; none when one differs or does not know it.
template <typename T>
std::optional<T> Common(const std::vector<TTaviImageFacts>& frames,
                        const std::function<std::optional<T>(const TTaviImageFacts&)>& of) {
  // Stays empty for an empty list, so no frames means no common value. The comparison is exact:
  // gains of 100 and 100.5 do not agree.
  std::optional<T> first;
  for (const TTaviImageFacts& f : frames) {
    const std::optional<T> v = of(f);
    if (!v || (first && *v != *first)) return std::nullopt;
    first = v;
  }
  return first;
}

// NaN marks an unknown number. Unconverted, a single frame with NaN would pass through Common as a
// known value.
std::optional<double> Known(double v) {
  return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}
// Only the test trims; the text returned keeps its spaces, and Common compares it as it is.
std::optional<std::string> Given(const std::string& s) {
  return Trim(s).empty() ? std::nullopt : std::optional<std::string>(s);
}

void ExposureCards(const std::vector<TTaviImageFacts>& frames, std::vector<std::string>& cards) {
  double total = 0;
  bool same = true;
  for (const TTaviImageFacts& f : frames) {
    // One frame without a positive exposure drops both cards, since the total would be too small.
    // Written as a negation, the test catches NaN as well.
    if (!(f.Exposure > 0)) return;
    total += f.Exposure;
    // Each frame is compared with the first one, not with its neighbour, so a slow drift along the
    // series cannot pass as equal.
    same = same && ExposureDistance(f.Exposure, frames.front().Exposure) < kSameExposure;
  }
  // Three frames of 30 s give EXPTIME 30 and LIVETIME 90. When the exposures differ, only LIVETIME
  // is written.
  if (same) cards.push_back(FitsCardFloat("EXPTIME", total / frames.size(), "s, of one frame"));
  cards.push_back(FitsCardFloat("LIVETIME", total, "s, of all frames"));
}

// Frames without a temperature are left out of the mean: -10, NaN and -12 give -11. When none has
// one there is no card.
void TemperatureCard(const std::vector<TTaviImageFacts>& frames, std::vector<std::string>& cards) {
  double sum = 0;
  int n = 0;
  for (const TTaviImageFacts& f : frames)
    if (!std::isnan(f.Temperature)) sum += f.Temperature, ++n;
  if (n > 0) cards.push_back(FitsCardFloat("CCD-TEMP", sum / n, "C, mean of the frames"));
}

// Dates are compared as text, which gives the earliest as long as they are written year first in
// one format, as FITS dates are.
void FirstDateCard(const std::vector<TTaviImageFacts>& frames, std::vector<std::string>& cards) {
  std::string first;
  for (const TTaviImageFacts& f : frames) {
    const std::string date = Trim(f.Date);
    if (!date.empty() && (first.empty() || date < first)) first = date;
  }
  if (!first.empty()) cards.push_back(FitsCardText("DATE-OBS", first, "of the first frame"));
}

// The master's signature as its CALSIG card gives it, else its file name.
std::string MasterSignatureOf(const std::string& file) {
  std::vector<std::string> cards;
  const std::string sig = ReadHeaderCards(file, cards) ? Trim(CardValue(cards, "CALSIG")) : "";
  return sig.empty() ? ExtractFileName(file) : sig;
}

// The letters keep a fixed order, so bias and flat give "BF".
std::string CalStatLetters(const TTaviCalibMasters& m) {
  return std::string(m.HasBias ? "B" : "") + (m.HasDark ? "D" : "") + (m.HasFlat ? "F" : "");
}

}  // namespace

std::vector<std::string> SharedFactCards(const std::vector<TTaviImageFacts>& frames) {
  std::vector<std::string> cards;
  // Without this return ExposureCards would skip its loop and write 0 / 0 as the exposure of one
  // frame.
  if (frames.empty()) return cards;
  ExposureCards(frames, cards);
  if (auto camera = Common<std::string>(frames, [](auto& f) { return Given(f.Camera); }))
    cards.push_back(FitsCardText("INSTRUME", *camera));
  if (auto gain = Common<double>(frames, [](auto& f) { return Known(f.Gain); }))
    cards.push_back(FitsCardFloat("GAIN", *gain));
  if (auto offset = Common<double>(frames, [](auto& f) { return Known(f.Offset); }))
    cards.push_back(FitsCardFloat("OFFSET", *offset));
  TemperatureCard(frames, cards);
  auto binning = Common<int>(frames, [](auto& f) { return std::optional<int>(f.Binning); });
  // No binning cards means unbinned or not agreed; one number serves both axes.
  if (binning && *binning > 1) {
    cards.push_back(FitsCardInt("XBINNING", *binning));
    cards.push_back(FitsCardInt("YBINNING", *binning));
  }
  if (auto filter = Common<std::string>(frames, [](auto& f) { return Given(f.Filter); }))
    cards.push_back(FitsCardText("FILTER", *filter));
  FirstDateCard(frames, cards);
  return cards;
}

std::vector<std::string> CalibrationCards(const TTaviCalibMasters* masters,
                                          const TTaviJobMasters& files,
                                          const std::vector<TTaviImageFacts>& frames) {
  std::vector<std::string> cards;
  // No masters means nothing was calibrated while stacking, so only a state shared by all frames
  // may be passed on.
  if (!masters) {
    auto own = Common<std::string>(
        frames, [](auto& f) { return Given(Trim(CardValue(f.Cards, kCalStatCard))); });
    if (own) cards.push_back(FitsCardText(kCalStatCard, *own, "calibrated before stacking"));
    return cards;
  }
  cards.push_back(
      FitsCardText(kCalStatCard, CalStatLetters(*masters), "each frame calibrated, then aligned"));
  // Indexed by TTaviCalibKind, so the order must follow the values of that enum.
  const char* keys[kCalibKindCount] = {"CALDARK", "CALFLAT", "CALFDARK", "CALBIAS"};
  for (TTaviCalibKind kind : kCalibKinds)
    if (!files[kind].empty())
      cards.push_back(FitsCardText(keys[kind], MasterSignatureOf(files[kind]),
                                   CalibKindName(kind) + " master"));
  return cards;
}

bool ReadStackHeader(const std::string& fileName, TTaviStackHeader& header) {
  // Reset first, so a failed read leaves the defaults and not the values of an earlier file.
  header = TTaviStackHeader();
  std::vector<std::string> cards;
  if (!IsFitsFile(fileName) || !ReadHeaderCards(fileName, cards)) return false;
  int32_t frames = 0, reference = 0;
  if (!ParseFitsInt(Trim(CardValue(cards, "STACKN")), frames)) return false;
  header.Frames = frames;
  // The card counts images from 1, the job from 0: STACKREF 3 becomes index 2. A missing,
  // unreadable or smaller value leaves -1, and the file still counts as a stack.
  if (ParseFitsInt(Trim(CardValue(cards, "STACKREF")), reference) && reference >= 1)
    header.Reference = reference - 1;
  return true;
}
