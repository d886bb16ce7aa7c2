/*
 * Reads the first image of an XISF 1.0 file into a TXisfImage, or just its description. The
 * signature gives the length of an XML header, which THeaderScan streams in pieces to collect the
 * image's attributes, keywords, colour-filter pattern and any data text. Geometry and sample
 * format are checked before the data block is fetched from the file or decoded from the header
 * text. The block is then decompressed if needed and converted to planes. Both public functions
 * build a local image and move it out on success, and turn a TXisfFailure into the error text and
 * an empty image.
 */
#include "imaging/TaviXisf.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviText.h"
#include "imaging/TaviXisfBlock.h"

namespace {

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// ReadDataBlock.
[[noreturn]] void Fail(std::string text) { XisfFail(std::move(text)); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Width x height x channels; at this limit the planes of doubles alone take 4,000,000,000 bytes.
constexpr int64_t kMaxSamples = 500000000;

// Limits of the header that real files stay far below (their headers are a
// few kilobytes of a few hundred elements, nested five deep); a header past
// them is refused before it costs more than its size.
constexpr int64_t kMaxHeaderBytes = int64_t(256) << 20;
constexpr int kMaxHeaderDepth = 100;
constexpr int64_t kMaxHeaderElements = 100000;

// Bounds-checked access by absolute position. A file that is not open has size -1, so Read returns
// false at every position.
class TXisfFile {
 public:
  explicit TXisfFile(const std::string& fileName) : file_(fileName) {}
  int64_t Size() const { return file_.Ok() ? file_.Size() : -1; }
  bool Read(int64_t pos, char* target, int64_t count) {
    // Size() - pos is compared instead of pos + count, which could overflow with positions taken
    // from the header.
    if (pos < 0 || count < 0 || pos > Size() || count > Size() - pos) return false;
    if (file_.ReadAt(pos, target, static_cast<size_t>(count))) return true;
    if (!file_.Error().empty()) Fail(file_.Error());  // an I/O error, not a short file
    return false;
  }
  // Refuses a file that cannot be opened, with the system's reason.
  void RequireOpen() const {
    if (!file_.Ok() && !file_.Error().empty()) Fail(file_.Error());
  }

 private:
  TTaviReadFile file_;
};

// Compares without the namespace prefix: "xisf:Image" is cut after its colon to "Image". Without a
// colon lastIndexOf gives -1, so the name is taken from 0, whole.
bool SameName(QStringView qualified, const char* name) {
  const QStringView tag = qualified.mid(qualified.lastIndexOf(u':') + 1);
  return tag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// A missing attribute gives an empty string, just like an empty one; where the difference matters,
// callers ask hasAttribute.
std::string Attr(const QXmlStreamAttributes& a, const char* name) {
  return a.value(QLatin1String(name)).toString().toStdString();
}

// What the image needs of the header, gathered in one streaming pass: the
// first <Image> under the root, its keywords and colour-filter pattern, its
// own text (inline data) and its first <Data> child.
struct TXisfHeaderImage {
  bool Found = false;
  QXmlStreamAttributes Image;
  QString ImageText;
  bool HasData = false;
  QXmlStreamAttributes Data;
  QString DataText;
};

// ---- header -----------------------------------------------------------------

// The header is fed to the XML reader in pieces of this size, so that a long
// one costs no more memory than the text kept of it.
constexpr int64_t kHeaderChunk = int64_t(64) << 10;

// The length of the XML header after the checks of the signature.
int64_t ReadHeaderLength(TXisfFile& file) {
  file.RequireOpen();
  char sig[16];
  // A file shorter than 8 bytes also ends here, as not XISF; one that has the signature but fewer
  // than 16 bytes is reported as damaged.
  if (!file.Read(0, sig, 8) || std::string_view(sig, 8) != "XISF0100") Fail("not an XISF 1.0 file");
  if (!file.Read(8, sig + 8, 8)) Fail("damaged XISF header");
  uint32_t length = 0;
  std::memcpy(&length, sig + 8, 4);
  // The XML starts at byte 16, so a file of 1000 bytes can hold a header of at most 984. The read
  // of 16 bytes above keeps the difference from being negative.
  if (length == 0 || length > file.Size() - 16) Fail("damaged XISF header");
  if (length > kMaxHeaderBytes)
    Fail(Format("the XISF header is too long (%d bytes)", static_cast<long long>(length)));
  return length;
}

// One pass over the header that fills x and h, which the caller owns. Nesting depth tells the
// elements apart: the root is 1, <Image> 2 and its children 3.
class THeaderScan {
 public:
  THeaderScan(TXisfFile& file, int64_t length, TXisfImage& x, TXisfHeaderImage& h)
      : file_(file), length_(length), x_(x), h_(h) {
    // Names then keep their prefixes as written, which is why SameName strips them.
    r_.setNamespaceProcessing(false);
  }

  void Run() {
    Feed();
    for (;;) {
      const QXmlStreamReader::TokenType token = r_.readNext();
      if (token == QXmlStreamReader::Invalid) {
        // Running out of input is an error the reader recovers from once more data is added, so
        // parsing resumes after each piece. When Feed has nothing left, the error stays set and is
        // reported below as a truncated document.
        if (r_.error() == QXmlStreamReader::PrematureEndOfDocumentError && Feed()) continue;
        break;
      }
      if (token == QXmlStreamReader::StartElement) Start();
      if (token == QXmlStreamReader::EndElement) End();
      if (token == QXmlStreamReader::Characters) Text();
      if (token == QXmlStreamReader::EndDocument) break;
    }
    if (r_.hasError())
      throw TTaviError(Format("XML error in the XISF header at line %d, column %d: %s",
                              static_cast<long long>(r_.lineNumber()),
                              static_cast<long long>(r_.columnNumber()),
                              r_.errorString().toStdString()));
  }

 private:
  void Start() {
    ++depth_;
    if (depth_ > kMaxHeaderDepth)
      Fail(Format("the XISF header is nested too deeply (more than %d levels)", kMaxHeaderDepth));
    if (++elements_ > kMaxHeaderElements)
      Fail(Format("the XISF header has too many elements (more than %d)",
                  static_cast<long long>(kMaxHeaderElements)));
    const QStringView name = r_.qualifiedName();
    // Found stays true after the element closes, so later images are ignored; inImage_ covers just
    // the span of the first.
    if (depth_ == 2 && !h_.Found && SameName(name, "Image")) {
      h_.Found = inImage_ = true;
      h_.Image = r_.attributes();
      return;
    }
    if (!inImage_ || depth_ != 3) return;
    if (SameName(name, "FITSKeyword")) {
      const QXmlStreamAttributes a = r_.attributes();
      // Stored as NAME=value, the form PatternFromKeywords takes apart again.
      x_.Keywords.push_back(UpperCase(Attr(a, "name")) + "=" + KeywordValue(Attr(a, "value")));
    } else if (SameName(name, "ColorFilterArray")) {
      x_.CfaPattern = UpperCase(Attr(r_.attributes(), "pattern"));
    } else if (SameName(name, "Data") && !h_.HasData) {
      // HasData outlives the element, so a second <Data> adds neither attributes nor text.
      h_.HasData = inData_ = true;
      h_.Data = r_.attributes();
    }
  }

  // depth_ is still that of the closing element here, so the flags must be tested before it is
  // decremented.
  void End() {
    if (inData_ && depth_ == 3) inData_ = false;
    if (inImage_ && depth_ == 2) inImage_ = false;
    --depth_;
  }

  // Only the text that may hold data is kept: the image's own and its <Data>'s.
  void Text() {
    // Appended, not assigned, since the reader may deliver one text in several tokens, split by
    // child elements or by the pieces of Feed.
    if (inImage_ && depth_ == 2) h_.ImageText += r_.text();
    if (inData_ && depth_ == 3) h_.DataText += r_.text();
  }

  // The next piece of the header; false when all of it was given.
  bool Feed() {
    if (fed_ >= length_) return false;
    const int64_t n = std::min(kHeaderChunk, length_ - fed_);
    QByteArray piece(static_cast<qsizetype>(n), '\0');
    if (!file_.Read(16 + fed_, piece.data(), n)) Fail("damaged XISF header");
    fed_ += n;
    r_.addData(piece);
    return true;
  }

  // Unwraps a quoted FITS string: the outer characters go and a doubled quote becomes one, so
  // 'it''s' gives it's. Values that do not start with a quote are returned unchanged.
  static std::string KeywordValue(const std::string& raw) {
    if (raw.size() <= 1 || raw[0] != '\'') return raw;
    std::string inner = raw.substr(1, raw.size() - 2), out;
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return Trim(out);
  }

  QXmlStreamReader r_;
  TXisfFile& file_;
  const int64_t length_;
  // Header bytes already given to the reader; the next piece is at file position 16 + fed_.
  int64_t fed_ = 0;
  TXisfImage& x_;
  TXisfHeaderImage& h_;
  int depth_ = 0;
  int64_t elements_ = 0;
  bool inImage_ = false, inData_ = false;
};

// Expects width:height:channels, so "100:80:3" is 100 wide, 80 high, with 3 channels. More fields
// mean more dimensions and are refused.
void ReadGeometry(const QXmlStreamAttributes& image, TXisfImage& x) {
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

void ReadSampleFormat(const QXmlStreamAttributes& image, TXisfImage& x) {
  // The index in this list becomes SampleFormat and is compared with the kXisf constants, so the
  // order must match theirs.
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
      // Floating-point samples take the upper bound: "0:1" gives 1. MaxValue 0 marks bounds that
      // are missing, malformed or not positive.
      const double upper = b.size() == 2 ? ParseFloatText(b[1], 0) : 0;
      x.MaxValue = upper > 0 ? upper : 0;
    }
  }
}

// A pattern from <ColorFilterArray> takes precedence; otherwise the first BAYERPAT keyword
// decides, even if its value is empty.
void PatternFromKeywords(TXisfImage& x) {
  if (!x.CfaPattern.empty()) return;
  for (const std::string& k : x.Keywords)
    if (SameText(NameOfLine(k), "BAYERPAT")) {
      x.CfaPattern = UpperCase(ValueOfLine(k));
      break;
    }
}

bool IsEmbedded(const QXmlStreamAttributes& image) {
  return SameText(SplitText(Attr(image, "location"), ':')[0], "embedded");
}

// Starts from empty results, so nothing of an earlier image remains. The scan must come first: the
// steps after it work on the attributes and keywords it gathered.
void ReadHeaderInto(TXisfFile& file, TXisfHeaderImage& h, TXisfImage& x) {
  x = TXisfImage();
  h = TXisfHeaderImage();
  THeaderScan(file, ReadHeaderLength(file), x, h).Run();
  if (!h.Found) Fail("the XISF file has no image");
  ReadGeometry(h.Image, x);
  ReadSampleFormat(h.Image, x);
  x.ColorSpace =
      h.Image.hasAttribute(QLatin1String("colorSpace")) ? Attr(h.Image, "colorSpace") : "Gray";
  x.Compression = Attr(h.Image, "compression");
  PatternFromKeywords(x);
  // Embedded blocks carry their compression on the <Data> element.
  if (x.Compression.empty() && IsEmbedded(h.Image) && h.HasData)
    x.Compression = Attr(h.Data, "compression");
}

// ---- data block ---------------------------------------------------------------

TXisfBytes DecodeText(const QString& text, const std::string& encoding) {
  QByteArray bytes = text.toLatin1();
  if (SameText(encoding, "hex")) {
    TXisfBytes out;
    // The pending high digit, or -1 between bytes. For "4 1" the 4 waits, the space is skipped and
    // the 1 completes 4 * 16 + 1 = 65. A lone last digit is dropped.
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
  // White space has to go before padding, which counts characters: "QUI" is filled up to "QUI="
  // and decodes to "AB".
  bytes.removeIf([](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
  while (bytes.size() % 4) bytes.append('=');
  const QByteArray decoded = QByteArray::fromBase64(bytes);
  return TXisfBytes(decoded.begin(), decoded.end());
}

// Returns the stored bytes, still compressed if the image is. The location is
// "attachment:position:size", "inline:encoding" or "embedded", where the encoding is an attribute
// of <Data>.
TXisfBytes ReadDataBlock(TXisfFile& file, const TXisfHeaderImage& h) {
  const std::string location = Attr(h.Image, "location");
  const std::vector<std::string> f = SplitText(location, ':');
  const std::string kind = f.empty() ? std::string() : f[0];
  if (SameText(kind, "attachment") && f.size() >= 3) {
    long long pos = -1, size = -1;
    if (!TryParseInt64(f[1], pos)) pos = -1;
    if (!TryParseInt64(f[2], size)) size = -1;
    // Checked before the block is allocated, so a size beyond the end of the file reserves no
    // memory. Unreadable numbers were set to -1 and fail here too.
    if (pos < 0 || size < 0 || pos > file.Size() || size > file.Size() - pos)
      Fail("data block outside the file");
    TXisfBytes block(static_cast<size_t>(size));
    if (!file.Read(pos, block.data(), size)) Fail("data block outside the file");
    return block;
  }
  if (SameText(kind, "inline") && f.size() >= 2) return DecodeText(h.ImageText, f[1]);
  if (SameText(kind, "embedded")) {
    if (!h.HasData) Fail("embedded data without <Data>");
    return DecodeText(h.DataText, Attr(h.Data, "encoding"));
  }
  Fail("unsupported data location " + Quoted(location));
}

// The memory the image takes beyond the block already read: the planes of
// doubles and, for a compressed block, its decompressed bytes.
int64_t ImageMemoryNeed(const TXisfImage& x) {
  // For 1000 x 1000 x 3 samples of two bytes the planes need 24,000,000 bytes, and a compressed
  // block 6,000,000 more.
  const int64_t samples = static_cast<int64_t>(x.Width) * x.Height * x.Channels;
  int64_t need = samples * static_cast<int64_t>(sizeof(double));
  if (!x.Compression.empty()) need += samples * XisfBytesPerSample(x.SampleFormat);
  return need;
}

}  // namespace

bool ReadXisfHeader(const std::string& fileName, TXisfImage& image, std::string& error) {
  error.clear();
  try {
    TXisfFile file(fileName);
    TXisfHeaderImage h;
    TXisfImage x;
    ReadHeaderInto(file, h, x);
    image = std::move(x);
    return true;
  } catch (const TXisfFailure& f) {
    error = f.what();
    image = TXisfImage();
    return false;
  }
}

bool ReadXisf(const std::string& fileName, TXisfImage& image, std::string& error) {
  return ReadXisf(fileName, image, error, kMachineMemory);
}

// Clears the image first, which also leaves it empty when std::bad_alloc passes through to the
// caller; just TXisfFailure is caught here.
bool ReadXisf(const std::string& fileName, TXisfImage& image, std::string& error,
              int64_t memoryBudget) {
  error.clear();
  image = TXisfImage();
  try {
    TXisfFile file(fileName);
    TXisfHeaderImage h;
    TXisfImage x;
    ReadHeaderInto(file, h, x);
    TXisfBlock block{ReadDataBlock(file, h)};
    // The block is already in memory at this point, so the budget is compared with what is still
    // to be allocated.
    if (!FitsInMemory(ImageMemoryNeed(x), memoryBudget)) throw std::bad_alloc();
    if (!x.Compression.empty()) {
      // The compression may have been taken from <Data>, so its subblock list is looked up there
      // when the image element has none of its own.
      const QXmlStreamAttributes& holder =
          h.Image.hasAttribute(QLatin1String("compression")) ? h.Image : h.Data;
      DecompressBlock(block, x.Compression, Attr(holder, "subblocks"),
                      XisfBytesPerSample(x.SampleFormat));
    }
    // Missing attributes compare as false, so samples count as planar and little-endian unless the
    // header says otherwise.
    x.Planes = ConvertSamples(block, x, SameText(Attr(h.Image, "pixelStorage"), "Normal"),
                              SameText(Attr(h.Image, "byteOrder"), "big"));
    image = std::move(x);
    return true;
  } catch (const TXisfFailure& f) {
    error = f.what();
    image = TXisfImage();
    return false;
  }
}
