// tavi-tool quality: the frame quality of image files, scored as one group.

#include <cstdio>

#include "TaviToolImageOptions.h"
#include "TaviToolPlanes.h"
#include "analysis/TaviFrameQuality.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

std::string StarLine(const TTaviStarMeasure& s) {
  return Format("x=%.3f;y=%.3f;flux=%.7g;hfr=%.4f;fwhm=%.4f;ecc=%.4f;peak=%.7g", s.X, s.Y, s.Flux,
                s.Hfr, s.Fwhm, s.Ecc, s.Peak);
}

int RunQuality(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error;
  int channel = -1;
  // Has to be taken before Positional runs, which would refuse --stars as an unknown option.
  const bool withStars = args.TakeFlag("--stars");
  std::vector<std::string> files;
  if (!TakeImageSettings(args, error) || !TakeChannel(args, false, channel, error) ||
      !args.Positional(files, error))
    return ToolFailure("quality", error);
  if (files.empty()) return ToolFailure("quality", "expected one or more image files");
  // A channel still at -1 means that none was chosen, and lcAuto is used.
  const auto ch = static_cast<TTaviChannel>(channel < 0 ? lcAuto : channel);

  // The three lists are sized before the work starts and share the index of files. Parallel calls
  // of measure then write separate elements, and no list is reallocated under them.
  TTaviFrameQualities group(files.size());
  std::vector<TTaviStarMeasures> stars(files.size());
  std::vector<std::string> errors(files.size());
  const auto measure = [&](int i) {
    const auto k = static_cast<size_t>(i);
    std::vector<TTaviToolPlane> loaded = LoadPlanes({files[k]}, ch, 1);
    errors[k] = loaded[0].Error;
    const TTaviToolPlane& p = loaded[0];
    // A file that failed to load is not measured: its entry in group keeps its default value and
    // its star list stays empty.
    if (errors[k].empty()) group[k] = MeasureFrameQuality(p.Plane, p.MaxValue, &stars[k]);
    // The work size matters for the first call alone; the parallel calls below drop it.
    return ImageWorkBytes(p.Plane.Width(), p.Plane.Height(), p.Colour);
  };
  // The first file alone tells the frames' size, and so how many are
  // measured side by side as the memory allows.
  const int64_t bytes = measure(0);
  // Starts at 1 because file 0 is already measured; with a single file the range 1 to 0 is empty.
  // The second callback does nothing, since no line can be printed before the whole group has its
  // scores.
  ParallelInOrder(
      FramesInFlight(bytes), 1, static_cast<int>(files.size()) - 1, [&](int i) { measure(i); },
      [](int) {});
  // Must wait until every file is measured, as the scores are given across the group.
  ScoreFrames(group);
  int failed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // Failed files get their line too, so stdout has one record per file in the order given, while
    // the reasons go to stderr.
    std::printf("%s\t%s\n", files[i].c_str(), QualityToText(group[i]).c_str());
    if (!errors[i].empty()) {
      std::fprintf(stderr, "tavi-tool quality: %s\n", errors[i].c_str());
      ++failed;
    }
    if (withStars)
      for (const TTaviStarMeasure& s : stars[i]) std::printf("\t%s\n", StarLine(s).c_str());
  }
  // One failed file is enough for exit code 1, though the records of the others have been printed.
  return failed ? 1 : 0;
}

const TTaviToolCommand kQuality(
    "quality", "FILE... [--channel NAME] [--stars] [--bayer MODE] [--debayer METHOD]",
    "One line per file: the file, a tab and its quality record (Stars=..;Hfr=..;...;Score=..), "
    "the files scored as one group; a file that cannot be loaded gets an empty record and "
    "exit code 1. With --stars each line is followed by the file's stars, one per line after "
    "a tab: x=;y=;flux=;hfr=;fwhm=;ecc=;peak=.",
    RunQuality);

}  // namespace
