/*
 * Builds complete FITS, XISF and DNG files in memory as byte strings, so tests need no sample
 * files. Small helpers turn numbers into bytes of the right order, the container functions lay out
 * headers, padding and offsets around them, and the frame functions at the end feed one mosaic and
 * one set of facts through all three formats. The byte helpers copy numbers as they lie in memory
 * and so rely on a little-endian host. Sizes and sample counts are taken from the caller without a
 * check.
 */
#include "TaviImageFixtures.h"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

// ---- FITS -------------------------------------------------------------------

std::string FitsCard(std::string_view text) {
  std::string c(text.substr(0, 80));
  c.resize(80, ' ');
  return c;
}

std::string FitsValueCard(std::string_view key, std::string_view value) {
  std::string k(key);
  // The key fills exactly 8 columns, so the value starts in column 11: BZERO gets three blanks
  // before its equals sign. A longer key is cut.
  k.resize(8, ' ');
  return FitsCard(k + "= " + std::string(value));
}

std::vector<std::string> FitsImageCards(int bitpix, int width, int height, int naxis3) {
  // FITS fixes this order for the first cards, so further cards may only be added behind them.
  std::vector<std::string> cards = {FitsValueCard("SIMPLE", "T"),
                                    FitsValueCard("BITPIX", std::to_string(bitpix)),
                                    FitsValueCard("NAXIS", naxis3 > 0 ? "3" : "2"),
                                    FitsValueCard("NAXIS1", std::to_string(width)),
                                    FitsValueCard("NAXIS2", std::to_string(height))};
  if (naxis3 > 0) cards.push_back(FitsValueCard("NAXIS3", std::to_string(naxis3)));
  return cards;
}

namespace {

template <typename T>
void AppendBigEndian(std::string& out, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  // Reverses the bytes in memory: the int16_t 258 lies there as 02 01 and is written as 01 02.
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>(bytes[sizeof(T) - 1 - i]);
}

template <typename T>
void AppendLittleEndian(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

std::string FitsSamples(int bitpix, const std::vector<double>& stored) {
  std::string out;
  // The integer casts drop the fraction, so callers round first, and each value must fit the type
  // chosen by bitpix.
  for (double v : stored) {
    switch (bitpix) {
      case 8: out += static_cast<char>(static_cast<uint8_t>(v)); break;
      case 16: AppendBigEndian(out, static_cast<int16_t>(v)); break;
      case 32: AppendBigEndian(out, static_cast<int32_t>(v)); break;
      case -32: AppendBigEndian(out, static_cast<float>(v)); break;
      case -64: AppendBigEndian(out, v); break;
      default: throw std::invalid_argument("BITPIX");
    }
  }
  return out;
}

std::string FitsFileBytes(const std::vector<std::string>& cards, std::string_view data,
                          bool padData) {
  std::string out;
  for (const std::string& c : cards) out += FitsCard(c);
  out += FitsCard("END");
  // Rounds up to whole 2880-byte blocks: 37 cards with END are 2960 bytes and grow to 5760, while
  // an exact multiple stays as it is. The header is filled with blanks, the data below with zero
  // bytes.
  out.resize((out.size() + 2879) / 2880 * 2880, ' ');
  out += data;
  // Without padding the file ends right after the given data, which allows files with an
  // incomplete last block.
  if (padData) out.resize((out.size() + 2879) / 2880 * 2880, '\0');
  return out;
}

std::string FitsUInt16File(const TDoubleImage& plane, const std::vector<std::string>& extra) {
  std::vector<std::string> cards = FitsImageCards(16, plane.Width(), plane.Height());
  cards.push_back(FitsValueCard("BZERO", "32768"));
  cards.push_back(FitsValueCard("BSCALE", "1"));
  cards.insert(cards.end(), extra.begin(), extra.end());
  std::vector<double> stored;
  // BITPIX 16 is signed, so the unsigned range is shifted down: 0 is stored as -32768 and 65535 as
  // 32767. A reader gets the values back by adding BZERO.
  for (double v : plane.Samples()) stored.push_back(std::round(v) - 32768);
  return FitsFileBytes(cards, FitsSamples(16, stored));
}

// ---- XISF -------------------------------------------------------------------

std::string XisfFileBytes(const std::string& imageXml, std::string_view attachment) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">";
  // The header contains the attachment's position, and the position depends on the header's
  // length. So positions are tried in steps of 4096 until the header fits: 5000 bytes of XML need
  // 5016 with the preamble, which fails at 4096 and fits at 8192.
  for (size_t pos = 4096;; pos += 4096) {
    // Each try starts from a fresh copy, as the replacement uses up the placeholders.
    std::string image = imageXml;
    for (size_t at; (at = image.find("@POS@")) != std::string::npos;)
      image.replace(at, 5, std::to_string(pos));
    const std::string xml = head + image + "</xisf>";
    // The 16 bytes are the 8-byte signature, the 4-byte header length and 4 zero bytes written
    // below.
    if (16 + xml.size() > pos) continue;
    std::string out = "XISF0100";
    AppendLittleEndian(out, static_cast<uint32_t>(xml.size()));
    AppendLittleEndian(out, static_cast<uint32_t>(0));
    out += xml;
    // Fills the gap so that the attachment starts exactly at the position stated in the XML.
    out.resize(pos, '\0');
    out += attachment;
    return out;
  }
}

std::string XisfUInt16(const std::vector<uint16_t>& values) {
  std::string out;
  for (uint16_t v : values) AppendLittleEndian(out, v);
  return out;
}

std::string XisfFloat32(const std::vector<float>& values) {
  std::string out;
  for (float v : values) AppendLittleEndian(out, v);
  return out;
}

std::string XisfShuffle(std::string_view bytes, int n) {
  // Starting from a copy keeps the bytes behind the last whole item in place, as the loops only
  // move m * n bytes.
  std::string out(bytes);
  const size_t m = bytes.size() / static_cast<size_t>(n);
  // Gathers the first bytes of all items, then the second ones: with n = 2, a0 a1 b0 b1 becomes a0
  // b0 a1 b1.
  for (size_t i = 0; i < static_cast<size_t>(n); ++i)
    for (size_t k = 0; k < m; ++k) out[i * m + k] = bytes[k * n + i];
  return out;
}

std::string Lz4Compress(std::string_view bytes, bool high) {
  // The bound covers the worst case, so data that does not compress fits as well. The result is a
  // bare LZ4 block without the original size, which a reader must learn elsewhere.
  std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))), '\0');
  const int n = high
                    ? LZ4_compress_HC(bytes.data(), out.data(), static_cast<int>(bytes.size()),
                                      static_cast<int>(out.size()), 9)
                    : LZ4_compress_default(bytes.data(), out.data(), static_cast<int>(bytes.size()),
                                           static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ZlibCompress(std::string_view bytes) {
  // size goes in as the room in the buffer and comes back as the compressed length, which the
  // resize below depends on.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

std::string ZstdCompress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  // The compression runs before the resize, while the buffer still has its full bound; 3 is the
  // compression level.
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

// ---- DNG --------------------------------------------------------------------

namespace {

// A little-endian TIFF with one IFD; values longer than 4 bytes are stored
// after the IFD.
class TTiffWriter {
 public:
  enum { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

  void Add(uint16_t tag, uint16_t type, uint32_t count, std::string bytes) {
    // The map sorts by tag, which gives the ascending order TIFF demands whatever the order of the
    // calls. Adding a tag again replaces its entry.
    entries_[tag] = {type, count, std::move(bytes)};
  }
  void Shorts(uint16_t tag, const std::vector<uint16_t>& v) {
    std::string b;
    for (uint16_t x : v) AppendLittleEndian(b, x);
    Add(tag, kShort, static_cast<uint32_t>(v.size()), b);
  }
  void Long(uint16_t tag, uint32_t v) {
    std::string b;
    AppendLittleEndian(b, v);
    Add(tag, kLong, 1, b);
  }
  void Bytes(uint16_t tag, const std::vector<uint8_t>& v) {
    Add(tag, kByte, static_cast<uint32_t>(v.size()), std::string(v.begin(), v.end()));
  }
  void Ascii(uint16_t tag, const std::string& s) {
    // TIFF counts the closing zero byte: "Tavi" has count 5 and so no longer fits into the entry
    // itself.
    Add(tag, kAscii, static_cast<uint32_t>(s.size() + 1), s + '\0');
  }
  void Rationals(uint16_t tag, uint16_t type, const std::vector<std::pair<int32_t, int32_t>>& v) {
    std::string b;
    // Each value is a numerator and a denominator of 4 bytes. Signed numbers serve the unsigned
    // type too, as long as they are not negative.
    for (auto [n, d] : v) AppendLittleEndian(b, n), AppendLittleEndian(b, d);
    Add(tag, type, static_cast<uint32_t>(v.size()), b);
  }

  // StripOffsets (273) points at the pixel data, appended last.
  std::string Build(const std::string& pixels) {
    // Entered before anything is measured, so that the entry is counted in the directory size. Its
    // value stays 4 bytes long when the real offset replaces it, so the layout does not move.
    Long(273, 0);
    // An entry count of 2 bytes, 12 bytes for each entry and a 4-byte link to the next directory.
    // With the default options TinyDng has 22 entries, which makes 270 bytes.
    const size_t ifdSize = 2 + 12 * entries_.size() + 4;
    size_t extra = 0;
    // Must add up the same even-sized pieces that the loop below writes, or the pixel offset is
    // wrong. The TinyDng defaults give 6 + 8 + 8 + 14 + 72 = 108 bytes, so the pixels start at 8 +
    // 270 + 108 = 386.
    for (auto& [tag, e] : entries_)
      if (e.Bytes.size() > 4) extra += (e.Bytes.size() + 1) / 2 * 2;
    const uint32_t pixelPos = static_cast<uint32_t>(8 + ifdSize + extra);
    entries_[273].Bytes.clear();
    AppendLittleEndian(entries_[273].Bytes, pixelPos);

    std::string out = "II*";
    // Appended separately, because a string literal would end at the zero byte.
    out += '\0';
    AppendLittleEndian(out, static_cast<uint32_t>(8));
    AppendLittleEndian(out, static_cast<uint16_t>(entries_.size()));
    std::string data;
    size_t dataPos = 8 + ifdSize;
    for (auto& [tag, e] : entries_) {
      AppendLittleEndian(out, tag);
      AppendLittleEndian(out, e.Type);
      AppendLittleEndian(out, e.Count);
      if (e.Bytes.size() <= 4) {
        std::string v = e.Bytes;
        v.resize(4, '\0');
        out += v;
      } else {
        // The offset counts from the start of the file and is taken before the bytes are appended.
        AppendLittleEndian(out, static_cast<uint32_t>(dataPos + data.size()));
        data += e.Bytes;
        // Keeps the next value on an even offset, as TIFF requires.
        if (data.size() % 2) data += '\0';
      }
    }
    AppendLittleEndian(out, static_cast<uint32_t>(0));
    return out + data + pixels;
  }

 private:
  struct TEntry {
    uint16_t Type;
    uint32_t Count;
    std::string Bytes;
  };
  std::map<uint16_t, TEntry> entries_;
};

}  // namespace

std::string TinyDng(int width, int height, const std::vector<uint16_t>& samples,
                    const TDngOptions& o) {
  TTiffWriter t;
  const bool cfa = !o.Pattern.empty();
  t.Long(254, 0);
  t.Long(256, static_cast<uint32_t>(width));
  t.Long(257, static_cast<uint32_t>(height));
  t.Shorts(258, {16});
  t.Shorts(259, {1});
  // 32803 marks a colour filter array, 34892 linear raw data; only the first comes with the
  // pattern tags below.
  t.Shorts(262, {static_cast<uint16_t>(cfa ? 32803 : 34892)});
  t.Ascii(271, o.Make);
  t.Ascii(272, o.Model);
  t.Shorts(274, {1});
  t.Shorts(277, {1});
  t.Long(278, static_cast<uint32_t>(height));
  // All rows form one strip of 2 bytes per sample, so samples must hold exactly width * height
  // values.
  t.Long(279, static_cast<uint32_t>(width * height * 2));
  t.Shorts(284, {1});
  if (cfa) {
    t.Shorts(33421, {2, 2});
    std::vector<uint8_t> colours;
    // Any letter but R and G counts as blue; RGGB becomes 0, 1, 1, 2.
    for (char c : o.Pattern) colours.push_back(c == 'R' ? 0 : c == 'G' ? 1 : 2);
    t.Bytes(33422, colours);
  }
  // The time is written in millionths of a second: 0.5 becomes 500000/1000000. The numerator has
  // 32 bits, which limits the exposure to about 2147 seconds.
  if (o.Exposure > 0)
    t.Rationals(33434, TTiffWriter::kRational,
                {{static_cast<int32_t>(std::lround(o.Exposure * 1000000)), 1000000}});
  t.Bytes(50706, {1, 4, 0, 0});
  t.Ascii(50708, o.Make + " " + o.Model);
  t.Shorts(50717, {static_cast<uint16_t>(o.WhiteLevel)});
  // An identity colour matrix, row by row; a monochrome file gets none.
  if (cfa)
    t.Rationals(50721, TTiffWriter::kSRational,
                {{10000, 10000},
                 {0, 10000},
                 {0, 10000},
                 {0, 10000},
                 {10000, 10000},
                 {0, 10000},
                 {0, 10000},
                 {0, 10000},
                 {10000, 10000}});
  t.Shorts(50778, {21});
  std::string pixels;
  for (uint16_t v : samples) AppendLittleEndian(pixels, v);
  return t.Build(pixels);
}

// ---- one frame in the three camera formats ------------------------------------

namespace {

// Must equal the default Make and Model of TDngOptions joined by a blank, since the DNG frame
// takes its camera from there.
const char* const kFrameCamera = "Tavi TestCam";

std::vector<uint16_t> FrameSamples(const TDoubleImage& mosaic) {
  std::vector<uint16_t> v;
  // Clamped before the cast, so that values outside the range do not wrap: -3 becomes 0 and 70000
  // becomes 65535.
  for (double s : mosaic.Samples())
    v.push_back(static_cast<uint16_t>(std::lround(std::clamp(s, 0.0, 65535.0))));
  return v;
}

std::string NumberValue(double v) {
  char buf[32];
  // Drops needless zeros, so 120 is written as 120 and 0.5 as 0.5.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The cards every format but DNG states, in this order.
std::vector<std::pair<std::string, std::string>> FrameCards(const TFrameFacts& f) {
  std::vector<std::pair<std::string, std::string>> cards = {
      {"INSTRUME", std::string("'") + kFrameCamera + "'"}, {"EXPTIME", NumberValue(f.Exposure)}};
  if (!f.Pattern.empty()) cards.emplace_back("BAYERPAT", "'" + f.Pattern + "'");
  cards.insert(cards.end(), f.Cards.begin(), f.Cards.end());
  return cards;
}

}  // namespace

std::string FitsFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts) {
  std::vector<std::string> extra;
  for (const auto& [name, value] : FrameCards(facts)) extra.push_back(FitsValueCard(name, value));
  return FitsUInt16File(mosaic, extra);
}

std::string XisfFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts) {
  // Built before the XML, whose location attribute states its size in bytes.
  const std::string data = XisfUInt16(FrameSamples(mosaic));
  std::string xml =
      "<Image geometry=\"" + std::to_string(mosaic.Width()) + ":" +
      std::to_string(mosaic.Height()) +
      ":1\" sampleFormat=\"UInt16\" location=\"attachment:@POS@:" + std::to_string(data.size()) +
      "\">";
  // The pattern goes into the ColorFilterArray element instead of a keyword. Values enter the XML
  // unescaped, so they must not contain double quotes, ampersands or less-than signs.
  for (const auto& [name, value] : FrameCards(facts))
    if (name != "BAYERPAT") xml += "<FITSKeyword name=\"" + name + "\" value=\"" + value + "\"/>";
  if (!facts.Pattern.empty())
    xml += "<ColorFilterArray pattern=\"" + facts.Pattern + "\" width=\"2\" height=\"2\"/>";
  return XisfFileBytes(xml + "</Image>", data);
}

std::string DngFrameBytes(const TDoubleImage& mosaic, const TFrameFacts& facts) {
  TDngOptions o;
  o.Pattern = facts.Pattern;
  o.Exposure = facts.Exposure;
  // The mosaic uses the full 16-bit range, which the default white level of 4095 would not
  // describe. The facts' Cards are not passed on.
  o.WhiteLevel = 65535;
  return TinyDng(mosaic.Width(), mosaic.Height(), FrameSamples(mosaic), o);
}
