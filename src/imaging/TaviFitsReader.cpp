/*
 * Turns the primary image of a FITS file into planes of doubles, by two routes over one sample
 * decoder. The plane route parses the cards once, when a TFitsSource is built, and raises header
 * errors only when a plane or its header is asked for. The colour route parses the cards under
 * strict rules, settles a layout, checks the sizes and then reads. Every read ends in
 * DecodeSamples, which swaps bytes, applies BSCALE and BZERO and turns BLANK into NaN. The checks
 * have to come before the reads, since the decoder takes BITPIX and the sizes as given.
 */
#include "imaging/TaviFitsReader.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/TaviError.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviDebayer.h"
#include "imaging/TaviFitsCards.h"

// Sample decoding below assumes a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int64_t kMaxPixels = 500000000;
constexpr int64_t kMaxRowBytes = 268435456;
// Compared with the bytes one channel takes in a row. The test fails at >=, so the largest value
// let through, 89478485, makes 268435455 bytes for three channels, within kMaxRowBytes.
constexpr int64_t kMaxInterleavedRowPixels = 89478486;
constexpr int64_t kChunkBytes = 1048576;

[[noreturn]] void Fail(const char* message) { throw TTaviError(message); }

// DecodeSamples sends a value it does not list to the 64-bit float loader, so BITPIX has to pass
// here before data is read. Positive values are integers, negative ones IEEE floats; 64-bit
// integers are not accepted.
bool IsSupportedBitPix(int bitpix) {
  return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == -32 || bitpix == -64;
}

int64_t BytesPerSample(int bitpix) { return std::abs(bitpix) / 8; }

// Rounds up to a whole 2880-byte block and leaves a multiple as it is: 2880 stays 2880, 2881
// becomes 5760.
int64_t NextBlock(int64_t pos) {
  return (pos + kFitsBlockSize - 1) / kFitsBlockSize * kFitsBlockSize;
}

// ---- sample decoder ---------------------------------------------------------

struct TSampleScale {
  bool Identity = true;  // BSCALE exactly 1 and BZERO exactly 0
  double BScale = 1, BZero = 0;
  // Integer data with BLANK: those samples are undefined and become NaN,
  // which analysis and stacking leave out.
  bool ZapBlank = false;
  // Already scaled, since it is compared with decoded samples: BLANK -32768 with BZERO 32768 gives
  // 0.
  double BlankValue = 0;
};

TSampleScale ScaleOf(const TFitsHeader& h) {
  TSampleScale s;
  s.Identity = h.BScale == 1 && h.BZero == 0;
  s.BScale = h.BScale;
  s.BZero = h.BZero;
  s.ZapBlank = h.HasBlank && h.BitPix > 0;
  s.BlankValue = h.BScale * static_cast<double>(h.Blank) + h.BZero;
  return s;
}

inline double LoadU8(const uint8_t* p) { return p[0]; }
inline double LoadI16(const uint8_t* p) {
  // The high byte comes first in the file. The cast to int16_t restores the sign: bytes FF FE make
  // 0xFFFE, which reads as -2.
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}
inline double LoadI32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(__builtin_bswap32(v));
}
inline double LoadF32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::bit_cast<float>(__builtin_bswap32(v));
}
inline double LoadF64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::bit_cast<double>(__builtin_bswap64(v));
}

// Blocks of a fixed length, which the compiler turns into vector code, then
// the rest one by one; every sample gets the same operations either way.
// Kept out of line: inlined, the loops lose what restrict tells the compiler.
constexpr size_t kDecodeBlock = 16;

template <double (*Load)(const uint8_t*), size_t Step>
[[gnu::noinline]] void DecodeRun(const uint8_t* __restrict src, size_t count, const TSampleScale& s,
                                 double* __restrict dst) {
  // The largest multiple of 16 that fits: 100 samples give 96 in blocks and 4 in the tail loop;
  // fewer than 16 all go to the tail.
  const size_t blocked = count / kDecodeBlock * kDecodeBlock;
  if (s.Identity) {
    for (size_t i = 0; i < blocked; i += kDecodeBlock)
      for (size_t k = 0; k < kDecodeBlock; ++k) dst[i + k] = Load(src + (i + k) * Step);
    for (size_t k = blocked; k < count; ++k) dst[k] = Load(src + k * Step);
  } else {
    const double scale = s.BScale, zero = s.BZero;
    for (size_t i = 0; i < blocked; i += kDecodeBlock)
      for (size_t k = 0; k < kDecodeBlock; ++k)
        dst[i + k] = Load(src + (i + k) * Step) * scale + zero;
    for (size_t k = blocked; k < count; ++k) dst[k] = Load(src + k * Step) * scale + zero;
  }
}

// A step other than Bytes is taken as three samples, so these are the only two strides a caller
// may pass.
template <double (*Load)(const uint8_t*), size_t Bytes>
void DecodeWith(const uint8_t* src, size_t count, size_t step, const TSampleScale& s, double* dst) {
  // Contiguous samples (every plane read) and the three-sample stride of
  // interleaved RGB get loops the compiler can unroll and vectorise.
  if (step == Bytes)
    DecodeRun<Load, Bytes>(src, count, s, dst);
  else
    DecodeRun<Load, 3 * Bytes>(src, count, s, dst);
  // Runs after scaling, so it compares with the scaled BlankValue. Float data skips it, as ScaleOf
  // sets ZapBlank for integer formats only.
  if (s.ZapBlank)
    for (size_t i = 0; i < count; ++i)
      if (dst[i] == s.BlankValue) dst[i] = kNaN;
}

// count big-endian samples into dst; step is the sample size (planes) or
// three times it (interleaved RGB).
void DecodeSamples(const uint8_t* src, int bitpix, size_t count, size_t step, const TSampleScale& s,
                   double* dst) {
  switch (bitpix) {
    case 8: DecodeWith<LoadU8, 1>(src, count, step, s, dst); break;
    case 16: DecodeWith<LoadI16, 2>(src, count, step, s, dst); break;
    case 32: DecodeWith<LoadI32, 4>(src, count, step, s, dst); break;
    case -32: DecodeWith<LoadF32, 4>(src, count, step, s, dst); break;
    default: DecodeWith<LoadF64, 8>(src, count, step, s, dst); break;
  }
}

// Reads rows of rowBytes bytes from start in chunks of about 1 MiB of whole
// rows; decodeRows(buffer, firstRow, rowCount) converts one chunk.
template <typename TDecode>
void ReadRowChunks(const TFitsFile& file, int64_t start, int64_t rowBytes, int rows,
                   TDecode&& decodeRows) {
  // At least one row, even when a row is longer than a chunk. Rows of 3840 bytes give 1048576 /
  // 3840 = 273 rows a chunk, and 1080 such rows make 4 chunks, the last with 1080 - 819 = 261.
  // rowBytes must be above zero.
  const int chunkRows = static_cast<int>(std::max<int64_t>(1, kChunkBytes / rowBytes));
  const int chunks = (rows + chunkRows - 1) / chunkRows;
  // Each range allocates one buffer and reuses it for its chunks, so ranges running at the same
  // time share only the file, which is read by absolute position. decodeRows must likewise write
  // only to the rows it is given.
  ForEachRowRange(0, chunks - 1, 1, [&](int firstChunk, int lastChunk) {
    // Not cleared: every byte is read into before it is decoded.
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(
        static_cast<size_t>(std::min(chunkRows, rows) * rowBytes));
    for (int c = firstChunk; c <= lastChunk; ++c) {
      int y0 = c * chunkRows;
      int n = std::min(chunkRows, rows - y0);
      if (!file.ReadAt(start + y0 * rowBytes, buffer.get(), static_cast<size_t>(n * rowBytes))) {
        if (!file.Error().empty()) throw TTaviError(file.Error());
        Fail("Unexpected end of FITS data.");
      }
      decodeRows(buffer.get(), y0, n);
    }
  });
}

// Into the plane, whose storage serves when it has the size already.
void ReadPlaneData(const TFitsFile& file, int64_t start, const TFitsHeader& h, int width,
                   int height, TDoubleImage& plane) {
  const int64_t bytes = BytesPerSample(h.BitPix);
  const int64_t rowBytes = bytes * width;
  if (rowBytes > kMaxRowBytes) Fail("The FITS image row is too long for this application.");
  plane.Reshape(width, height);
  const TSampleScale scale = ScaleOf(h);
  ReadRowChunks(file, start, rowBytes, height, [&](const uint8_t* buf, int y0, int n) {
    // Decodes all n rows in one run, which relies on the rows of a TDoubleImage lying one after
    // another in memory.
    DecodeSamples(buf, h.BitPix, static_cast<size_t>(n) * width, bytes, scale, plane[y0]);
  });
}

void ReadInterleavedData(const TFitsFile& file, int64_t start, const TFitsHeader& h, int width,
                         int height, TFitsRGBImage& rgb) {
  const int64_t bytes = BytesPerSample(h.BitPix);
  if (width * bytes >= kMaxInterleavedRowPixels)
    Fail("The FITS image row is too long for this application.");
  const int64_t rowBytes = 3 * bytes * width;
  TDoubleImage* planes[3] = {&rgb.Red, &rgb.Green, &rgb.Blue};
  for (TDoubleImage* p : planes) p->Reshape(width, height);
  const TSampleScale scale = ScaleOf(h);
  ReadRowChunks(file, start, rowBytes, height, [&](const uint8_t* buf, int y0, int n) {
    // Goes row by row, as each channel's row lands in a plane of its own. With 16-bit data red is
    // at byte 0, green at 2, blue at 4 and the next red at 6, so c * bytes picks the channel and
    // the step of 3 * bytes skips the other two.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < 3; ++c)
        DecodeSamples(buf + r * rowBytes + c * bytes, h.BitPix, static_cast<size_t>(width),
                      3 * bytes, scale, (*planes[c])[y0 + r]);
  });
}

void FlipRows(TDoubleImage& plane) {
  const int w = plane.Width();
  // Swaps from both ends towards the middle: of 5 rows, 0 and 4 change places, then 1 and 3, and
  // row 2 stays. A plane of one row or none is left alone.
  for (int top = 0, bottom = plane.Height() - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(plane[top], plane[top] + w, plane[bottom]);
}

// ---- tolerant header --------------------------------------------------------

void SetInt(const TFitsCard& c, int32_t& field) {
  // Parses into a local first, so a card with a malformed number leaves the default, or the value
  // of an earlier card, in place.
  int32_t v = 0;
  if (ParseFitsInt(c.Value, v)) field = v;
}

void SetDouble(const TFitsCard& c, double& field) {
  double v = 0;
  if (ParseFitsDouble(c.Value, v)) field = v;
}

// The descriptive cards both readers take the same way; false for any other card.
bool ApplyDescriptiveCard(const TFitsCard& c, TFitsHeader& h) {
  const std::string& k = c.Key;
  if (k == "OBJECT")
    h.ObjectName = c.Value;
  else if (k == "DATE-OBS")
    h.DateObs = c.Value;
  else if (k == "FILTER")
    h.Filter = c.Value;
  else if (k == "BLANK") {
    int64_t v = 0;
    // A BLANK that does not parse as an integer counts as absent, in the strict reader too, and
    // cancels an earlier valid one.
    h.HasBlank = ParseFitsInt64(c.Value, v);
    h.Blank = h.HasBlank ? v : 0;
  } else {
    return false;
  }
  return true;
}

void ApplyTolerantCard(const TFitsCard& c, TFitsHeader& h) {
  if (ApplyDescriptiveCard(c, h)) return;
  const std::string& k = c.Key;
  if (k == "BITPIX")
    SetInt(c, h.BitPix);
  else if (k == "NAXIS")
    SetInt(c, h.NAxis);
  else if (k == "NAXIS1")
    SetInt(c, h.NAxis1);
  else if (k == "NAXIS2")
    SetInt(c, h.NAxis2);
  else if (k == "NAXIS3")
    SetInt(c, h.NAxis3);
  else if (k == "XBINNING")
    SetInt(c, h.XBinning);
  else if (k == "YBINNING")
    SetInt(c, h.YBinning);
  else if (k == "BSCALE")
    SetDouble(c, h.BScale);
  else if (k == "BZERO")
    SetDouble(c, h.BZero);
  else if (k == "XPIXSZ")
    SetDouble(c, h.XPixSize);
  else if (k == "YPIXSZ")
    SetDouble(c, h.YPixSize);
  else if (k == "XBAYROFF")
    SetDouble(c, h.XBayerOffset);
  else if (k == "YBAYROFF")
    SetDouble(c, h.YBayerOffset);
  else if (k == "BAYERPAT")
    h.BayerPat = UpperCase(Trim(c.Value));
  else if (k == "ROWORDER")
    h.RowOrder = UpperCase(Trim(c.Value));
}

// False (no message) when a card cannot be read whole or the header lacks
// a usable image description.
bool ReadTolerantHeader(const TFitsFile& file, TFitsHeader& h, std::vector<std::string>& cards,
                        int64_t& dataStart) {
  h = TFitsHeader();
  cards.clear();
  if (!file.Ok()) return false;
  TFitsCardReader reader(file);
  std::string_view raw;
  std::string line;
  for (;;) {
    if (!reader.Next(raw)) return false;
    TFitsCard card = ParseFitsCard(raw);
    if (card.Key == "END") break;
    if (card.HasValue) ApplyTolerantCard(card, h);
    if (FitsCardLine(raw, line)) cards.push_back(line);
  }
  dataStart = NextBlock(reader.Position());
  return h.NAxis1 > 0 && h.NAxis2 > 0 && IsSupportedBitPix(h.BitPix);
}

void FailUnreadable(const TFitsFile& file) {
  if (!file.Ok()) throw TTaviError(file.Error());
}

// The checks of a plane on a header read before.
void CheckPlaneSource(const TFitsSource& source) {
  const TFitsFile& file = source.File;
  const TFitsHeader& h = source.Header;
  // HeaderOk is also false for a file that did not open, so the open error has to be raised first
  // to reach the user.
  FailUnreadable(file);
  if (!source.HeaderOk) {
    if (!file.Error().empty()) throw TTaviError(file.Error());
    Fail("The file does not contain a supported FITS header or image data.");
  }
  if (h.NAxis < 2) Fail("The FITS file does not contain a 2D image (NAXIS < 2).");
  const int64_t pixels = static_cast<int64_t>(h.NAxis1) * h.NAxis2;
  if (pixels > kMaxPixels) Fail("The FITS image is too large for this application.");
  // Asks for the first plane only, so a cube cut short after it still passes. The byte count
  // cannot overflow because pixels is already limited.
  if (file.Size() - source.DataStart < BytesPerSample(h.BitPix) * pixels)
    Fail("Unexpected end of FITS data.");
}

// ---- strict header ----------------------------------------------------------

struct TStrictHeader {
  TFitsHeader Header;
  TFitsColorInfo Info;
  int32_t XBayRoff = 0, YBayRoff = 0;
  // Set by StrictInt once a card has parsed, so CheckStrictKeywords can tell a missing keyword
  // from one whose value is 0.
  bool HasBitPix = false, HasNAxis = false, HasNAxis1 = false, HasNAxis2 = false;
  bool HasNAxis3 = false;
};

void StrictInt(const TFitsCard& c, int32_t& field, bool* seen = nullptr) {
  if (!ParseFitsInt(c.Value, field)) throw TTaviError("Invalid FITS integer: " + c.Key);
  if (seen) *seen = true;
}

void StrictDouble(const TFitsCard& c, double& field) {
  if (!ParseFitsDouble(c.Value, field)) throw TTaviError("Invalid FITS number: " + c.Key);
}

// XBINNING, YBINNING, XPIXSZ and YPIXSZ have no branch here, so the colour reader hands them back
// as 0.
void ApplyStrictCard(const TFitsCard& c, TStrictHeader& s) {
  TFitsHeader& h = s.Header;
  TFitsColorInfo& info = s.Info;
  if (ApplyDescriptiveCard(c, h)) return;
  const std::string& k = c.Key;
  if (k == "BITPIX")
    StrictInt(c, h.BitPix, &s.HasBitPix);
  else if (k == "NAXIS")
    StrictInt(c, h.NAxis, &s.HasNAxis);
  else if (k == "NAXIS1")
    StrictInt(c, info.NAxis1, &s.HasNAxis1);
  else if (k == "NAXIS2")
    StrictInt(c, info.NAxis2, &s.HasNAxis2);
  else if (k == "NAXIS3")
    StrictInt(c, info.NAxis3, &s.HasNAxis3);
  else if (k == "XBAYROFF")
    StrictInt(c, s.XBayRoff);
  else if (k == "YBAYROFF")
    StrictInt(c, s.YBayRoff);
  else if (k == "BSCALE")
    StrictDouble(c, h.BScale);
  else if (k == "BZERO")
    StrictDouble(c, h.BZero);
  else if (k == "BAYERPAT")
    info.BayerPattern = UpperCase(Trim(c.Value));
  else if (k == "CTYPE3")
    info.CType3 = UpperCase(Trim(c.Value));
  else if (k == "ROWORDER")
    info.RowOrder = UpperCase(Trim(c.Value));
}

// Runs once all cards are in, since only then is a keyword known to be missing. The later size
// sums rely on dimensions of at least 1. NAXIS3 is required for a cube only.
void CheckStrictKeywords(const TStrictHeader& s) {
  const TFitsHeader& h = s.Header;
  const TFitsColorInfo& info = s.Info;
  if (!s.HasBitPix || !s.HasNAxis || !s.HasNAxis1 || !s.HasNAxis2)
    Fail("Missing mandatory FITS image keywords.");
  if (h.NAxis != 2 && h.NAxis != 3) Fail("Color API supports only NAXIS=2 or NAXIS=3.");
  if (h.NAxis == 3 && (!s.HasNAxis3 || info.NAxis3 < 1)) Fail("Invalid NAXIS3.");
  if (info.NAxis1 < 1 || info.NAxis2 < 1) Fail("Invalid FITS dimensions.");
  if (!IsSupportedBitPix(h.BitPix)) Fail("Unsupported FITS BITPIX.");
}

int64_t ReadStrictHeader(const TFitsFile& file, TStrictHeader& s) {
  FailUnreadable(file);
  TFitsCardReader reader(file);
  std::string_view raw;
  for (bool first = true;; first = false) {
    if (!reader.Next(raw)) {
      if (!file.Error().empty()) throw TTaviError(file.Error());
      Fail("Unexpected end of FITS header.");
    }
    TFitsCard card = ParseFitsCard(raw);
    if (card.IsString && !card.Terminated) Fail("Unterminated FITS string.");
    // The first card must be SIMPLE with the value T; a file that opens with another keyword, or
    // sets SIMPLE to F, is refused here.
    if (first && (card.Key != "SIMPLE" || !card.HasValue || card.Value != "T"))
      Fail("Only an uncompressed primary FITS image is supported.");
    if (card.Key == "END") break;
    if (card.HasValue) ApplyStrictCard(card, s);
  }
  CheckStrictKeywords(s);
  s.Header.RowOrder = s.Info.RowOrder;
  s.Header.BayerPat = s.Info.BayerPattern;
  s.Header.NAxis1 = s.Info.NAxis1;
  s.Header.NAxis2 = s.Info.NAxis2;
  s.Header.NAxis3 = s.Info.NAxis3;
  const int64_t end = reader.Position();
  // The block holding END must be complete, even though its filler is not looked at: an END
  // finishing at byte 2000 needs 880 more bytes.
  if (file.Size() - end < NextBlock(end) - end) Fail("Truncated FITS header padding.");
  return NextBlock(end);
}

// ---- colour layouts ---------------------------------------------------------

struct TColourGeometry {
  int Width = 0, Height = 0, Planes = 1;
};

// Must run after the pattern from the options has been merged in, as a pattern alone turns a
// single plane into a mosaic. A cube of 2 planes becomes mono from its first plane, one of 3 or
// more becomes planar RGB. Interleaved RGB is not picked here; the options have to ask for it.
int AutomaticLayout(const TFitsHeader& h, const TFitsColorInfo& info) {
  // A cube of one plane is a plane.
  if (h.NAxis != 2 && info.NAxis3 != 1)
    return info.NAxis3 < 3 ? kFitsLayoutMono : kFitsLayoutPlanarRgb;
  return info.BayerPattern.empty() ? kFitsLayoutMono : kFitsLayoutBayer;
}

TColourGeometry LayoutGeometry(const TFitsHeader& h, const TFitsColorInfo& info) {
  TColourGeometry g{info.NAxis1, info.NAxis2, 1};
  switch (info.Layout) {
    case kFitsLayoutMono: break;
    case kFitsLayoutPlanarRgb:
      if (h.NAxis != 3 || info.NAxis3 < 3) Fail("Planar RGB requires NAXIS3 >= 3.");
      g.Planes = 3;
      break;
    case kFitsLayoutInterleavedRgb:
      if (h.NAxis != 3 || info.NAxis1 != 3) Fail("Interleaved RGB requires NAXIS1=3.");
      // NAXIS1 counts the three colours here, so width and height move up one axis: 3 x 1920 x
      // 1080 is a picture of 1920 x 1080.
      g = {info.NAxis2, info.NAxis3, 3};
      break;
    case kFitsLayoutBayer:
      if (h.NAxis != 2 && info.NAxis3 != 1) Fail("Bayer requires a single image plane.");
      if (!IsValidPattern(info.BayerPattern)) Fail("Missing or unsupported Bayer pattern.");
      if (g.Width < 2 || g.Height < 2) Fail("Bayer image must be at least 2x2 pixels.");
      break;
    default: Fail("Invalid FITS color layout.");
  }
  return g;
}

void ReadColourPlanes(const TFitsFile& file, int64_t start, const TFitsHeader& h,
                      const TFitsColorInfo& info, const TColourGeometry& g, TFitsRGBImage& rgb) {
  const int64_t planeBytes = BytesPerSample(h.BitPix) * g.Width * g.Height;
  switch (info.Layout) {
    case kFitsLayoutMono:
      ReadPlaneData(file, start, h, g.Width, g.Height, rgb.Red);
      rgb.Green = rgb.Red;
      rgb.Blue = rgb.Red;
      break;
    case kFitsLayoutPlanarRgb:
      // Planes lie one after another in the file: 100 x 50 samples of 16 bits take 10000 bytes, so
      // green starts 10000 and blue 20000 bytes after red. Further planes are not read.
      ReadPlaneData(file, start, h, g.Width, g.Height, rgb.Red);
      ReadPlaneData(file, start + planeBytes, h, g.Width, g.Height, rgb.Green);
      ReadPlaneData(file, start + 2 * planeBytes, h, g.Width, g.Height, rgb.Blue);
      break;
    case kFitsLayoutInterleavedRgb:
      ReadInterleavedData(file, start, h, g.Width, g.Height, rgb);
      break;
    default: {
      // BAYERPAT and the offsets describe the picture as displayed, so a
      // bottom-up mosaic is turned upright before it is demosaiced.
      TDoubleImage mosaic;
      ReadPlaneData(file, start, h, g.Width, g.Height, mosaic);
      if (info.RowOrder == "BOTTOM-UP") FlipRows(mosaic);
      if (!Debayer(mosaic, info.BayerPattern, info.XBayerOffset, info.YBayerOffset, ldmBilinear,
                   rgb.Red, rgb.Green, rgb.Blue))
        Fail("Bayer image is too small.");
    }
  }
}

bool ReadColourOf(const TFitsFile& file, const TFitsColorOptions& options, TFitsRGBImage& image,
                  TFitsHeader& header, TFitsColorInfo& info) {
  TStrictHeader s;
  const int64_t dataStart = ReadStrictHeader(file, s);
  TFitsColorInfo& ci = s.Info;
  ci.Layout = options.Layout;
  if (!Trim(options.Pattern).empty()) ci.BayerPattern = UpperCase(Trim(options.Pattern));
  // Only the parity of an offset matters to a 2x2 pattern, and XOR adds parities: 1 in the file
  // and 1 in the options cancel to 0.
  ci.XBayerOffset = (s.XBayRoff ^ options.XOffset) & 1;
  ci.YBayerOffset = (s.YBayRoff ^ options.YOffset) & 1;
  if (ci.Layout == kFitsLayoutAuto) ci.Layout = AutomaticLayout(s.Header, ci);
  const TColourGeometry g = LayoutGeometry(s.Header, ci);
  if (static_cast<int64_t>(g.Width) * g.Height > kMaxPixels / g.Planes)
    Fail("The FITS color image is too large for this application.");
  if (file.Size() - dataStart <
      BytesPerSample(s.Header.BitPix) * g.Planes * static_cast<int64_t>(g.Width) * g.Height)
    Fail("Unexpected end of FITS data.");
  TFitsRGBImage rgb = std::move(image);  // planes of the right size serve again
  // From here on a failure leaves the caller's image empty; a failure in the checks above leaves
  // it as it was.
  image = TFitsRGBImage();
  ReadColourPlanes(file, dataStart, s.Header, ci, g, rgb);
  // A mosaic was already turned in ReadColourPlanes, and a second flip would undo that.
  if (ci.RowOrder == "BOTTOM-UP" && ci.Layout != kFitsLayoutBayer)
    for (TDoubleImage* p : {&rgb.Red, &rgb.Green, &rgb.Blue}) FlipRows(*p);
  image = std::move(rgb);
  header = s.Header;
  info = ci;
  return true;
}

}  // namespace

// ---- public -----------------------------------------------------------------

void ReadFitsPlaneHeader(const TFitsSource& source, TFitsHeader& header) {
  CheckPlaneSource(source);
  header = source.Header;
}

void ReadFitsPlaneRows(const TFitsFile& file, int64_t dataStart, const TFitsHeader& h, int y0,
                       int rows, double* out, std::vector<uint8_t>& bytes) {
  if (rows <= 0) return;
  const int64_t sample = BytesPerSample(h.BitPix), width = h.NAxis1;
  const int64_t rowBytes = sample * width;
  // Upright row y is stored row height - 1 - y in a bottom-up file.
  const bool flipped = h.RowOrder == "BOTTOM-UP";
  // Of 100 rows stored bottom-up, y0 = 10 and rows = 20 start at stored row 100 - 10 - 20 = 70.
  // That is upright row 29, so the first row read goes to row 19 of out, as rows - 1 - r gives. y0
  // and y0 + rows must stay within NAXIS2.
  const int64_t first = flipped ? h.NAxis2 - y0 - rows : y0;
  bytes.resize(static_cast<size_t>(rows * rowBytes));
  if (!file.ReadAt(dataStart + first * rowBytes, bytes.data(), bytes.size())) {
    if (!file.Error().empty()) throw TTaviError(file.Error());
    Fail("Unexpected end of FITS data.");
  }
  const TSampleScale scale = ScaleOf(h);
  for (int r = 0; r < rows; ++r)
    DecodeSamples(bytes.data() + r * rowBytes, h.BitPix, static_cast<size_t>(width),
                  static_cast<size_t>(sample), scale, out + (flipped ? rows - 1 - r : r) * width);
}

void ReadFitsPlaneHeader(const std::string& fileName, TFitsHeader& header) {
  ReadFitsPlaneHeader(TFitsSource(fileName), header);
}

// A header that cannot be used raises nothing here: HeaderOk keeps the outcome, and
// CheckPlaneSource raises the error on use. The colour reader does not ask HeaderOk, as it applies
// its own rules to the same open file.
TFitsSource::TFitsSource(const std::string& fileName) : File(fileName) {
  HeaderOk = ReadTolerantHeader(File, Header, Cards, DataStart);
}

bool ReadFitsPlane(const TFitsSource& source, TDoubleImage& plane, TFitsHeader& header) {
  const TFitsHeader& h = source.Header;
  try {
    CheckPlaneSource(source);
    ReadPlaneData(source.File, source.DataStart, h, h.NAxis1, h.NAxis2, plane);
  } catch (...) {
    plane = TDoubleImage();  // nothing of the frame before, nothing read in part
    throw;
  }
  if (h.RowOrder == "BOTTOM-UP") FlipRows(plane);
  header = h;
  return true;
}

bool ReadFitsPlane(const std::string& fileName, TDoubleImage& plane, TFitsHeader& header) {
  return ReadFitsPlane(TFitsSource(fileName), plane, header);
}

bool ReadFitsColour(const std::string& fileName, const TFitsColorOptions& options,
                    TFitsRGBImage& image, TFitsHeader& header, TFitsColorInfo& info) {
  TFitsFile file(fileName);
  return ReadColourOf(file, options, image, header, info);
}

bool ReadFitsColour(const TFitsSource& source, const TFitsColorOptions& options,
                    TFitsRGBImage& image, TFitsHeader& header, TFitsColorInfo& info) {
  return ReadColourOf(source.File, options, image, header, info);
}

// Empty texts are left out. The row order note matches the readers, which flip for BOTTOM-UP and
// keep the stored order for any other value.
std::string FitsHeaderSummary(const TFitsHeader& h) {
  std::string s = Format("FITS: %d x %d px, BITPIX=%d", h.NAxis1, h.NAxis2, h.BitPix);
  if (!h.ObjectName.empty()) s += ", OBJECT=" + h.ObjectName;
  if (!h.Filter.empty()) s += ", FILTER=" + h.Filter;
  if (!h.DateObs.empty()) s += ", DATE-OBS=" + h.DateObs;
  if (h.RowOrder == "BOTTOM-UP")
    s += ", ROWORDER=BOTTOM-UP (rows flipped)";
  else if (!h.RowOrder.empty())
    s += ", ROWORDER=" + h.RowOrder;
  if (h.NAxis3 > 1 && h.NAxis3 != 3) s += Format(", %d planes (the first is shown)", h.NAxis3);
  return s;
}

// Scales the largest stored integer: BITPIX 16 with BZERO 32768 gives 32767 + 32768 = 65535. A
// BSCALE of 0 counts as 1 here. A negative scale can bring the result below zero, which is
// returned as 0.
double FitsMaxValue(const TFitsHeader& h) {
  const double scale = h.BScale == 0 ? 1 : h.BScale;
  double full = 0;
  switch (h.BitPix) {
    case 8: full = 255; break;
    case 16: full = 32767; break;
    case 32: full = 2147483647.0; break;
    default: return 0;
  }
  const double v = full * scale + h.BZero;
  return v > 0 ? v : 0;
}
