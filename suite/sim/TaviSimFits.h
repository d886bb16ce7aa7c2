#pragma once
// The frames of the simulated capture program: a deterministic synthetic
// star field (or a dark, flat or bias frame) as a 16-bit FITS file.

#include <cstdint>
#include <string>
#include <vector>

struct TSimFrameSpec {
  int Width = 320;
  int Height = 240;
  std::string Type = "Light";  // Light, Dark, Flat, Bias
  double ExposureS = 1;
  int Index = 1;  // frame number of the session: the field drifts slowly with it
  std::string Target;
  std::string Filter;
  std::string Camera;  // CAMID of a synchronized sequence, else empty
  int McSeq = 0;       // MCSEQ of a synchronized sequence, else 0
  int Gain = -1, Offset = -1, Bin = 1;
};

// Row 0 is the top row; values are ADU.
std::vector<uint16_t> SimFramePixels(const TSimFrameSpec& frame);
// The FITS header (a multiple of 2880 bytes).
std::string SimFitsHeader(const TSimFrameSpec& frame, const std::string& dateObs);
// The data unit: big-endian signed 16-bit with BZERO 32768, padded.
std::string SimFitsData(const std::vector<uint16_t>& pixels);
