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

const std::unordered_map<char32_t, const char*>& PdfTextTable() {
  static const std::unordered_map<char32_t, const char*> table = {
      {0x09, "    "},   {0xB0, " deg"},   {0xB1, "+/-"},     {0xB2, "^2"},    {0xB3, "^3"},
      {0xB5, "u"},      {0x3BC, "u"},     {0xD7, "x"},       {0xDF, "ss"},    {0xC1, "A"},
      {0xC4, "A"},      {0xE1, "a"},      {0xE4, "a"},       {0x10C, "C"},    {0x10D, "c"},
      {0x10E, "D"},     {0x10F, "d"},     {0xC9, "E"},       {0x11A, "E"},    {0xE9, "e"},
      {0x11B, "e"},     {0xCD, "I"},      {0xED, "i"},       {0x147, "N"},    {0x148, "n"},
      {0xD3, "O"},      {0xD6, "O"},      {0xF3, "o"},       {0xF6, "o"},     {0x158, "R"},
      {0x159, "r"},     {0x160, "S"},     {0x161, "s"},      {0x164, "T"},    {0x165, "t"},
      {0xDA, "U"},      {0xDC, "U"},      {0x16E, "U"},      {0xFA, "u"},     {0xFC, "u"},
      {0x16F, "u"},     {0xDD, "Y"},      {0xFD, "y"},       {0x17D, "Z"},    {0x17E, "z"},
      {0x394, "Delta"}, {0x3B4, "delta"}, {0x3BB, "lambda"}, {0x3C0, "pi"},   {0x3C3, "sigma"},
      {0x3C6, "phi"},   {0x2013, "-"},    {0x2014, "-"},     {0x2212, "-"},   {0x2018, "'"},
      {0x2019, "'"},    {0x201C, "\""},   {0x201D, "\""},    {0x2026, "..."}, {0x2248, "~"},
      {0x2264, "<="},   {0x2265, ">="}};
  return table;
}

bool IsTrailingJunk(char c) { return static_cast<unsigned char>(c) <= ' '; }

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
  void TextLine(const std::string& piece) {
    if (y_ + kLineStepMm > kTextBottomMm) NewPage();
    y_ += kLineStepMm;
    if (!piece.empty()) Text(kLeftMm, y_, "Courier", 8, piece);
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
  const auto& table = PdfTextTable();
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4()) {
    if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
      continue;
    }
    auto it = table.find(c);
    out += it == table.end() ? "?" : it->second;
  }
  return out;
}

std::vector<std::string> PdfLinePieces(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && IsTrailingJunk(line[end - 1])) --end;
  std::string rest = ToPdfText(std::string_view(line).substr(0, end));
  std::vector<std::string> pieces;
  pieces.push_back(rest.substr(0, kLineChars));
  while (rest.size() > kLineChars) {
    rest = "  " + rest.substr(kLineChars);
    pieces.push_back(rest.substr(0, kLineChars));
  }
  return pieces;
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
  layout.Title = ToPdfText(title);
  layout.Time = time;
  // "yyyy-mm-dd hh:nn"
  TTaviProtocolLayouter pages(layout, DateTimeText(time).substr(0, 16));
  pages.NewPage();
  pages.Title();
  for (const std::string& line : lines)
    for (const std::string& piece : PdfLinePieces(line)) pages.TextLine(piece);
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
