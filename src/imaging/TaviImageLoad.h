#pragma once
// The one loader of camera images: FITS, XISF, camera RAW and the common
// formats (PNG, TIFF, JPEG, BMP) become one model of up to three double
// planes; colour-filter mosaics are debayered as the current image settings
// say; what the file says about the frame comes along as its facts. Beside
// it the small services on image files: the raw mosaic for calibration, the
// header cards and facts without the pixels, the analysis channel.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TaviPlaneMemory.h"
#include "common/TaviTypes.h"
#include "imaging/TaviImageFacts.h"

struct TTaviRawImage {
  // mono: Planes[0] only; colour: red, green, blue.
  std::array<TDoubleImage, 3> Planes;
  bool IsColour = false;
  // Full-scale value of the samples (255, 65535, from the file's header, or
  // 0 when unknown). Samples keep the file's scale.
  double MaxValue = 0;
  std::string Info;       // one line: format, size, key header facts
  TTaviImageFacts Facts;  // exposure, camera, header cards, ... as the file states them
  // Hot pixels replaced on the mosaic before debayering (TTaviLoadOptions);
  // -1 when that was not done.
  int MosaicHotPixels = -1;
};

// The memory of one image while it is loaded and worked on (calibrated,
// measured, warped): the loaded planes (three for colour), the analysis
// plane taken from them and about two planes of work.
int64_t ImageWorkBytes(int width, int height, bool colour);

struct TTaviLoadOptions {
  // > 0: a mosaic that is debayered has its hot pixels replaced first, per
  // colour site, at this many noise sigmas (on the debayered planes the
  // neighbours of a hot pixel carry its value and it is no longer found).
  double HotPixelSigmas = 0;
  // Memory an image may take (kMachineMemory: what the machine has
  // available); a larger one fails with "not enough memory for this image".
  int64_t MemoryBudget = kMachineMemory;
};

// Never throws: false with one error text and an empty image. The planes
// that image holds are read into again where the format allows it (FITS)
// and their size fits: a series of frames reuses its memory.
[[nodiscard]] bool LoadRawImage(const std::string& fileName, TTaviRawImage& image,
                                std::string& error);
[[nodiscard]] bool LoadRawImage(const std::string& fileName, const TTaviLoadOptions& options,
                                TTaviRawImage& image, std::string& error);

// A file's single-plane mosaic, without debayering.
struct TTaviCfaImage {
  TDoubleImage Plane;
  // The effective 2 x 2 pattern of the top-left corner after the current
  // Bayer mode; "" for mono.
  std::string Pattern;
  double MaxValue = 0;
  TTaviImageFacts Facts;
};
[[nodiscard]] bool LoadCfaPlane(const std::string& fileName, TTaviCfaImage& cfa,
                                std::string& error);

// "NAME=value" lines of a FITS or XISF header; false (empty list) for any
// other file or an unreadable header.
bool ReadHeaderCards(const std::string& fileName, std::vector<std::string>& cards);

// What a file states without its pixels being read: the facts of its FITS or
// XISF header cards (the size from NAXIS1 and NAXIS2) or of its camera RAW
// metadata. False for other files and unreadable headers; never raises.
struct TTaviImageHeader {
  int32_t Width = 0, Height = 0;
  TTaviImageFacts Facts;
};
[[nodiscard]] bool ReadImageHeader(const std::string& fileName, TTaviImageHeader& header);

// True when the loader makes the FITS file's first plane, as ReadFitsPlane
// reads it, the image's one mono plane (no colour planes, no debayering
// under the current image settings), so that its rows may be read from the
// file directly.
struct TFitsSource;
bool LoadsAsFitsPlane(const TFitsSource& source);

// The file types the loader reads, as a file dialog filter ("caption|patterns").
extern const char* const kImageFilesFilter;
bool IsFitsFile(std::string_view fileName);    // ".fit", ".fits", ".fts"
bool IsXisfFile(const std::string& fileName);  // starts with "XISF0100"
bool IsRawFile(std::string_view fileName);     // the camera RAW extensions

// The plane that analysis works on and the viewer shows; used reports the
// channel taken (lcLuminance for a mono image). False for an empty image.
bool ChannelPlane(const TTaviRawImage& image, TTaviChannel requested, TDoubleImage& plane,
                  TTaviChannel& used);
// ChannelPlane in parts, for a caller that shows a plane of the image as it
// is: the channel it takes, then the image's own plane of that channel
// (nullptr for the luminance of a colour image, which LuminancePlane makes).
bool AnalysisChannel(const TTaviRawImage& image, TTaviChannel requested, TTaviChannel& used);
const TDoubleImage* ChannelPlaneOf(const TTaviRawImage& image, TTaviChannel used);
TDoubleImage LuminancePlane(const TTaviRawImage& image);
// The finite values of that plane at the grid of GridSamples, without the
// plane.
std::vector<double> LuminanceGridSamples(const TTaviRawImage& image, int step);
// "auto", "luminance", "red", "green", "blue"; "" for anything else.
std::string ChannelName(TTaviChannel channel);

// The pattern of a file after the Bayer mode, shifted by the offsets to the
// top-left corner: "" for mono.
std::string EffectivePattern(std::string_view filePattern, int xoff, int yoff, TTaviBayerMode mode);
