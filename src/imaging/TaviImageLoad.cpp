/*
 * Loads image files of several formats as planes of doubles with their facts, or just the raw
 * mosaic, or just the header. LoadRawImage and LoadCfaPlane check the file first, then pick a
 * reader by signature or extension inside Guarded, which turns exceptions into an error text.
 * EffectivePattern combines a file's pattern with the current Bayer mode; DebayerStep then makes
 * colour or mono planes from the mosaic, while FITS files under default settings can go to the
 * colour reader instead. The last functions choose a channel for analysis and compute luminance
 * from the loaded planes.
 */
#include "imaging/TaviImageLoad.h"

#include <array>
#include <cmath>
#include <fstream>
#include <new>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviImageSettings.h"
#include "common/TaviNames.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviCaptureImage.h"
#include "imaging/TaviDebayer.h"
#include "imaging/TaviFitsCards.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageStats.h"
#include "imaging/TaviXisf.h"

namespace {

// LoadRawImage refuses an image with a side below this, and LoadsAsFitsPlane applies the same
// limit so that its answer agrees with the loader: 16 x 16 passes, 15 x 400 does not.
constexpr int kMinImageSide = 16;

// The mosaic with its effective pattern: colour when the pattern is known and
// debayering succeeds, else the mosaic as mono.
void DebayerStep(TDoubleImage mosaic, const std::string& pattern, const TTaviLoadOptions& options,
                 TTaviRawImage& image) {
  // Planes that image holds already serve again when they have the size.
  TDoubleImage r = std::move(image.Planes[0]), g = std::move(image.Planes[1]),
               b = std::move(image.Planes[2]);
  // A 2 x 2 pattern needs at least two columns and two rows, so hot pixels are looked for just
  // when the mosaic can hold a whole cell.
  const bool colour = IsValidPattern(pattern) && mosaic.Width() > 1 && mosaic.Height() > 1;
  // This has to come before debayering, because interpolation would spread a hot pixel into its
  // neighbours and into the other colour planes.
  if (colour && options.HotPixelSigmas > 0)
    image.MosaicHotPixels = ReplaceMosaicHotPixels(mosaic, options.HotPixelSigmas);
  if (!pattern.empty() && Debayer(mosaic, pattern, 0, 0, CurrentDebayerMethod(), r, g, b)) {
    image.Planes = {std::move(r), std::move(g), std::move(b)};
    image.IsColour = true;
  } else {
    // Mono keeps the mosaic in plane 0 and leaves the other two empty.
    image.Planes = {std::move(mosaic), TDoubleImage(), TDoubleImage()};
    image.IsColour = false;
  }
}

// Odd or even is all that matters in a 2 x 2 pattern: 3 gives 1, -1 gives 1 (fmod returns -1,
// which is not 0), and 1.6 rounds to 2 and gives 0.
int Parity(double offset) { return std::fmod(std::round(offset), 2.0) != 0 ? 1 : 0; }

// ---- FITS ---------------------------------------------------------------------

struct TFitsMosaic {
  TDoubleImage Plane;
  TFitsHeader Header;
  std::string Pattern;
  // Reduced to 0 or 1 by Parity.
  int XOff = 0, YOff = 0;
};

// The primary plane (upright) with BAYERPAT and its offsets. These describe
// the picture as displayed, also when the rows are stored bottom-up: Siril
// writes them so, and its crops of camera RAW files match the camera's
// mosaic only when read that way.
TFitsMosaic ReadFitsMosaic(const TFitsSource& source) {
  TFitsMosaic m;
  ReadFitsPlane(source, m.Plane, m.Header);
  m.Pattern = m.Header.BayerPat;
  m.XOff = Parity(m.Header.XBayerOffset);
  m.YOff = Parity(m.Header.YBayerOffset);
  return m;
}

// False for the automatic mode with bilinear debayering, the case that LoadFitsColour can leave to
// ReadFitsColour. Any other setting sends single-plane FITS files through LoadFitsDebayer, where
// the chosen pattern and method apply.
bool CustomDebayer() {
  return CurrentBayerMode() != lbmAuto || CurrentDebayerMethod() != ldmBilinear;
}

bool LoadFitsDebayer(const TFitsSource& source, const TTaviLoadOptions& options,
                     TTaviRawImage& image) {
  TFitsMosaic m = ReadFitsMosaic(source);
  DebayerStep(std::move(m.Plane), EffectivePattern(m.Pattern, m.XOff, m.YOff, CurrentBayerMode()),
              options, image);
  image.MaxValue = FitsMaxValue(m.Header);
  image.Info = FitsHeaderSummary(m.Header);  // "FITS: ..."
  // The method is named when the result is colour and the settings are not the default pair; a
  // plane kept as mono gets no such note.
  if (image.IsColour && CustomDebayer())
    image.Info += ", debayer " + DebayerMethodName(CurrentDebayerMethod());
  return true;
}

// Colour: three planes, or a single plane with a Bayer pattern. Other cubes
// give their first plane as mono.
bool IsFitsColour(const TFitsHeader& h) {
  // NAXIS3 of 0 or 1 both mean a single plane. NAXIS3 = 5 gives false even with a valid BAYERPAT,
  // so LoadFitsColour then takes its mono branch.
  return h.NAxis3 == 3 || (h.NAxis3 <= 1 && IsValidPattern(h.BayerPat));
}

bool LoadFitsColour(const TFitsSource& source, const std::string& name, TTaviRawImage& image,
                    std::string& error) {
  // Only a look at the header here: each reader reports its own faults.
  TFitsHeader h = source.Header;
  if (!IsFitsColour(h)) {
    // The image may still hold the colour planes of the frame before; emptying these two keeps
    // them from passing for part of this mono image.
    image.Planes[1] = image.Planes[2] = TDoubleImage();
    if (!ReadFitsPlane(source, image.Planes[0], h)) {
      error = "Cannot read the FITS file " + name + ".";
      return false;
    }
  } else {
    // The planes are handed to the colour reader as buffers and moved back into the image once it
    // has succeeded.
    TFitsRGBImage rgb{std::move(image.Planes[0]), std::move(image.Planes[1]),
                      std::move(image.Planes[2])};
    TFitsHeader colourHeader;
    TFitsColorInfo info;
    if (!ReadFitsColour(source, TFitsColorOptions(), rgb, colourHeader, info)) {
      error = "Cannot read the colour FITS file " + name + ".";
      return false;
    }
    image.Planes = {std::move(rgb.Red), std::move(rgb.Green), std::move(rgb.Blue)};
    image.IsColour = true;
  }
  image.MaxValue = FitsMaxValue(h);
  image.Info = FitsHeaderSummary(h);
  return true;
}

// A Bayer plane whose hot pixels are to be replaced is debayered here (the
// same bilinear rule as the colour reader's), so that they are replaced on
// the mosaic first.
bool IsBayerPlane(const TFitsSource& source) {
  const TFitsHeader& h = source.Header;
  return source.HeaderOk && h.NAxis3 <= 1 && IsValidPattern(h.BayerPat);
}

bool LoadFitsPlanes(const TFitsSource& source, const std::string& fileName,
                    const TTaviLoadOptions& options, TTaviRawImage& image, std::string& error) {
  // With non-default settings a single plane is debayered here whatever its BAYERPAT says, since a
  // forced mode can give a pattern to a file that names none. Files with more planes go on to
  // LoadFitsColour.
  if (CustomDebayer() && source.Header.NAxis3 <= 1) return LoadFitsDebayer(source, options, image);
  if (options.HotPixelSigmas > 0 && IsBayerPlane(source))
    return LoadFitsDebayer(source, options, image);
  return LoadFitsColour(source, ExtractFileName(fileName), image, error);
}

// The file is opened and its header read once; the readers and the facts
// take it from there.
bool LoadFits(const std::string& fileName, const TTaviLoadOptions& options, TTaviRawImage& image,
              std::string& error) {
  TFitsSource source(fileName);
  if (!LoadFitsPlanes(source, fileName, options, image, error)) return false;
  // The cards are moved out last, because the readers above are given the same source.
  image.Facts = FactsFromCards(std::move(source.Cards));
  return true;
}

// ---- XISF, RAW, common formats --------------------------------------------------

// The size, the FITS keywords and the colour-filter pattern as header cards.
std::vector<std::string> XisfCards(const TXisfImage& x) {
  std::vector<std::string> cards;
  // The size cards go in first, so that has() finds them and a NAXIS1 or NAXIS2 keyword cannot add
  // a second, different size.
  cards.push_back("NAXIS1=" + std::to_string(x.Width));
  cards.push_back("NAXIS2=" + std::to_string(x.Height));
  if (x.Channels > 1) cards.push_back("NAXIS3=" + std::to_string(x.Channels));
  auto has = [&](const std::string& name) {
    for (const std::string& c : cards)
      if (NameOfLine(c) == name) return true;
    return false;
  };
  // The first card of a name wins and later keywords of that name are left out. This works within
  // the keywords too, as has() looks at the list by reference while it grows.
  for (const std::string& k : x.Keywords)
    if (!has(NameOfLine(k))) cards.push_back(k);
  // The image's own CFA pattern stands in for BAYERPAT just when no card gives a non-empty one.
  if (!x.CfaPattern.empty()) {
    bool set = false;
    for (const std::string& c : cards)
      if (NameOfLine(c) == "BAYERPAT" && !ValueOfLine(c).empty()) set = true;
    if (!set) {
      // An empty BAYERPAT card has to go before the new one is added: CardValue returns the first
      // card of a name, so the empty text would hide the pattern.
      std::erase_if(cards, [](const std::string& c) { return NameOfLine(c) == "BAYERPAT"; });
      cards.push_back("BAYERPAT=" + x.CfaPattern);
    }
  }
  return cards;
}

std::string XisfInfo(const TXisfImage& x) {
  std::string info = Format("XISF %d x %d, %d channel(s)", x.Width, x.Height, x.Channels);
  // Keeps the part before the first colon, such as "lz4" from "lz4:1000"; without a colon, find
  // gives npos and the whole text stays.
  if (!x.Compression.empty()) info += ", " + x.Compression.substr(0, x.Compression.find(':'));
  if (!x.CfaPattern.empty()) info += ", CFA " + x.CfaPattern;
  return info;
}

bool LoadXisf(const std::string& fileName, const TTaviLoadOptions& options, TTaviRawImage& image,
              std::string& error) {
  TXisfImage x;
  if (!ReadXisf(fileName, x, error, options.MemoryBudget)) return false;
  // With one or two channels plane 0 alone is used, as a mosaic when EffectivePattern gives a
  // pattern and as mono otherwise. With three or more, the first three are taken as red, green and
  // blue.
  if (x.Channels < 3) {
    DebayerStep(std::move(x.Planes[0]), EffectivePattern(x.CfaPattern, 0, 0, CurrentBayerMode()),
                options, image);
  } else {
    image.Planes = {std::move(x.Planes[0]), std::move(x.Planes[1]), std::move(x.Planes[2])};
    image.IsColour = true;
  }
  image.MaxValue = x.MaxValue;
  image.Info = XisfInfo(x);
  image.Facts = FactsFromCards(XisfCards(x));
  return true;
}

// An unknown exposure or ISO is NaN and is left out of the text.
std::string RawInfo(const TTaviCameraRaw& raw) {
  std::string info = Format("RAW %s %d x %d", raw.Camera, raw.Width, raw.Height);
  if (raw.IsBayer) info += " " + raw.Pattern;
  if (!std::isnan(raw.Exposure)) info += Format(", %g s", raw.Exposure);
  if (!std::isnan(raw.Iso)) info += Format(", ISO %g", raw.Iso);
  return info;
}

bool LoadRaw(const std::string& fileName, const TTaviLoadOptions& options, TTaviRawImage& image,
             std::string& error) {
  TTaviCameraRaw raw;
  if (!ReadCameraRaw(fileName, raw, error)) return false;
  // A Bayer sensor's mosaic is debayered under the current mode. Otherwise the reader's red, green
  // and blue planes are taken as they are, and the Bayer mode has no effect.
  if (raw.IsBayer) {
    DebayerStep(std::move(raw.Cfa), EffectivePattern(raw.Pattern, 0, 0, CurrentBayerMode()),
                options, image);
  } else {
    image.Planes = {std::move(raw.Red), std::move(raw.Green), std::move(raw.Blue)};
    image.IsColour = true;
  }
  image.MaxValue = raw.MaxValue;
  image.Info = RawInfo(raw);
  image.Facts = FactsFromRaw(raw);
  return true;
}

// The extension is tested before anything is decoded, so an unlisted format is refused without
// reading the picture.
bool LoadCommon(const std::string& fileName, TTaviRawImage& image, std::string& error) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (!IsCommonImageExtension(ext)) {
    error = "Unsupported image format " + ext + ".";
    return false;
  }
  TTaviCaptureImage capture;
  capture.Load(fileName);
  CaptureImageToRaw(capture, ext, image);
  return true;
}

// An ".xisf" file without the signature goes to the XISF reader, which says
// what is wrong with it.
bool IsXisfByName(const std::string& fileName) {
  return IsXisfFile(fileName) || LowerCase(ExtractFileExt(fileName)) == ".xisf";
}

// The FITS loaders read into the planes that image holds (those of the
// frame before, when they have the size); the others start afresh.
bool LoadByFormat(const std::string& fileName, const TTaviLoadOptions& options,
                  TTaviRawImage& image, std::string& error) {
  // XISF is tested first, so a file with its signature goes to the XISF reader even when it is
  // called .fits. The result is needed before the reset below, which must spare the held planes
  // for FITS.
  const bool fits = !IsXisfByName(fileName) && !IsRawFile(fileName) && IsFitsFile(fileName);
  if (!fits) image = TTaviRawImage();
  if (IsXisfByName(fileName)) return LoadXisf(fileName, options, image, error);
  if (IsRawFile(fileName)) return LoadRaw(fileName, options, image, error);
  if (fits) return LoadFits(fileName, options, image, error);
  return LoadCommon(fileName, image, error);
}

// ---- the raw mosaic -------------------------------------------------------------

struct TCfaSource {
  TDoubleImage Plane;
  std::string Pattern;
  // These stay 0 except for FITS, whose pattern may start at an odd column or row.
  int XOff = 0, YOff = 0;
  double MaxValue = 0;
  TTaviImageFacts Facts;
};

bool CfaOfXisf(const std::string& fileName, TCfaSource& cfa, std::string& error) {
  TXisfImage x;
  if (!ReadXisf(fileName, x, error, kMachineMemory)) return false;
  // A mosaic is a single plane, so three or more channels are refused here, where LoadXisf would
  // accept them as colour.
  if (x.Channels >= 3) {
    error = ExtractFileName(fileName) + ": colour image (3 channels)";
    return false;
  }
  cfa.Plane = std::move(x.Planes[0]);
  cfa.Pattern = x.CfaPattern;
  cfa.MaxValue = x.MaxValue;
  cfa.Facts = FactsFromCards(XisfCards(x));
  return true;
}

bool CfaOfRaw(const std::string& fileName, TCfaSource& cfa, std::string& error) {
  TTaviCameraRaw raw;
  if (!ReadCameraRaw(fileName, raw, error)) return false;
  if (!raw.IsBayer) {
    error = ExtractFileName(fileName) + ": not a Bayer sensor";
    return false;
  }
  cfa.Plane = std::move(raw.Cfa);
  cfa.Pattern = raw.Pattern;
  cfa.MaxValue = raw.MaxValue;
  cfa.Facts = FactsFromRaw(raw);
  return true;
}

bool CfaOfFits(const std::string& fileName, TCfaSource& cfa, std::string& error) {
  TFitsSource source(fileName);
  TFitsHeader h;
  // The header is looked at first, so that a file with three colour planes is refused before its
  // pixels are read.
  ReadFitsPlaneHeader(source, h);
  if (h.NAxis3 == 3) {
    error = ExtractFileName(fileName) + ": colour planes";
    return false;
  }
  TFitsMosaic m = ReadFitsMosaic(source);
  // The first plane of another cube is mono, as the loader shows it.
  if (h.NAxis3 > 1) m.Pattern.clear();
  // The values are positional and must keep the order of the fields in TCfaSource. The offsets are
  // only passed on; LoadCfaPlane folds them into the pattern.
  cfa = {std::move(m.Plane),
         m.Pattern,
         m.XOff,
         m.YOff,
         FitsMaxValue(m.Header),
         FactsFromCards(std::move(source.Cards))};
  return true;
}

// Other formats go through the full loader, its size limit included. Pattern stays empty, so the
// automatic mode treats the plane as mono, while a forced Bayer mode still gives it a pattern in
// LoadCfaPlane.
bool CfaOfOther(const std::string& fileName, TCfaSource& cfa, std::string& error) {
  TTaviRawImage image;
  if (!LoadRawImage(fileName, image, error)) return false;
  if (image.IsColour) {
    error = ExtractFileName(fileName) + ": colour image";
    return false;
  }
  cfa.Plane = std::move(image.Planes[0]);
  cfa.MaxValue = image.MaxValue;
  cfa.Facts = std::move(image.Facts);
  return true;
}

bool CfaByFormat(const std::string& fileName, TCfaSource& cfa, std::string& error) {
  if (IsXisfByName(fileName)) return CfaOfXisf(fileName, cfa, error);
  if (IsRawFile(fileName)) return CfaOfRaw(fileName, cfa, error);
  if (IsFitsFile(fileName)) return CfaOfFits(fileName, cfa, error);
  return CfaOfOther(fileName, cfa, error);
}

// ---- header cards ---------------------------------------------------------------

bool XisfHeaderCards(const std::string& fileName, std::vector<std::string>& cards) {
  TXisfImage x;
  std::string error;
  if (!ReadXisfHeader(fileName, x, error)) return false;
  cards = XisfCards(x);
  return true;
}

// Walks the header block by block until the END card; a block of 2880 bytes holds 36 cards of 80.
// When the file stops before END the result is false, and the cards gathered so far are left for
// ReadHeaderCards to clear.
bool FitsHeaderCards(const std::string& fileName, std::vector<std::string>& cards) {
  TFitsFile file(fileName);
  if (!file.Ok()) return false;
  char block[kFitsBlockSize];
  std::string line;
  for (int64_t pos = 0;; pos += kFitsBlockSize) {
    if (!file.ReadAt(pos, block, kFitsBlockSize)) return false;
    for (int i = 0; i < kFitsBlockSize / kFitsCardSize; ++i) {
      std::string_view card(block + i * kFitsCardSize, kFitsCardSize);
      // The name field is eight characters padded with blanks, so it is trimmed before the
      // comparison.
      if (Trim(card.substr(0, 8)) == "END") return true;
      if (FitsCardLine(card, line)) cards.push_back(line);
    }
  }
}

// Entries are lower case with the dot, because IsRawFile compares them with a lower-cased
// extension. The size must match the number of entries: a larger one would leave null pointers for
// that comparison.
const std::array<const char*, 22> kRawExtensions = {
    ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".dng", ".orf", ".rw2",
    ".raf", ".pef", ".srw", ".rwl", ".3fr", ".erf", ".kdc", ".mos", ".mrw", ".x3f", ".iiq"};

// Turns a reader's exception into the loader's one error text.
template <typename TLoad>
bool Guarded(const std::string& fileName, std::string& error, TLoad&& load) {
  // bad_alloc is caught first because it derives from std::exception, whose handler would
  // otherwise take it. When load itself returns false, the error text it left is kept.
  try {
    return load();
  } catch (const std::bad_alloc&) {
    error = ExtractFileName(fileName) + ": not enough memory for this image";
  } catch (const std::exception& e) {
    error = ExtractFileName(fileName) + ": " + e.what();
  }
  return false;
}

// A missing or unreadable file, or anything but a regular file (a FIFO would
// block the reader for ever), is refused before a reader opens it.
bool CheckImageFile(const std::string& fileName, std::string& error) {
  if (!FileExists(fileName) || !IsRegularFile(fileName)) {
    error = "File not found: " + fileName + NotRegularFileNote(fileName);
    return false;
  }
  const std::string problem = FileReadProblem(fileName);
  // An empty text means that no problem was found.
  if (problem.empty()) return true;
  error = ExtractFileName(fileName) + ": " + problem;
  return false;
}

}  // namespace

// ---- public ---------------------------------------------------------------------

std::string EffectivePattern(std::string_view filePattern, int xoff, int yoff,
                             TTaviBayerMode mode) {
  std::string chosen;
  // The automatic mode takes the file's pattern when it is valid and counts anything else as mono.
  // A forced mode replaces pattern and offsets together, so the file's offsets cannot shift the
  // forced pattern.
  switch (mode) {
    case lbmAuto: {
      std::string p = UpperCase(Trim(filePattern));
      if (IsValidPattern(p)) chosen = p;
      break;
    }
    case lbmMono: return "";
    default: chosen = BayerModeName(mode); xoff = yoff = 0;
  }
  if (chosen.empty()) return "";
  // Adding 2 brings a negative remainder into range: -1 % 2 is -1, and (-1 + 2) % 2 is 1.
  const int px = ((xoff % 2) + 2) % 2, py = ((yoff % 2) + 2) % 2;
  std::string shifted(4, ' ');
  // Reads the 2 x 2 cell as if it began at column px and row py: RGGB becomes GRBG with px = 1, py
  // = 0, and BGGR with px = 1, py = 1.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) shifted[2 * i + j] = chosen[2 * ((py + i) % 2) + (px + j) % 2];
  return shifted;
}

bool LoadRawImage(const std::string& fileName, TTaviRawImage& image, std::string& error) {
  return LoadRawImage(fileName, TTaviLoadOptions(), image, error);
}

// The image is reset at the start and filled after the last check, so a failure leaves it empty
// instead of half loaded or still showing the frame before.
bool LoadRawImage(const std::string& fileName, const TTaviLoadOptions& options,
                  TTaviRawImage& image, std::string& error) {
  // The planes of the image before are kept for the readers: a series of
  // frames of one size is read without taking fresh memory for each.
  TTaviRawImage result;
  result.Planes = std::move(image.Planes);
  image = TTaviRawImage();
  error.clear();
  if (!CheckImageFile(fileName, error)) return false;
  if (!Guarded(fileName, error, [&] { return LoadByFormat(fileName, options, result, error); }))
    return false;
  if (result.Planes[0].Width() < kMinImageSide || result.Planes[0].Height() < kMinImageSide) {
    error = "The image is too small.";
    return false;
  }
  image = std::move(result);
  return true;
}

// Gives the mosaic without debayering or hot-pixel replacement. The returned pattern already
// includes the offsets, so it describes the cell at the plane's first row and column; it is empty
// for mono.
bool LoadCfaPlane(const std::string& fileName, TTaviCfaImage& cfa, std::string& error) {
  cfa = TTaviCfaImage();
  error.clear();
  if (!CheckImageFile(fileName, error)) return false;
  TCfaSource source;
  if (!Guarded(fileName, error, [&] { return CfaByFormat(fileName, source, error); })) return false;
  cfa.Pattern = EffectivePattern(source.Pattern, source.XOff, source.YOff, CurrentBayerMode());
  cfa.Plane = std::move(source.Plane);
  cfa.MaxValue = source.MaxValue;
  cfa.Facts = std::move(source.Facts);
  return true;
}

// False for formats other than XISF and FITS, and when a reader fails or throws. XISF is
// recognised by its signature here, not by its extension.
bool ReadHeaderCards(const std::string& fileName, std::vector<std::string>& cards) {
  cards.clear();
  bool ok = false;
  try {
    if (IsXisfFile(fileName))
      ok = XisfHeaderCards(fileName, cards);
    else if (IsFitsFile(fileName))
      ok = FitsHeaderCards(fileName, cards);
  } catch (const std::exception&) {
    ok = false;
  }
  // A header that broke off midway may have left cards behind; the caller gets the complete list
  // or an empty one.
  if (!ok) cards.clear();
  return ok;
}

bool ReadImageHeader(const std::string& fileName, TTaviImageHeader& header) {
  header = TTaviImageHeader();
  std::vector<std::string> cards;
  if (ReadHeaderCards(fileName, cards)) {
    int width = 0, height = 0;
    // The size is read before FactsFromCards takes the cards away. A missing or unreadable number
    // gives 0, and the call still succeeds.
    header.Width = TryParseInt(CardValue(cards, "NAXIS1"), width) ? width : 0;
    header.Height = TryParseInt(CardValue(cards, "NAXIS2"), height) ? height : 0;
    header.Facts = FactsFromCards(std::move(cards));
    return true;
  }
  // Reached when no FITS or XISF cards could be read. A FITS file with a broken header also comes
  // here and is turned away by its extension.
  TTaviCameraRaw raw;
  try {  // a library without an entry point raises
    if (!IsRawFile(fileName) || !CameraRawInfo(fileName, raw)) return false;
  } catch (const std::exception&) {
    return false;
  }
  header.Width = raw.Width;
  header.Height = raw.Height;
  header.Facts = FactsFromRaw(raw);
  return true;
}

const char* const kImageFilesFilter =
    "Images (FITS, XISF, PNG, TIFF, JPEG, BMP, RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;"
    "*.jpg;*.jpeg;*.bmp;*.FITS;*.FIT;*.XISF;*.PNG;*.TIF;*.TIFF;*.JPG;*.BMP;*.cr2;*.cr3;*.nef;*.arw;"
    "*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;*.CR2;*.CR3;*.NEF;*.ARW;*.DNG;*.ORF;*.RW2;*.RAF;*.PEF;"
    "*.SRW";

// Counts six planes of doubles for colour and three for mono: 6000 x 4000 in colour is 6 *
// 24,000,000 * 8 = 1,152,000,000 bytes. The cast on width makes the product 64-bit from the first
// step; in int a large image would overflow.
int64_t ImageWorkBytes(int width, int height, bool colour) {
  return (colour ? 6 : 3) * static_cast<int64_t>(width) * height *
         static_cast<int64_t>(sizeof(double));
}

// Tells from the header whether LoadFitsPlanes will end in the mono branch of LoadFitsColour, so
// it must change together with the choices made there. Bayer planes sent to hot-pixel replacement
// need no test of their own, as IsFitsColour is already true for them.
bool LoadsAsFitsPlane(const TFitsSource& source) {
  const TFitsHeader& h = source.Header;
  return source.HeaderOk && h.NAxis1 >= kMinImageSide && h.NAxis2 >= kMinImageSide &&
         !(CustomDebayer() && h.NAxis3 <= 1) && !IsFitsColour(h);
}

bool IsFitsFile(std::string_view fileName) { return HasFitsExtension(fileName); }

// Goes by the first eight bytes, not the name. The regular-file test comes before opening, since
// opening a FIFO could block. A file shorter than eight bytes fails the read and gives false.
bool IsXisfFile(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return false;
  std::ifstream in(fileName, std::ios::binary);
  char sig[8] = {};
  return in.read(sig, 8) && std::string_view(sig, 8) == "XISF0100";
}

// Goes by the extension alone, without opening the file.
bool IsRawFile(std::string_view fileName) {
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  for (const char* e : kRawExtensions)
    if (ext == e) return true;
  return false;
}

std::string ChannelName(TTaviChannel channel) {
  switch (channel) {
    case lcAuto: return "auto";
    case lcLuminance: return "luminance";
    case lcRed: return "red";
    case lcGreen: return "green";
    case lcBlue: return "blue";
  }
  return "";
}

// Settles which channel to analyse. A mono image gives luminance whatever was requested. The
// result is false, with used left as it was, when plane 0 is empty or the colour planes differ in
// size.
bool AnalysisChannel(const TTaviRawImage& image, TTaviChannel requested, TTaviChannel& used) {
  const auto& p = image.Planes;
  if (p[0].Empty()) return false;
  if (image.IsColour && (!p[1].SameSize(p[0]) || !p[2].SameSize(p[0]))) return false;
  if (!image.IsColour) {
    used = lcLuminance;
    return true;
  }
  switch (requested) {
    case lcAuto: {
      int best = 0;
      double bestSpread = 0;
      // The channel with the widest range between its 5th and 99.5th percentiles wins, so a few
      // extreme pixels do not decide. Spreads of 100, 140 and 140 pick green, because a tie does
      // not replace the earlier channel.
      for (int k = 0; k < 3; ++k) {
        const std::vector<double> q = Percentiles(p[k], {5, 99.5});
        const double spread = q[1] - q[0];
        if (k == 0 || spread > bestSpread) best = k, bestSpread = spread;
      }
      // Relies on red, green and blue being consecutive values in plane order; ChannelPlaneOf
      // relies on the same when it subtracts lcRed.
      used = static_cast<TTaviChannel>(lcRed + best);
      return true;
    }
    case lcLuminance:
    case lcGreen:
    case lcBlue: used = requested; return true;
    default: used = lcRed; return true;
  }
}

// The pointer refers into image, so it must not be used after the image is gone. Null means that
// no stored plane fits; ChannelPlane answers that by computing the luminance.
const TDoubleImage* ChannelPlaneOf(const TTaviRawImage& image, TTaviChannel used) {
  if (!image.IsColour) return &image.Planes[0];
  if (used < lcRed || used > lcBlue) return nullptr;
  return &image.Planes[static_cast<size_t>(used - lcRed)];
}

namespace {

// The weights add up to 1, so a grey pixel keeps its value: three samples of 100 give 100, apart
// from rounding.
inline double Luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// One row of the luminance; blocks of a fixed length become vector code (the
// same operations on every sample).
void LuminanceRow(const double* __restrict r, const double* __restrict g,
                  const double* __restrict b, double* __restrict out, int n) {
  // With n = 35, two blocks cover samples 0 to 31 and the last loop does 32 to 34. The output must
  // not overlap the inputs, as __restrict promises the compiler.
  constexpr int kBlock = 16;
  int x = 0;
  for (; x + kBlock <= n; x += kBlock)
    for (int k = 0; k < kBlock; ++k) out[x + k] = Luminance(r[x + k], g[x + k], b[x + k]);
  for (; x < n; ++x) out[x] = Luminance(r[x], g[x], b[x]);
}

}  // namespace

// Needs three planes of one size, since rows of all three are read over the width and height of
// plane 0. ChannelPlane has this checked by AnalysisChannel first.
TDoubleImage LuminancePlane(const TTaviRawImage& image) {
  const auto& p = image.Planes;
  TDoubleImage plane(p[0].Width(), p[0].Height(), TPlaneNoFill{});
  // The row bounds are inclusive, hence Height() - 1 here and <= in the inner loop.
  ForEachRowRange(0, plane.Height() - 1, 32, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) LuminanceRow(p[0][y], p[1][y], p[2][y], plane[y], plane.Width());
  });
  return plane;
}

// Takes the luminance at each step-th column of each step-th row: 100 x 60 with step 8 gives 13 x
// 8 = 104 samples, less those that are NaN or infinite. Like LuminancePlane it needs three planes
// of one size.
std::vector<double> LuminanceGridSamples(const TTaviRawImage& image, int step) {
  const auto& p = image.Planes;
  // A step of 0 would keep the loops from advancing.
  step = std::max(1, step);
  std::vector<double> samples;
  for (int y = 0; y < p[0].Height(); y += step)
    for (int x = 0; x < p[0].Width(); x += step) {
      const double v = Luminance(p[0][y][x], p[1][y][x], p[2][y][x]);
      if (std::isfinite(v)) samples.push_back(v);
    }
  return samples;
}

bool ChannelPlane(const TTaviRawImage& image, TTaviChannel requested, TDoubleImage& plane,
                  TTaviChannel& used) {
  if (!AnalysisChannel(image, requested, used)) return false;
  const TDoubleImage* own = ChannelPlaneOf(image, used);
  plane = own ? ParallelCopy(*own) : LuminancePlane(image);
  return true;
}
