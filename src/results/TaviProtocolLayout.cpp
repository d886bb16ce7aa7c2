#include "results/TaviProtocolLayout.h"

#include <QString>
#include <unordered_map>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"

namespace {

constexpr double kLeftMm = 15;
constexpr double kFooterMm = 289;
constexpr double kFirstYMm = 15;
constexpr double kLineStepMm = 3.55;
constexpr double kTextBottomMm = 278;
constexpr size_t kLineChars = 106;
constexpr double kPictureWidthMm = 180;
constexpr double kPictureHeightMm = 119.5;
constexpr double kSlotGapMm = 10;
constexpr double kFirstCaptionMm = 19;
constexpr TTaviColour kFooterColour = TaviRgb(96, 96, 96);

// The characters that WinAnsiEncoding puts at 0x80 .. 0x9F (0: none there);
// 0xA0 .. 0xFF are the Latin-1 characters of the same codes.
constexpr char32_t kWinAnsi80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The WinAnsi code of a character; 0 when the encoding lacks it.
unsigned char WinAnsiCode(char32_t c) {
  if ((c >= 32 && c <= 126) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (c == kWinAnsi80[i]) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

// Plain forms of what an optician writes and WinAnsi lacks.
const std::unordered_map<char32_t, std::u32string_view>& PdfTextTable() {
  static const std::unordered_map<char32_t, std::u32string_view> table = {
      {0x09, U"    "},   {0x3BC, U"\u00B5"}, {0x10C, U"C"},     {0x10D, U"c"},      {0x10E, U"D"},
      {0x10F, U"d"},     {0x11A, U"E"},      {0x11B, U"e"},     {0x147, U"N"},      {0x148, U"n"},
      {0x158, U"R"},     {0x159, U"r"},      {0x164, U"T"},     {0x165, U"t"},      {0x16E, U"U"},
      {0x16F, U"u"},     {0x394, U"Delta"},  {0x3B4, U"delta"}, {0x3BB, U"lambda"}, {0x3C0, U"pi"},
      {0x3C3, U"sigma"}, {0x3C6, U"phi"},    {0x2212, U"-"},    {0x2248, U"~"},     {0x2264, U"<="},
      {0x2265, U">="}};
  return table;
}

// The characters of a UTF-8 text as the PDF prints them; missing counts
// those that became "?".
std::u32string PdfChars(std::string_view utf8, int& missing) {
  const auto& table = PdfTextTable();
  // Composed first: "e" with a combining accent is the letter WinAnsi has.
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
                     .normalized(QString::NormalizationForm_C);
  std::u32string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (char32_t c : text.toUcs4()) {
    if (WinAnsiCode(c)) {
      out += c;
      continue;
    }
    auto it = table.find(c);
    if (it != table.end()) {
      out += it->second;
    } else {
      out += U'?';
      ++missing;
    }
  }
  return out;
}

std::string Utf8Of(const std::u32string& chars) {
  return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).toStdString();
}

// Where a continued line goes on: under the value of a "Label:   value"
// line (the protocol pads its labels so that the values of a block line
// up), else two spaces in.
size_t ContinuationIndent(std::u32string_view chars) {
  constexpr size_t kPlainIndent = 2, kLabelChars = 40;
  size_t colon = chars.find(U':');
  if (colon == std::u32string_view::npos || colon + 1 >= kLabelChars || colon + 1 >= chars.size() ||
      chars[colon + 1] != U' ')
    return kPlainIndent;
  size_t value = colon + 1;
  while (value < chars.size() && chars[value] == U' ') ++value;
  return value <= kLabelChars ? value : kPlainIndent;
}

// Whether the word after the blanks from index blank on is longer than room
// (looking no further than that).
bool TooLongForALine(std::u32string_view chars, size_t blank, size_t room) {
  size_t start = blank;
  while (start < chars.size() && chars[start] == U' ') ++start;
  size_t end = start;
  while (end < chars.size() && chars[end] != U' ' && end - start <= room) ++end;
  return end - start > room;
}

// The pieces of a line in one pass: each piece ends at the last blank that
// keeps it within the line, or is cut when a word alone is longer than a
// line (it then fills the line it starts on).
std::vector<std::string> LinePieces(const std::string& line, int& missing) {
  size_t end = line.size();
  while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
  const std::u32string chars = PdfChars(std::string_view(line).substr(0, end), missing);
  const size_t indent = ContinuationIndent(chars);
  std::vector<std::string> pieces;
  size_t pos = 0;
  do {
    const size_t lead = pieces.empty() ? 0 : indent, room = kLineChars - lead;
    size_t stop = chars.size();
    if (chars.size() - pos > room) {
      stop = pos + room;
      size_t blank = pos + room;
      while (blank > pos && !(chars[blank] == U' ' && chars[blank - 1] != U' ')) --blank;
      if (blank > pos && !TooLongForALine(chars, blank, kLineChars - indent)) stop = blank;
    }
    size_t last = stop;
    while (last > pos && chars[last - 1] == U' ') --last;
    std::u32string piece(last > pos ? lead : 0, U' ');
    piece.append(chars, pos, last - pos);
    pieces.push_back(Utf8Of(piece));
    pos = stop;
    while (pos < chars.size() && chars[pos] == U' ') ++pos;
  } while (pos < chars.size());
  return pieces;
}

// The file name without folder and extension, and of a name with a "_"
// only the part after its last one (summary_2.png is captioned 2).
std::string PictureCaption(const std::string& name) {
  std::string base = BaseNameWithoutExt(ExtractFileName(name));
  size_t underscore = base.rfind('_');
  return underscore == std::string::npos ? base : base.substr(underscore + 1);
}

// The pages as they fill: the text flows down from page to page, the
// pictures take slots of two per page.
class TTaviProtocolLayouter {
 public:
  TTaviProtocolLayouter(TTaviProtocolLayout& layout, std::string minute)
      : layout_(layout), minute_(std::move(minute)) {}

  void NewPage() {
    ++layout_.Pages;
    Text(kLeftMm, kFooterMm, "Helvetica", 7,
         layout_.Title + "  -  page " + std::to_string(layout_.Pages) + "  -  " + minute_,
         kFooterColour);
    y_ = kFirstYMm;
  }
  void Title() {
    y_ += 6;
    Text(kLeftMm, y_, "Helvetica-Bold", 14, layout_.Title);
    y_ += 4 + 2;
  }
  void TextLine(const std::string& piece, const char* font = "Courier", double size = 8,
                TTaviColour colour = kBlack) {
    if (y_ + kLineStepMm > kTextBottomMm) NewPage();
    y_ += kLineStepMm;
    if (!piece.empty()) Text(kLeftMm, y_, font, size, piece, colour);
  }
  // A small grey note one empty line below the text.
  void Footnote(const std::string& note) {
    TextLine("");
    TextLine(note, "Helvetica", 7, kFooterColour);
  }
  void Picture(const TTaviProtocolPicture& picture) {
    const QImage& image = picture.Image;
    if (image.width() < 2 || image.height() < 2) return;
    if (slot_ >= 2) {
      NewPage();
      slot_ = 0;
    }
    double w, h;
    ProtocolPictureSize(image.width(), image.height(), w, h);
    double top = slot_ * (kPictureHeightMm + kSlotGapMm) + kFirstCaptionMm;
    Text(kLeftMm, top, "Helvetica-Bold", 9, ToPdfText(PictureCaption(picture.Name)));
    TTaviProtocolItem item;
    item.Kind = TTaviProtocolItem::kPicture;
    item.Page = layout_.Pages;
    item.X = (kPictureWidthMm - w) * 0.5 + kLeftMm;
    item.Y = top + 3;
    item.Width = w;
    item.Height = h;
    item.Text = picture.Name;
    item.Picture = static_cast<int>(layout_.Pictures.size());
    layout_.Pictures.push_back(image);
    layout_.Items.push_back(item);
    ++slot_;
  }

 private:
  void Text(double x, double y, const char* font, double size, const std::string& text,
            TTaviColour colour = kBlack) {
    TTaviProtocolItem item;
    item.Page = layout_.Pages;
    item.X = x;
    item.Y = y;
    item.Text = text;
    item.Font = font;
    item.Size = size;
    item.Colour = colour;
    layout_.Items.push_back(item);
  }

  TTaviProtocolLayout& layout_;
  std::string minute_;
  double y_ = kFirstYMm;
  int slot_ = 2;  // the first picture starts a page
};

}  // namespace

std::string ToPdfText(std::string_view utf8) {
  int missing = 0;
  return Utf8Of(PdfChars(utf8, missing));
}

std::string WinAnsiBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4()) {
    unsigned char code = WinAnsiCode(c);
    out += code ? static_cast<char>(code) : '?';
  }
  return out;
}

std::vector<std::string> PdfLinePieces(const std::string& line) {
  int missing = 0;
  return LinePieces(line, missing);
}

void ProtocolPictureSize(int width, int height, double& widthMm, double& heightMm) {
  widthMm = kPictureWidthMm;
  heightMm = kPictureWidthMm * height / width;
  if (heightMm > kPictureHeightMm) {
    heightMm = kPictureHeightMm;
    widthMm = kPictureHeightMm * width / height;
  }
}

TTaviProtocolLayout LayOutProtocol(const std::string& title, const std::vector<std::string>& lines,
                                   const std::vector<TTaviProtocolPicture>& pictures, double time) {
  TTaviProtocolLayout layout;
  int missing = 0;
  layout.Title = Utf8Of(PdfChars(title, missing));
  layout.Time = time;
  // "yyyy-mm-dd hh:nn"
  TTaviProtocolLayouter pages(layout, DateTimeText(time).substr(0, 16));
  pages.NewPage();
  pages.Title();
  for (const std::string& line : lines)
    for (const std::string& piece : LinePieces(line, missing)) pages.TextLine(piece);
  if (missing > 0) pages.Footnote(kPdfMissingCharacterNote);
  for (const TTaviProtocolPicture& picture : pictures) pages.Picture(picture);
  return layout;
}

TTaviProtocolLayout LayOutProtocol(const std::string& title, const std::vector<std::string>& lines,
                                   const std::vector<QImage>& pictures, double time) {
  std::vector<TTaviProtocolPicture> numbered;
  for (size_t i = 0; i < pictures.size(); ++i)
    if (!pictures[i].isNull()) numbered.push_back({std::to_string(i + 1), pictures[i]});
  return LayOutProtocol(title, lines, numbered, time);
}
