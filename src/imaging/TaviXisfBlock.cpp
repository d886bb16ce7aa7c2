/*
 * Turns the stored bytes of an image's data block into planes of doubles. DecompressBlock reads
 * the compression attribute, decodes the sub-blocks one after another into a new buffer and puts
 * that buffer in the block; ConvertSamples then picks the reader for the sample format and fills
 * the planes. For a compressed block the two have to run in that order, and they share
 * ShuffledItem, which tells the conversion that the bytes of a sample still lie apart. Bad input
 * leaves either of them as a TXisfFailure.
 */
#include "imaging/TaviXisfBlock.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/TaviRowLoop.h"
#include "common/TaviText.h"

// Sample decoding below assumes a little-endian host.
static_assert(std::endian::native == std::endian::little);

void XisfFail(const std::string& text) { throw TXisfFailure(text); }

namespace {

// No valid stream expands more than this (zlib's limit is about 1032:1, LZ4's
// 255:1, zstd's 32768:1 in blocks of one repeated byte); a sub-block that
// claims more is damaged, and is refused before the output is allocated.
constexpr int64_t kZlibMaxRatio = 1100;
constexpr int64_t kLz4MaxRatio = 256;
constexpr int64_t kZstdMaxRatio = 32800;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

enum class TCodecKind { Zlib, Lz4, Zstd };

struct TCodec {
  TCodecKind Kind = TCodecKind::Zlib;  // lz4hc is read as lz4
  bool Shuffled = false;
  int64_t Size = 0;  // uncompressed
  int64_t ItemSize = 1;
};

// Takes "codec[+sh]:size[:item]" apart, the codec in any letter case. "LZ4HC+sh:8000:2" gives Lz4,
// Shuffled, Size 8000 and ItemSize 2.
TCodec ParseCompression(const std::string& compression) {
  const std::vector<std::string> f = SplitText(compression, ':');
  if (f.size() < 2) XisfFail("bad compression " + Quoted(compression));
  TCodec c;
  std::string codec = LowerCase(f[0]);
  if (codec.size() >= 3 && codec.compare(codec.size() - 3, 3, "+sh") == 0) {
    // The suffix has to go before the codec name is compared below.
    codec.resize(codec.size() - 3);
    c.Shuffled = true;
  }
  long long size = -1;
  // The upper limit is the largest 32-bit int, so the output sizes passed on to LZ4 as int keep
  // their value.
  if (!TryParseInt64(f[1], size) || size < 0 || size > 2147483647) XisfFail("bad compression size");
  c.Size = size;
  long long item = 1;
  // A missing or unreadable item size leaves 1. With 1 or less, DecompressBlock treats the data as
  // not shuffled.
  if (f.size() >= 3 && TryParseInt64(f[2], item)) c.ItemSize = item;
  // An item larger than the whole block cannot have been shuffled; refused
  // before the unshuffle would loop over billions of item bytes.
  if (c.Shuffled && c.ItemSize > std::max<int64_t>(c.Size, 1))
    XisfFail("bad compression item size");
  if (codec == "zlib")
    c.Kind = TCodecKind::Zlib;
  else if (codec == "lz4" || codec == "lz4hc")
    c.Kind = TCodecKind::Lz4;
  else if (codec == "zstd")
    c.Kind = TCodecKind::Zstd;
  else
    XisfFail("unsupported XISF compression " + Quoted(codec) +
             " (zlib, lz4, lz4hc and zstd are read)");
  return c;
}

const char* DamagedText(const TCodec& c) {
  switch (c.Kind) {
    case TCodecKind::Lz4: return "LZ4 data damaged";
    case TCodecKind::Zstd: return "zstd data damaged";
    default: return "zlib data damaged";
  }
}

int64_t MaxRatio(const TCodec& c) {
  switch (c.Kind) {
    case TCodecKind::Lz4: return kLz4MaxRatio;
    case TCodecKind::Zstd: return kZstdMaxRatio;
    default: return kZlibMaxRatio;
  }
}

// Decodes one sub-block into room the caller has already made. It succeeds only when exactly
// outSize bytes come out, so a stream that ends early is refused like a damaged one.
void DecodeSubblock(const TCodec& c, const char* in, int64_t inSize, char* out, int64_t outSize) {
  if (c.Kind == TCodecKind::Lz4) {
    const int got =
        LZ4_decompress_safe(in, out, static_cast<int>(inSize), static_cast<int>(outSize));
    // LZ4 reports damage as a negative count, which this comparison catches along with a short
    // output.
    if (got != outSize) XisfFail(DamagedText(c));
    return;
  }
  if (c.Kind == TCodecKind::Zstd) {
    // One or more frames; more output than declared is an error of its own.
    const size_t got =
        ZSTD_decompress(out, static_cast<size_t>(outSize), in, static_cast<size_t>(inSize));
    if (ZSTD_isError(got) || got != static_cast<size_t>(outSize)) XisfFail(DamagedText(c));
    return;
  }
  // Both sizes go in and out: got enters as the room available and returns as the bytes written.
  uLongf got = static_cast<uLongf>(outSize);
  uLong used = static_cast<uLong>(inSize);
  if (uncompress2(reinterpret_cast<Bytef*>(out), &got, reinterpret_cast<const Bytef*>(in), &used) !=
          Z_OK ||
      static_cast<int64_t>(got) != outSize)
    XisfFail(DamagedText(c));
}

// Gives pairs of compressed and uncompressed size in stream order. "100,400:50,200" gives {100,
// 400} and {50, 200}; without the attribute the whole block is one pair. The numbers are not
// range-checked here, DecompressBlock does that.
std::vector<std::pair<int64_t, int64_t>> Subblocks(const std::string& attribute, int64_t all,
                                                   int64_t size) {
  if (attribute.empty()) return {{all, size}};
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const std::string& entry : SplitText(attribute, ':')) {
    const std::vector<std::string> n = SplitText(entry, ',');
    long long a = 0, b = 0;
    if (n.size() < 2 || !TryParseInt64(n[0], a) || !TryParseInt64(n[1], b))
      XisfFail("bad subblocks");
    out.push_back({a, b});
  }
  return out;
}

// Output byte n k + i is input byte i m + k (m items of n bytes); the last
// size mod n bytes stay as they are.
TXisfBytes Unshuffle(const TXisfBytes& in, int64_t n) {
  // With 7 bytes and n = 2, m is 3: a0 a1 a2 b0 b1 b2 t becomes a0 b0 a1 b1 a2 b2 t. n must not be
  // 0; the caller passes 2 or more.
  TXisfBytes out(in.size());
  const int64_t m = static_cast<int64_t>(in.size()) / n;
  for (int64_t i = 0; i < n; ++i) {
    const char* src = in.data() + i * m;
    for (int64_t k = 0; k < m; ++k) out[static_cast<size_t>(n * k + i)] = src[k];
  }
  std::copy(in.begin() + n * m, in.end(), out.begin() + n * m);
  return out;
}

// Reverses the byte order of an unsigned integer; a single byte falls through to the last return
// unchanged.
template <typename TBits>
TBits Swapped(TBits bits) {
  if constexpr (sizeof bits == 2) return __builtin_bswap16(bits);
  if constexpr (sizeof bits == 4) return __builtin_bswap32(bits);
  if constexpr (sizeof bits == 8) return __builtin_bswap64(bits);
  return bits;
}

// Reads the sample of a given index from the block: contiguous bytes, or
// the bytes of a shuffled block, m apart.
template <typename TRaw>
struct TSampleReader {
  using TBits = std::conditional_t<
      sizeof(TRaw) == 1, uint8_t,
      std::conditional_t<sizeof(TRaw) == 2, uint16_t,
                         std::conditional_t<sizeof(TRaw) == 4, uint32_t, uint64_t>>>;
  const char* Data;
  int64_t Stride;  // m for a shuffled block, else 0
  bool BigEndian;

  // In a shuffled block of 100 two-byte samples Stride is 100, and sample 7 is put together from
  // bytes 7 and 107. The copy through memcpy needs no alignment of the data.
  double operator()(int64_t index) const {
    TBits bits;
    if (Stride == 0) {
      std::memcpy(&bits, Data + index * static_cast<int64_t>(sizeof(TBits)), sizeof bits);
    } else {
      unsigned char b[sizeof(TBits)];
      for (size_t j = 0; j < sizeof(TBits); ++j)
        b[j] = Data[static_cast<int64_t>(j) * Stride + index];
      std::memcpy(&bits, b, sizeof bits);
    }
    // The swap works on the integer bits, before they are read as a floating-point value.
    if (BigEndian) bits = Swapped(bits);
    return static_cast<double>(std::bit_cast<TRaw>(bits));
  }
};

// Fills the planes in ranges of rows, each range writing only its own rows. With w = 100, h = 50
// and 3 channels, pixel 5 of row 2 in channel 1 is sample (2 * 100 + 5) * 3 + 1 = 616 when
// interleaved and 5000 + 200 + 5 = 5205 when planar.
template <typename TRaw>
void ConvertRows(const TXisfBlock& block, const TXisfImage& x, bool interleaved, bool bigEndian,
                 std::vector<TDoubleImage>& planes) {
  const int64_t w = x.Width, h = x.Height, ch = x.Channels;
  const int64_t stride =
      block.ShuffledItem > 1 ? static_cast<int64_t>(block.Bytes.size()) / block.ShuffledItem : 0;
  const TSampleReader<TRaw> read{block.Bytes.data(), stride, bigEndian};
  ForEachRowRange(0, x.Height - 1, 16, [&](int y0, int y1) {
    for (int64_t c = 0; c < ch; ++c)
      for (int64_t y = y0; y <= y1; ++y) {
        double* out = planes[static_cast<size_t>(c)][static_cast<int>(y)];
        if (interleaved)
          for (int64_t px = 0; px < w; ++px) out[px] = read((y * w + px) * ch + c);
        else
          for (int64_t px = 0, i = c * w * h + y * w; px < w; ++px) out[px] = read(i + px);
      }
  });
}

}  // namespace

int XisfBytesPerSample(int32_t format) {
  switch (format) {
    case kXisfUInt8: return 1;
    case kXisfUInt16: return 2;
    case kXisfFloat64: return 8;
    default: return 4;
  }
}

// The output grows in a buffer of its own, and the compressed bytes stay in the block until the
// last line because data refers to them.
void DecompressBlock(TXisfBlock& block, const std::string& compression,
                     const std::string& subblocks, int sampleBytes) {
  const TCodec c = ParseCompression(compression);
  const TXisfBytes& data = block.Bytes;
  TXisfBytes out;
  // Reserves no more than the input could expand to: 1000 bytes of zlib data that claim 2 GB
  // reserve 1,100,000 bytes.
  out.reserve(static_cast<size_t>(
      std::min<int64_t>(c.Size, static_cast<int64_t>(data.size()) * MaxRatio(c))));
  int64_t inPos = 0;
  const int64_t all = static_cast<int64_t>(data.size());
  for (const auto& [csize, usize] : Subblocks(subblocks, all, c.Size)) {
    const int64_t outPos = static_cast<int64_t>(out.size());
    // Comparing with what is left, instead of adding to the positions, keeps huge sizes from the
    // attribute from overflowing.
    if (csize < 0 || usize < 0 || csize > all - inPos || usize > c.Size - outPos)
      XisfFail("bad subblock sizes");
    // The extra 64 bytes leave room for very short streams. This has to come before the resize,
    // which allocates what the sub-block claims.
    if (usize > csize * MaxRatio(c) + 64) XisfFail(DamagedText(c));
    out.resize(static_cast<size_t>(outPos + usize));
    DecodeSubblock(c, data.data() + inPos, csize, out.data() + outPos, usize);
    inPos += csize;
  }
  // Catches sub-blocks that add up to less than the declared size; more than that was refused in
  // the loop.
  if (static_cast<int64_t>(out.size()) != c.Size) XisfFail("decompressed size differs");
  block.ShuffledItem = 0;
  if (c.Shuffled && c.ItemSize > 1) {
    // Two-byte items of a 16-bit image can stay shuffled, which saves a second buffer. Items of
    // another size, or a block with leftover bytes at its end, do not fit the reader's fixed
    // stride and are put in order here.
    if (c.ItemSize == sampleBytes && c.Size % c.ItemSize == 0)
      block.ShuffledItem = c.ItemSize;  // read in place by the conversion
    else
      out = Unshuffle(out, c.ItemSize);
  }
  block.Bytes = std::move(out);
}

std::vector<TDoubleImage> ConvertSamples(const TXisfBlock& block, const TXisfImage& x,
                                         bool interleaved, bool bigEndian) {
  const int64_t bytes = XisfBytesPerSample(x.SampleFormat);
  // A 100 x 50 image with 3 channels of 16 bits needs 30,000 bytes. A longer block is accepted and
  // the surplus is not read.
  if (static_cast<int64_t>(block.Bytes.size()) <
      static_cast<int64_t>(x.Channels) * x.Width * x.Height * bytes)
    XisfFail("XISF data block too short");
  std::vector<TDoubleImage> planes;
  // The planes start without a fill, since ConvertRows writes each of their pixels.
  for (int c = 0; c < x.Channels; ++c) planes.emplace_back(x.Width, x.Height, TPlaneNoFill{});
  switch (x.SampleFormat) {
    case kXisfUInt8: ConvertRows<uint8_t>(block, x, interleaved, bigEndian, planes); break;
    case kXisfUInt16: ConvertRows<uint16_t>(block, x, interleaved, bigEndian, planes); break;
    case kXisfUInt32: ConvertRows<uint32_t>(block, x, interleaved, bigEndian, planes); break;
    case kXisfFloat32: ConvertRows<float>(block, x, interleaved, bigEndian, planes); break;
    default: ConvertRows<double>(block, x, interleaved, bigEndian, planes);
  }
  return planes;
}
