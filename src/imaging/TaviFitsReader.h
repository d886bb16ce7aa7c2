#pragma once
// Reader of the primary image of FITS files: a tolerant reader of one plane
// (mono frames, calibration frames, colour-filter mosaics) and a strict
// colour reader (mono, planar RGB, interleaved RGB, Bayer mosaics), both over
// one sample decoder that reads whole rows in chunks of about 1 MiB.
// Failures are raised as TTaviError with the text the user is to see.

#include <cstdint>
#include <string>
#include <vector>

#include "common/TaviFiles.h"
#include "common/TaviTypes.h"

struct TFitsHeader {
  int32_t BitPix = 0;
  int32_t NAxis = 0;
  int32_t NAxis1 = 0;  // width
  int32_t NAxis2 = 0;  // height
  double BScale = 1;
  double BZero = 0;
  std::string ObjectName;
  std::string DateObs;
  std::string Filter;
  int32_t NAxis3 = 0;    // 0 when absent
  std::string BayerPat;  // trimmed, upper-cased
  int32_t XBinning = 0;
  int32_t YBinning = 0;
  double XPixSize = 0;
  double YPixSize = 0;
  std::string RowOrder;  // trimmed, upper-cased
  bool HasBlank = false;
  int64_t Blank = 0;
  // XBAYROFF / YBAYROFF as numbers (0 when absent), for the mosaic loaders.
  double XBayerOffset = 0;
  double YBayerOffset = 0;
};

enum : int32_t {
  kFitsLayoutAuto = 0,
  kFitsLayoutMono = 1,
  kFitsLayoutPlanarRgb = 2,
  kFitsLayoutInterleavedRgb = 3,
  kFitsLayoutBayer = 4,
};

struct TFitsColorOptions {
  int32_t Layout = kFitsLayoutAuto;
  std::string Pattern;  // replaces BAYERPAT when not empty
  int32_t XOffset = 0;  // combined with the file's XBAYROFF / YBAYROFF
  int32_t YOffset = 0;
};

struct TFitsColorInfo {
  int32_t Layout = kFitsLayoutAuto;  // after the automatic choice
  int32_t NAxis1 = 0, NAxis2 = 0, NAxis3 = 0;
  std::string BayerPattern;
  std::string CType3;
  std::string RowOrder;
  int32_t XBayerOffset = 0, YBayerOffset = 0;  // 0 or 1
};

struct TFitsRGBImage {
  TDoubleImage Red, Green, Blue;
};

// A FITS file opened once with its header cards read once (tolerant rules),
// so that a load decides on the header and reads the data without opening
// and parsing the file again.
struct TFitsSource {
  explicit TFitsSource(const std::string& fileName);
  TTaviReadFile File;
  TFitsHeader Header;
  std::vector<std::string> Cards;  // the cards before END as FitsCardLine gives them
  int64_t DataStart = 0;
  bool HeaderOk = false;  // the cards describe a usable image
};

// The first image plane (row 0 = first stored row, flipped for
// ROWORDER = BOTTOM-UP), read into the storage of plane when it has the
// size. Returns true; raises TTaviError on failure (plane empty then).
bool ReadFitsPlane(const std::string& fileName, TDoubleImage& plane, TFitsHeader& header);
bool ReadFitsPlane(const TFitsSource& source, TDoubleImage& plane, TFitsHeader& header);

// Rows y0 .. y0 + rows - 1 of the plane ReadFitsPlane gives (upright), from
// a file whose header passed ReadFitsPlaneHeader, decoded into out (rows x
// NAXIS1 samples) on the calling thread; bytes is the caller's scratch.
// Several threads may read rows of one file at once. Raises TTaviError.
void ReadFitsPlaneRows(const TTaviReadFile& file, int64_t dataStart, const TFitsHeader& header,
                       int y0, int rows, double* out, std::vector<uint8_t>& bytes);

// Header checks of ReadFitsPlane without reading the samples: raises the same
// errors for the header and the file size.
void ReadFitsPlaneHeader(const std::string& fileName, TFitsHeader& header);
void ReadFitsPlaneHeader(const TFitsSource& source, TFitsHeader& header);

// Three planes of equal size, read into the storage of image's planes where
// they have the size. Returns true; raises TTaviError on failure.
bool ReadFitsColour(const std::string& fileName, const TFitsColorOptions& options,
                    TFitsRGBImage& image, TFitsHeader& header, TFitsColorInfo& info);
// The same from an opened file; its strict header rules read the cards again.
bool ReadFitsColour(const TFitsSource& source, const TFitsColorOptions& options,
                    TFitsRGBImage& image, TFitsHeader& header, TFitsColorInfo& info);

// "FITS: 1080 x 1920 px, BITPIX=16, OBJECT=..., ..."; a cube of other than
// three planes adds ", 7 planes (the first is shown)".
std::string FitsHeaderSummary(const TFitsHeader& header);
// Full-scale value of the samples: 255, 32767 or 2147483647 scaled; 0 for
// floating-point data and for results <= 0.
double FitsMaxValue(const TFitsHeader& header);
