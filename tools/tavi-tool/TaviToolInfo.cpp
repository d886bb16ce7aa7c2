// tavi-tool info: what the loader makes of an image file, and its header.

#include <cstdio>

#include "TaviToolImageOptions.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

int RunInfo(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, file;
  // The settings come first because LoadRawImage below takes no Bayer or debayer argument of its
  // own. Either call fills error when it fails.
  if (!TakeImageSettings(args, error) || !TakeOneFile(args, file, error))
    return ToolFailure("info", error);
  TTaviRawImage image;
  if (!LoadRawImage(file, image, error)) return ToolFailure("info", error);
  int planes = 0;
  // Only planes that hold data count, so the number can be smaller than the size of Planes.
  for (const TDoubleImage& p : image.Planes) planes += p.Empty() ? 0 : 1;
  std::printf("info=%s\n", image.Info.c_str());
  // The first plane gives the size printed for the whole image.
  std::printf("width=%d\nheight=%d\n", image.Planes[0].Width(), image.Planes[0].Height());
  std::printf("planes=%d\ncolour=%d\n", planes, image.IsColour ? 1 : 0);
  std::printf("maxvalue=%s\n", FloatText(image.MaxValue).c_str());
  std::printf("exposure=%s\n", FloatText(KnownExposure(image.Facts)).c_str());
  // The card text follows "card." unchanged; with a card NAME=value the line reads
  // card.NAME=value.
  for (const std::string& card : image.Facts.Cards) std::printf("card.%s\n", card.c_str());
  return 0;
}

const TTaviToolCommand kInfo(
    "info", "FILE [--bayer MODE] [--debayer METHOD]",
    "Loads an image as the program does and prints info=, width=, height=, planes=, colour= "
    "(0/1), maxvalue=, exposure= and the header cards as card.NAME=value.",
    RunInfo);

}  // namespace
