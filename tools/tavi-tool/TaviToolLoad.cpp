// tavi-tool load: writes what the loader produced as a 32-bit float FITS file
// that any FITS tool can check.

#include <bit>
#include <cstdio>
#include <cstring>

#include "TaviToolImageOptions.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

// A FITS header is made of records of exactly 80 characters, so longer text is cut and shorter
// text is filled with blanks.
std::string Card(const std::string& text) {
  std::string c = text.substr(0, 80);
  c.resize(80, ' ');
  return c;
}

// The key fills columns 1 to 8, "= " the next two, and the number is right-aligned to end in
// column 30 (8 + 2 + 20).
std::string IntCard(const char* key, long long value) {
  return Card(Format("%-8s= %20lld", key, value));
}

// Planes of equal size, as NAXIS3 = n when there is more than one.
std::string FloatFits(const std::vector<const TDoubleImage*>& planes) {
  // The header takes its size from the first plane alone. A plane of another size would make the
  // data disagree with NAXIS1 and NAXIS2.
  const TDoubleImage& first = *planes[0];
  std::string out = Card(Format("%-8s= %20s", "SIMPLE", "T"));
  out += IntCard("BITPIX", -32);
  out += IntCard("NAXIS", planes.size() > 1 ? 3 : 2);
  out += IntCard("NAXIS1", first.Width());
  out += IntCard("NAXIS2", first.Height());
  if (planes.size() > 1) out += IntCard("NAXIS3", static_cast<long long>(planes.size()));
  out += Card("END");
  // FITS comes in blocks of 2880 bytes. One plane gives 6 cards, 480 bytes, and (480 + 2879) /
  // 2880 * 2880 = 2880; a full block stays as it is.
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  for (const TDoubleImage* p : planes)
    for (size_t i = 0; i < p->Size(); ++i) {
      // FITS stores numbers big-endian, so the bits of the narrowed float are swapped from the
      // little-endian order of the host.
      const uint32_t bits =
          __builtin_bswap32(std::bit_cast<uint32_t>(static_cast<float>(p->Data()[i])));
      out.append(reinterpret_cast<const char*>(&bits), 4);
    }
  // The data is padded with zero bytes, the header with blanks. The header already ends on a block
  // boundary, so rounding the total length pads just the data.
  out.resize((out.size() + 2879) / 2880 * 2880, '\0');
  return out;
}

int RunLoad(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string error, file, output;
  int channel = -1;
  if (!args.TakeOption("-o", output) && !args.TakeOption("--output", output))
    return ToolFailure("load", "missing -o OUT.fits");
  if (!TakeImageSettings(args, error) || !TakeChannel(args, false, channel, error) ||
      !TakeOneFile(args, file, error))
    return ToolFailure("load", error);
  TTaviRawImage image;
  if (!LoadRawImage(file, image, error)) return ToolFailure("load", error);
  std::vector<const TDoubleImage*> planes;
  TDoubleImage analysis;
  TTaviChannel used = lcAuto;
  if (channel >= 0) {
    if (!ChannelPlane(image, static_cast<TTaviChannel>(channel), analysis, used))
      return ToolFailure("load", "no channel");
    // The list holds bare pointers, into analysis here and into image below, so both must live
    // until FloatFits has run.
    planes.push_back(&analysis);
  } else {
    for (const TDoubleImage& p : image.Planes)
      if (!p.Empty()) planes.push_back(&p);
  }
  if (!WriteFileThroughTemp(output, FloatFits(planes), error)) return ToolFailure("load", error);
  std::printf("output=%s\n", output.c_str());
  std::printf("width=%d\nheight=%d\nplanes=%d\n", planes[0]->Width(), planes[0]->Height(),
              static_cast<int>(planes.size()));
  if (channel >= 0) std::printf("channel=%s\n", ChannelName(used).c_str());
  return 0;
}

const TTaviToolCommand kLoad(
    "load", "FILE -o OUT.fits [--bayer MODE] [--debayer METHOD] [--channel NAME]",
    "Loads an image as the program does (or, with --channel, its analysis plane) and writes "
    "the planes as 32-bit float FITS (three planes as NAXIS3 = 3).",
    RunLoad);

}  // namespace
