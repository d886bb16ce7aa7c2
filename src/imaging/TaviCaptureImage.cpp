/*
 * Decodes a picture file through Qt into three 16-bit planes and turns those into the double
 * planes of TTaviRawImage. Load sizes the planes first, then sends palette and one-bit pictures
 * through ReadIndexed and other formats through ReadDirect, which both fill the object through its
 * public setters. CaptureImageToRaw works on the filled planes: ScanSamples decides between colour
 * and mono and between 8 and 16 bits, and these two answers fix the plane count, the scaling and
 * MaxValue.
 */
#include "imaging/TaviCaptureImage.h"

#include <QImage>
#include <QImageReader>
#include <algorithm>

#include "common/TaviError.h"
#include "common/TaviText.h"

namespace {

// Large enough for 16-bit colour frames of big sensors, small enough that a
// tiny file announcing a giant picture is refused by the reader.
constexpr int kReaderAllocationLimitMb = 2048;
constexpr int kConvertRows = 64;

// The factor 257 is 65535 / 255, so 255 becomes 65535 and 128 becomes 32896 (0x8080). Both bytes
// are then equal, which lets ScanSamples recognise a widened sample and CaptureImageToRaw get the
// 8-bit value back.
TRgb16 Expand8(QRgb c) {
  return {static_cast<uint16_t>(qRed(c) * 257), static_cast<uint16_t>(qGreen(c) * 257),
          static_cast<uint16_t>(qBlue(c) * 257), 0xFFFF};
}

void ReadIndexed(const QImage& src, TTaviCaptureImage& target) {
  // One-bit formats pack eight pixels into a byte, so they are widened to one index per byte
  // before line[x] can serve as an index.
  QImage img = src.format() == QImage::Format_Indexed8
                   ? src
                   : src.convertToFormat(QImage::Format_Indexed8, src.colorTable());
  std::vector<TRgb16> palette;
  for (QRgb c : img.colorTable()) palette.push_back(Expand8(c));
  for (int y = 0; y < img.height(); ++y) {
    const uchar* line = img.constScanLine(y);
    for (int x = 0; x < img.width(); ++x) target.SetIndex(x, y, line[x]);
  }
  target.ResolvePalette(palette);
}

// Everything else through 16-bit RGBA, a band of rows at a time (8-bit
// samples v become v * 257).
void ReadDirect(const QImage& src, TTaviCaptureImage& target) {
  for (int y0 = 0; y0 < src.height(); y0 += kConvertRows) {
    const int rows = std::min(kConvertRows, src.height() - y0);
    QImage band = src.copy(0, y0, src.width(), rows).convertToFormat(QImage::Format_RGBA64);
    for (int r = 0; r < rows; ++r) {
      const auto* line = reinterpret_cast<const QRgba64*>(band.constScanLine(r));
      for (int x = 0; x < src.width(); ++x)
        target.SetColour(x, y0 + r, {line[x].red(), line[x].green(), line[x].blue(), 0xFFFF});
    }
  }
}

}  // namespace

void TTaviCaptureImage::SetSize(int width, int height) {
  w_ = std::max(0, width);
  h_ = std::max(0, height);
  for (auto& p : planes_) p.assign(static_cast<size_t>(w_) * h_, 0);
  indices_.clear();
}

void TTaviCaptureImage::SetColour(int x, int y, const TRgb16& c) {
  const size_t i = At(x, y);
  planes_[0][i] = c.Red;
  planes_[1][i] = c.Green;
  planes_[2][i] = c.Blue;
}

TRgb16 TTaviCaptureImage::Colour(int x, int y) const {
  const size_t i = At(x, y);
  return {planes_[0][i], planes_[1][i], planes_[2][i], 0xFFFF};
}

void TTaviCaptureImage::SetIndex(int x, int y, uint32_t index) {
  // The index buffer is made on the first call after SetSize or ResolvePalette; pixels that are
  // not set afterwards keep index 0.
  if (indices_.empty()) indices_.assign(static_cast<size_t>(w_) * h_, 0);
  indices_[At(x, y)] = index;
}

void TTaviCaptureImage::ResolvePalette(const std::vector<TRgb16>& palette) {
  if (!indices_.empty()) {
    // With an empty palette the default TRgb16 makes the indexed pixels black.
    const TRgb16 first = palette.empty() ? TRgb16() : palette[0];
    for (size_t i = 0; i < indices_.size(); ++i) {
      const TRgb16& c = indices_[i] < palette.size() ? palette[indices_[i]] : first;
      planes_[0][i] = c.Red;
      planes_[1][i] = c.Green;
      planes_[2][i] = c.Blue;
    }
  }
  indices_.clear();
  indices_.shrink_to_fit();
}

void TTaviCaptureImage::Load(const std::string& fileName) {
  QImageReader reader(QString::fromStdString(fileName));
  reader.setAllocationLimit(kReaderAllocationLimitMb);
  // Orientation metadata is not applied, so width, height and pixel order stay as stored in the
  // file.
  reader.setAutoTransform(false);
  QImage img = reader.read();
  if (img.isNull()) throw TTaviError(reader.errorString().toStdString());
  SetSize(img.width(), img.height());
  const QImage::Format f = img.format();
  if (f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB)
    ReadIndexed(img, *this);
  else
    ReadDirect(img, *this);
}

bool IsCommonImageExtension(const std::string& ext) {
  return ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".jpg" || ext == ".jpeg" ||
         ext == ".bmp";
}

namespace {

struct TSampleFacts {
  bool Colour = false;
  bool Deep = false;  // a sample that is not a multiple of 257
};

TSampleFacts ScanSamples(const TTaviCaptureImage& src, bool depthMatters) {
  TSampleFacts f;
  const size_t n = static_cast<size_t>(src.Width()) * src.Height();
  const uint16_t* r = src.Plane(0);
  const uint16_t* g = src.Plane(1);
  const uint16_t* b = src.Plane(2);
  for (size_t i = 0; i < n; ++i) {
    if (!f.Colour && (g[i] != r[i] || g[i] != b[i])) f.Colour = true;
    // An 8-bit sample widened by 257 leaves no remainder: 32896 is 128 * 257, while 32897 leaves 1
    // and marks the picture as deep.
    if (depthMatters && !f.Deep && (r[i] % 257 || g[i] % 257 || b[i] % 257)) f.Deep = true;
    if (f.Colour && (f.Deep || !depthMatters)) break;
  }
  return f;
}

}  // namespace

void CaptureImageToRaw(const TTaviCaptureImage& src, const std::string& ext, TTaviRawImage& image) {
  const bool pngOrTiff = ext == ".png" || ext == ".tif" || ext == ".tiff";
  const TSampleFacts facts = ScanSamples(src, pngOrTiff);
  const int w = src.Width(), h = src.Height();
  const int planes = facts.Colour ? 3 : 1;
  image = TTaviRawImage();
  for (int k = 0; k < planes; ++k) {
    TDoubleImage plane(w, h, TPlaneNoFill{});
    const uint16_t* s = src.Plane(k);
    double* d = plane.Data();
    const size_t n = plane.Size();
    // Formats other than PNG and TIFF keep the high byte: 32896 >> 8 = 128. PNG and TIFF without
    // deep samples are multiplied by 1 / 257 into the same 0..255 range; deep ones keep 0..65535,
    // in step with MaxValue below.
    if (!pngOrTiff)
      for (size_t i = 0; i < n; ++i) d[i] = s[i] >> 8;
    else if (!facts.Deep)
      for (size_t i = 0; i < n; ++i) d[i] = s[i] * 0.0038910505827516317;
    else
      for (size_t i = 0; i < n; ++i) d[i] = s[i];
    image.Planes[k] = std::move(plane);
  }
  image.IsColour = facts.Colour;
  image.MaxValue = facts.Deep ? 65535 : 255;
  // The dot is dropped, .jpeg giving JPEG; ext must hold at least one character for substr.
  image.Info = Format("%s %dx%d, %s, %d bit", UpperCase(ext.substr(1, 4)), w, h,
                      facts.Colour ? "colour" : "mono", facts.Deep ? 16 : 8);
}
