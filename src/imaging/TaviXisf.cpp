#include "imaging/TaviXisf.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

#include "common/TaviError.h"
#include "common/TaviText.h"
#include "imaging/TaviXisfBlock.h"

namespace {

[[noreturn]] void Fail(std::string text) { XisfFail(std::move(text)); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr int64_t kMaxSamples = 500000000;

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

TXisfBytes DecodeText(const QString& text, const std::string& encoding) {
  QByteArray bytes = text.toLatin1();
  if (SameText(encoding, "hex")) {
    TXisfBytes out;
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
        out.push_back(static_cast<char>(high * 16 + v));
        high = -1;
      }
    }
    return out;
  }
  bytes.removeIf([](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
  while (bytes.size() % 4) bytes.append('=');
  const QByteArray decoded = QByteArray::fromBase64(bytes);
  return TXisfBytes(decoded.begin(), decoded.end());
}

QString DirectText(const QDomElement& e) {
  QString text;
  for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
    if (n.isText() || n.isCDATASection()) text += n.toCharacterData().data();
  return text;
}

TXisfBytes ReadDataBlock(TXisfFile& file, const QDomElement& image) {
  const std::string location = Attr(image, "location");
  const std::vector<std::string> f = SplitText(location, ':');
  const std::string kind = f.empty() ? std::string() : f[0];
  if (SameText(kind, "attachment") && f.size() >= 3) {
    long long pos = -1, size = -1;
    if (!TryParseInt64(f[1], pos)) pos = -1;
    if (!TryParseInt64(f[2], size)) size = -1;
    if (pos < 0 || size < 0 || pos > file.Size() || size > file.Size() - pos)
      Fail("data block outside the file");
    TXisfBytes block(static_cast<size_t>(size));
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
    TXisfBlock block{ReadDataBlock(file, element)};
    if (!x.Compression.empty()) {
      const QDomElement holder =
          element.hasAttribute("compression") ? element : FirstChildNamed(element, "Data");
      DecompressBlock(block, x.Compression, Attr(holder, "subblocks"),
                      XisfBytesPerSample(x.SampleFormat));
    }
    x.Planes = ConvertSamples(block, x, SameText(Attr(element, "pixelStorage"), "Normal"),
                              SameText(Attr(element, "byteOrder"), "big"));
    image = std::move(x);
    return true;
  } catch (const TXisfFailure& f) {
    error = f.Text;
    image = TXisfImage();
    return false;
  }
}
