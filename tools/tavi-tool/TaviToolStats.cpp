// tavi-tool stats: the viewer's statistics and info lines of an image.

#include <cstdio>

#include "TaviToolImageOptions.h"
#include "common/TaviText.h"
#include "imaging/TaviDisplay.h"
#include "imaging/TaviImageStats.h"

namespace {

int RunStats(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, file;
  int channel = -1;
  const bool hot = args.TakeFlag("--hot");
  const bool perChannel = args.TakeFlag("--per-channel");
  // Evaluation stops at the first failure, whose message is the one printed.
  if (!TakeImageSettings(args, error) || !TakeChannel(args, true, channel, error) ||
      !TakeOneFile(args, file, error))
    return ToolFailure("stats", error);
  TTaviRawImage image;
  // The hot flag goes into the load options here and again into PrepareDisplay; the two calls have
  // to agree.
  if (!LoadRawImage(file, DisplayLoadOptions(hot), image, error))
    return ToolFailure("stats", error);
  TTaviDisplayPrep prep;
  // Without --channel, index 0 is asked for. The flag is passed inverted: --per-channel turns the
  // argument false.
  if (!PrepareDisplay(image, file, channel < 0 ? 0 : channel, hot, !perChannel, prep))
    return ToolFailure("stats", "no channel");
  for (const std::string& line : prep.StatLines) std::printf("stat=%s\n", line.c_str());
  for (const std::string& line : prep.InfoLines) std::printf("info=%s\n", line.c_str());
  // Prints the channel the preparation settled on, which need not be the index passed in.
  std::printf("channel=%s\n", ChannelName(prep.Used).c_str());
  std::printf("hotpixels=%d\n", prep.HotPixels);
  // The four entries are read by position, as 0.5 %, median, 99.8 % and maximum. A change to that
  // order or count in the preparation must be matched here.
  const std::vector<double>& q = prep.Percentiles;
  std::printf("p0.5=%s\nmedian=%s\np99.8=%s\nmaximum=%s\n", FloatText(q[0]).c_str(),
              FloatText(q[1]).c_str(), FloatText(q[2]).c_str(), FloatText(q[3]).c_str());
  return 0;
}

const TTaviToolCommand kStats(
    "stats", "FILE [--channel NAME|rgb] [--hot] [--per-channel] [--bayer MODE] [--debayer METHOD]",
    "The viewer's statistics (stat=) and info (info=) lines of an image, then channel=, "
    "hotpixels= and the percentiles p0.5=, median=, p99.8=, maximum=.",
    RunStats);

}  // namespace
