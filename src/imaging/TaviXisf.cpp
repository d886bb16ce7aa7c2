#include "imaging/TaviXisf.h"

#include <lz4.h>
#include <zlib.h>

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

#include "common/TaviError.h"
#include "common/TaviText.h"
#include "imaging/TaviRowLoop.h"

// Sample decoding below assumes a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

// A failure of the reader with its own text (returned, not raised).
struct TXisfFailure {
  std::string Text;
};

[[noreturn]] void Fail(std::string text) { throw TXisfFailure{std::move(text)}; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr int64_t kMaxSamples = 500000000;
// No valid stream expands more than this (zlib's limit is about 1032:1, LZ4's
// 255:1); a sub-block that claims more is damaged, and is refused before the
// output is allocated.
constexpr int64_t kZlibMaxRatio = 1100;
constexpr int64_t kLz4MaxRatio = 256;

class TXisfFile {
 public:
  explicit TXisfFile(const std::string& fileName)
      : in_(fileName, std::ios::binary | std::ios::ate) {
    if (in_) size_ = static_cast<int64_t>(in_.tellg());
  }
  int64_t Size() const { return size_; }
  bool Read(int64_t pos, char* target, int64_t count) {
    if (!in_ || pos < 0 || count < 0 || pos > size_ || count > size_ - pos) return false;
    in_.clear();
    in_.seekg(pos);
    return static_cast<bool>(in_.read(target, count));
  }

 private:
  std::ifstream in_;
  int64_t size_ = -1;
};

bool SameName(const QDomElement& e, const char* name) {
  QString tag = e.tagName();
  tag = tag.mid(tag.lastIndexOf(':') + 1);
  return tag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QDomElement FirstChildNamed(const QDomElement& parent, const char* name) {
  for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (SameName(e, name)) return e;
  return QDomElement();
}

std::string Attr(const QDomElement& e, const char* name) {
  return e.attribute(QLatin1String(name)).toStdString();
}

// ---- header -----------------------------------------------------------------

QDomElement ParseHeader(TXisfFile& file, QDomDocument& doc) {
  char sig[16];
  if (!file.Read(0, sig, 8) || std::string_view(sig, 8) != "XISF0100") Fail("not an XISF 1.0 file");
  if (!file.Read(8, sig + 8, 8)) Fail("damaged XISF header");
  uint32_t length = 0;
  std::memcpy(&length, sig + 8, 4);
  if (length == 0 || length > file.Size() - 16) Fail("damaged XISF header");
  QByteArray xml(static_cast<qsizetype>(length), '\0');
  if (!file.Read(16, xml.data(), length)) Fail("damaged XISF header");
  QString message;
  int line = 0, column = 0;
  if (!doc.setContent(xml, false, &message, &line, &column))
    throw TTaviError(Format("XML error in the XISF header at line %d, column %d: %s", line, column,
                            message.toStdString()));
  QDomElement image = FirstChildNamed(doc.documentElement(), "Image");
  if (image.isNull()) Fail("the XISF file has no image");
  return image;
}

void ReadGeometry(const QDomElement& image, TXisfImage& x) {
  const std::string geometry = Attr(image, "geometry");
  const std::vector<std::string> f = SplitText(geometry, ':');
  if (f.size() > 3) Fail("images with more than 2 dimensions are not supported");
  if (f.size() < 3) Fail("image geometry " + Quoted(geometry) + " not supported (2D images only)");
  int v[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    if (!TryParseInt(f[static_cast<size_t>(i)], v[i])) v[i] = 0;
  if (v[0] < 1 || v[1] < 1 || v[2] < 1) Fail("bad image geometry");
  if (static_cast<int64_t>(v[0]) * v[1] * v[2] > kMaxSamples)
    Fail(Format("image too large (%d x %d x %d)", v[0], v[1], v[2]));
  x.Width = v[0];
  x.Height = v[1];
  x.Channels = v[2];
}

void ReadSampleFormat(const QDomElement& image, TXisfImage& x) {
  static const char* const kNames[] = {"UInt8", "UInt16", "UInt32", "Float32", "Float64"};
  const std::string format = Attr(image, "sampleFormat");
  int found = -1;
  for (int i = 0; i < 5; ++i)
    if (SameText(format, kNames[i])) found = i;
  if (found < 0) Fail("unsupported sample format " + Quoted(format));
  x.SampleFormat = found;
  switch (found) {
    case kXisfUInt8: x.MaxValue = 255; break;
    case kXisfUInt16: x.MaxValue = 65535; break;
    case kXisfUInt32: x.MaxValue = 4294967295.0; break;
    default: {
      const std::vector<std::string> b = SplitText(Attr(image, "bounds"), ':');
      const double upper = b.size() == 2 ? ParseFloatText(b[1], 0) : 0;
      x.MaxValue = upper > 0 ? upper : 0;
    }
  }
}

std::string KeywordValue(const std::string& raw) {
  if (raw.size() <= 1 || raw[0] != '\'') return raw;
  std::string inner = raw.substr(1, raw.size() - 2), out;
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return Trim(out);
}

void ReadChildren(const QDomElement& image, TXisfImage& x) {
  for (QDomElement e = image.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    if (SameName(e, "FITSKeyword"))
      x.Keywords.push_back(UpperCase(Attr(e, "name")) + "=" + KeywordValue(Attr(e, "value")));
    else if (SameName(e, "ColorFilterArray"))
      x.CfaPattern = UpperCase(Attr(e, "pattern"));
  }
  if (!x.CfaPattern.empty()) return;
  for (const std::string& k : x.Keywords)
    if (SameText(NameOfLine(k), "BAYERPAT")) {
      x.CfaPattern = UpperCase(ValueOfLine(k));
      break;
    }
}

QDomElement ReadHeaderInto(TXisfFile& file, QDomDocument& doc, TXisfImage& x) {
  x = TXisfImage();
  QDomElement image = ParseHeader(file, doc);
  ReadGeometry(image, x);
  ReadSampleFormat(image, x);
  x.ColorSpace = image.hasAttribute("colorSpace") ? Attr(image, "colorSpace") : "Gray";
  x.Compression = Attr(image, "compression");
  ReadChildren(image, x);
  // Embedded blocks carry their compression on the <Data> element.
  const QDomElement data = FirstChildNamed(image, "Data");
  if (x.Compression.empty() && SameText(SplitText(Attr(image, "location"), ':')[0], "embedded") &&
      !data.isNull())
    x.Compression = Attr(data, "compression");
  return image;
}

// ---- data block ---------------------------------------------------------------

std::string DecodeText(const QString& text, const std::string& encoding) {
  QByteArray bytes = text.toLatin1();
  if (SameText(encoding, "hex")) {
    std::string out;
    int high = -1;
    for (char c : bytes) {
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        out += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    return out;
  }
  bytes.removeIf([](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
  while (bytes.size() % 4) bytes.append('=');
  const QByteArray decoded = QByteArray::fromBase64(bytes);
  return std::string(decoded.constData(), static_cast<size_t>(decoded.size()));
}

QString DirectText(const QDomElement& e) {
  QString text;
  for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
    if (n.isText() || n.isCDATASection()) text += n.toCharacterData().data();
  return text;
}

std::string ReadDataBlock(TXisfFile& file, const QDomElement& image) {
  const std::string location = Attr(image, "location");
  const std::vector<std::string> f = SplitText(location, ':');
  const std::string kind = f.empty() ? std::string() : f[0];
  if (SameText(kind, "attachment") && f.size() >= 3) {
    long long pos = -1, size = -1;
    if (!TryParseInt64(f[1], pos)) pos = -1;
    if (!TryParseInt64(f[2], size)) size = -1;
    if (pos < 0 || size < 0 || pos > file.Size() || size > file.Size() - pos)
      Fail("data block outside the file");
    std::string block(static_cast<size_t>(size), '\0');
    if (!file.Read(pos, block.data(), size)) Fail("data block outside the file");
    return block;
  }
  if (SameText(kind, "inline") && f.size() >= 2) return DecodeText(DirectText(image), f[1]);
  if (SameText(kind, "embedded")) {
    const QDomElement data = FirstChildNamed(image, "Data");
    if (data.isNull()) Fail("embedded data without <Data>");
    return DecodeText(DirectText(data), Attr(data, "encoding"));
  }
  Fail("unsupported data location " + Quoted(location));
}

// ---- decompression ----------------------------------------------------------

struct TCodec {
  bool Lz4 = false;  // else zlib
  bool Shuffled = false;
  int64_t Size = 0;  // uncompressed
  int64_t ItemSize = 1;
};

TCodec ParseCompression(const std::string& compression) {
  const std::vector<std::string> f = SplitText(compression, ':');
  if (f.size() < 2) Fail("bad compression " + Quoted(compression));
  TCodec c;
  std::string codec = LowerCase(f[0]);
  if (codec.size() >= 3 && codec.compare(codec.size() - 3, 3, "+sh") == 0) {
    codec.resize(codec.size() - 3);
    c.Shuffled = true;
  }
  long long size = -1;
  if (!TryParseInt64(f[1], size) || size < 0 || size > 2147483647) Fail("bad compression size");
  c.Size = size;
  long long item = 1;
  if (f.size() >= 3 && TryParseInt64(f[2], item)) c.ItemSize = item;
  if (codec != "zlib" && codec != "lz4" && codec != "lz4hc")
    Fail("unsupported XISF compression " + Quoted(codec) + " (zlib, lz4 and lz4hc are read)");
  c.Lz4 = codec != "zlib";
  return c;
}

const char* DamagedText(const TCodec& c) {
  return c.Lz4 ? "LZ4 data damaged" : "zlib data damaged";
}

void DecodeSubblock(const TCodec& c, const char* in, int64_t inSize, char* out, int64_t outSize) {
  const char* damaged = DamagedText(c);
  if (c.Lz4) {
    const int got =
        LZ4_decompress_safe(in, out, static_cast<int>(inSize), static_cast<int>(outSize));
    if (got != outSize) Fail(damaged);
    return;
  }
  uLongf got = static_cast<uLongf>(outSize);
  uLong used = static_cast<uLong>(inSize);
  if (uncompress2(reinterpret_cast<Bytef*>(out), &got, reinterpret_cast<const Bytef*>(in), &used) !=
          Z_OK ||
      static_cast<int64_t>(got) != outSize)
    Fail(damaged);
}

std::vector<std::pair<int64_t, int64_t>> Subblocks(const std::string& attribute, int64_t all,
                                                   int64_t size) {
  if (attribute.empty()) return {{all, size}};
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const std::string& entry : SplitText(attribute, ':')) {
    const std::vector<std::string> n = SplitText(entry, ',');
    long long a = 0, b = 0;
    if (n.size() < 2 || !TryParseInt64(n[0], a) || !TryParseInt64(n[1], b)) Fail("bad subblocks");
    out.push_back({a, b});
  }
  return out;
}

std::string Unshuffle(const std::string& in, int64_t n) {
  std::string out(in.size(), '\0');
  const int64_t m = static_cast<int64_t>(in.size()) / n;
  for (int64_t i = 0; i < n; ++i) {
    const char* src = in.data() + i * m;
    for (int64_t k = 0; k < m; ++k) out[static_cast<size_t>(n * k + i)] = src[k];
  }
  std::copy(in.begin() + n * m, in.end(), out.begin() + n * m);
  return out;
}

std::string Decompress(const std::string& data, const std::string& compression,
                       const std::string& subblocks) {
  const TCodec c = ParseCompression(compression);
  std::string out;
  out.reserve(static_cast<size_t>(
      std::min<int64_t>(c.Size, static_cast<int64_t>(data.size()) * kZlibMaxRatio)));
  int64_t inPos = 0;
  const int64_t all = static_cast<int64_t>(data.size());
  for (const auto& [csize, usize] : Subblocks(subblocks, all, c.Size)) {
    const int64_t outPos = static_cast<int64_t>(out.size());
    if (csize < 0 || usize < 0 || csize > all - inPos || usize > c.Size - outPos)
      Fail("bad subblock sizes");
    if (usize > csize * (c.Lz4 ? kLz4MaxRatio : kZlibMaxRatio) + 64) Fail(DamagedText(c));
    out.resize(static_cast<size_t>(outPos + usize));
    DecodeSubblock(c, data.data() + inPos, csize, out.data() + outPos, usize);
    inPos += csize;
  }
  if (static_cast<int64_t>(out.size()) != c.Size) Fail("decompressed size differs");
  return c.Shuffled && c.ItemSize > 1 ? Unshuffle(out, c.ItemSize) : out;
}

// ---- samples ----------------------------------------------------------------

int BytesPerSample(int32_t format) {
  switch (format) {
    case kXisfUInt8: return 1;
    case kXisfUInt16: return 2;
    case kXisfFloat64: return 8;
    default: return 4;
  }
}

template <typename TRaw>
double SampleAt(const char* p, bool bigEndian) {
  using TBits = std::conditional_t<
      sizeof(TRaw) == 1, uint8_t,
      std::conditional_t<sizeof(TRaw) == 2, uint16_t,
                         std::conditional_t<sizeof(TRaw) == 4, uint32_t, uint64_t>>>;
  TBits bits;
  std::memcpy(&bits, p, sizeof bits);
  if constexpr (sizeof bits == 2) {
    if (bigEndian) bits = __builtin_bswap16(bits);
  } else if constexpr (sizeof bits == 4) {
    if (bigEndian) bits = __builtin_bswap32(bits);
  } else if constexpr (sizeof bits == 8) {
    if (bigEndian) bits = __builtin_bswap64(bits);
  }
  return static_cast<double>(std::bit_cast<TRaw>(bits));
}

template <typename TRaw>
void ConvertRows(const char* data, const TXisfImage& x, bool interleaved, bool bigEndian,
                 std::vector<TDoubleImage>& planes) {
  const int64_t w = x.Width, h = x.Height, ch = x.Channels, b = sizeof(TRaw);
  ForEachRowRange(0, x.Height - 1, 16, [&](int y0, int y1) {
    for (int64_t c = 0; c < ch; ++c)
      for (int64_t y = y0; y <= y1; ++y) {
        double* out = planes[static_cast<size_t>(c)][static_cast<int>(y)];
        for (int64_t px = 0; px < w; ++px) {
          const int64_t index = interleaved ? (y * w + px) * ch + c : c * w * h + y * w + px;
          out[px] = SampleAt<TRaw>(data + index * b, bigEndian);
        }
      }
  });
}

std::vector<TDoubleImage> ConvertSamples(const std::string& data, const TXisfImage& x,
                                         const QDomElement& image) {
  const int64_t bytes = BytesPerSample(x.SampleFormat);
  if (static_cast<int64_t>(data.size()) <
      static_cast<int64_t>(x.Channels) * x.Width * x.Height * bytes)
    Fail("XISF data block too short");
  const bool interleaved = SameText(Attr(image, "pixelStorage"), "Normal");
  const bool bigEndian = SameText(Attr(image, "byteOrder"), "big");
  std::vector<TDoubleImage> planes;
  for (int c = 0; c < x.Channels; ++c) planes.emplace_back(x.Width, x.Height, TPlaneNoFill{});
  switch (x.SampleFormat) {
    case kXisfUInt8: ConvertRows<uint8_t>(data.data(), x, interleaved, bigEndian, planes); break;
    case kXisfUInt16: ConvertRows<uint16_t>(data.data(), x, interleaved, bigEndian, planes); break;
    case kXisfUInt32: ConvertRows<uint32_t>(data.data(), x, interleaved, bigEndian, planes); break;
    case kXisfFloat32: ConvertRows<float>(data.data(), x, interleaved, bigEndian, planes); break;
    default: ConvertRows<double>(data.data(), x, interleaved, bigEndian, planes);
  }
  return planes;
}

}  // namespace

bool ReadXisfHeader(const std::string& fileName, TXisfImage& image, std::string& error) {
  error.clear();
  try {
    TXisfFile file(fileName);
    QDomDocument doc;
    TXisfImage x;
    ReadHeaderInto(file, doc, x);
    image = std::move(x);
    return true;
  } catch (const TXisfFailure& f) {
    error = f.Text;
    image = TXisfImage();
    return false;
  }
}

bool ReadXisf(const std::string& fileName, TXisfImage& image, std::string& error) {
  error.clear();
  try {
    TXisfFile file(fileName);
    QDomDocument doc;
    TXisfImage x;
    const QDomElement element = ReadHeaderInto(file, doc, x);
    std::string data = ReadDataBlock(file, element);
    if (!x.Compression.empty()) {
      const QDomElement holder =
          element.hasAttribute("compression") ? element : FirstChildNamed(element, "Data");
      data = Decompress(data, x.Compression, Attr(holder, "subblocks"));
    }
    x.Planes = ConvertSamples(data, x, element);
    image = std::move(x);
    return true;
  } catch (const TXisfFailure& f) {
    error = f.Text;
    image = TXisfImage();
    return false;
  }
}
