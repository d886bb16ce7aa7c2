#pragma once
// What a camera frame's file says about how it was taken, read by one set of
// rules from the FITS or XISF header cards or from the camera RAW metadata:
// exposure, sensor temperature, gain, offset, binning, camera, colour-filter
// pattern, filter, row order, date, and the header cards themselves. The
// loader fills them once into every image it loads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TaviTypes.h"

struct TTaviCameraRaw;

// NaN marks an unknown number, an empty text an unknown text.
struct TTaviImageFacts {
  double Exposure = kNaN;     // seconds
  double Temperature = kNaN;  // sensor, degrees C
  double Gain = kNaN;         // camera RAW: the ISO speed
  double Offset = kNaN;       // black level
  int32_t Binning = 1;
  std::string Camera;              // INSTRUME; camera RAW: maker + model
  std::string Bayer;               // the file's colour-filter pattern as written, upper case
  std::string Filter;              // FILTER
  std::string RowOrder;            // ROWORDER, upper case
  std::string Date;                // DATE-OBS as written
  std::vector<std::string> Cards;  // "NAME=value" lines of a FITS or XISF header
};

// The facts of "NAME=value" header cards, which they keep. A number is the
// first of its cards that holds one: exposure EXPTIME, EXPOSURE (a positive
// one first, so a zero EXPTIME does not hide EXPOSURE); temperature
// CCD-TEMP, SET-TEMP, SENSTEMP; gain GAIN, EGAIN_SET; offset OFFSET,
// BLKLEVEL; binning XBINNING when at least 1, rounded.
TTaviImageFacts FactsFromCards(std::vector<std::string> cards);
// The facts of camera RAW metadata: shutter time, ISO, maker and model,
// pattern; no cards.
TTaviImageFacts FactsFromRaw(const TTaviCameraRaw& raw);

// The exposure in seconds when it is known and positive, else 0: how files
// and reports write an unknown one.
double KnownExposure(const TTaviImageFacts& facts);

// The value of the first card of that name; "" when there is none.
std::string CardValue(const std::vector<std::string>& cards, std::string_view name);
