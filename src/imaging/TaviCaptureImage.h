#pragma once
// Reading of PNG, TIFF, JPEG and BMP files through Qt's image readers into
// three 16-bit planes, and their conversion into the image model.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/TaviImageLoad.h"

struct TRgb16 {
  uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0xFFFF;
};

// Red, green and blue planes of 16-bit samples; palette images are read as
// indices first and resolved through their palette.
class TTaviCaptureImage {
 public:
  void SetSize(int width, int height);
  int Width() const { return w_; }
  int Height() const { return h_; }

  void SetColour(int x, int y, const TRgb16& c);
  TRgb16 Colour(int x, int y) const;  // alpha always 0xFFFF

  void SetIndex(int x, int y, uint32_t index);
  // Indices outside the palette give its first colour; drops the indices.
  void ResolvePalette(const std::vector<TRgb16>& palette);

  const uint16_t* Plane(int k) const { return planes_[k].data(); }

  // Reads a file with the image reader of its format; throws TTaviError
  // with the reader's message.
  void Load(const std::string& fileName);

 private:
  size_t At(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
  int w_ = 0, h_ = 0;
  std::vector<uint16_t> planes_[3];
  std::vector<uint32_t> indices_;
};

// The common-format loading: samples, colour and depth tests and Info of a
// read file; ext is the lower-cased extension with its dot.
void CaptureImageToRaw(const TTaviCaptureImage& source, const std::string& ext,
                       TTaviRawImage& image);

bool IsCommonImageExtension(const std::string& ext);
