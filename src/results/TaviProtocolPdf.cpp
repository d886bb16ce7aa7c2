#include "results/TaviProtocolPdf.h"

#include <hpdf.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <unordered_map>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"

namespace {

// Page geometry in millimetres from the top-left corner (A4 portrait).
constexpr double kPageHeightMm = 297;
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
constexpr double kPointsPerMm = 72 / 25.4;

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

// "yyyy-mm-dd hh:nn" of now.
std::string MinuteText() { return DateTimeText(NowLocal()).substr(0, 16); }

std::string PictureCaption(const std::string& file) {
  std::string name = BaseNameWithoutExt(ExtractFileName(file));
  size_t underscore = name.rfind('_');
  return underscore == std::string::npos ? name : name.substr(underscore + 1);
}

// A picture as an 8-bit RGB PNG in memory (libharu garbles 16-bit PNGs).
bool PngOfPicture(const QImage& image, QByteArray& png) {
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  return image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG");
}

// One document being written; libharu reports its errors through a handler,
// which keeps the first one.
class TTaviPdfWriter {
 public:
  TTaviPdfWriter(std::string title, std::vector<TTaviPdfItem>* layout)
      : title_(ToPdfText(title)), layout_(layout) {
    doc_ = HPDF_New(&TTaviPdfWriter::OnError, this);
  }
  ~TTaviPdfWriter() {
    if (doc_) HPDF_Free(doc_);
  }
  TTaviPdfWriter(const TTaviPdfWriter&) = delete;
  TTaviPdfWriter& operator=(const TTaviPdfWriter&) = delete;

  bool Write(const std::vector<std::string>& lines, const std::vector<std::string>& pictures,
             const std::string& file, std::string& error);

 private:
  static void OnError(HPDF_STATUS status, HPDF_STATUS detail, void* self) {
    auto* w = static_cast<TTaviPdfWriter*>(self);
    if (w->error_.empty())
      w->error_ = Format("PDF writer error 0x%04X (detail %u)", static_cast<unsigned>(status),
                         static_cast<unsigned>(detail));
  }
  bool Failed() const { return !error_.empty(); }
  void Begin();
  void PdfNewPage();
  void PdfTextLine(const std::string& piece);
  void Text(double xMm, double yMm, HPDF_Font font, const char* fontName, double size,
            const std::string& text);
  bool AddPicture(const std::string& file, int& slot);
  void Save(const std::string& file);

  HPDF_Doc doc_ = nullptr;
  HPDF_Page page_ = nullptr;
  HPDF_Font courier_ = nullptr, helvetica_ = nullptr, bold_ = nullptr;
  std::string title_;
  std::string error_;
  int pageCount_ = 0;
  double y_ = kFirstYMm;
  std::vector<TTaviPdfItem>* layout_;
};

void TTaviPdfWriter::Begin() {
  HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, title_.c_str());
  HPDF_SetInfoAttr(doc_, HPDF_INFO_PRODUCER, "TaviAnalyser");
  TTaviDateParts now = DecodeDateTime(NowLocal());
  HPDF_Date date = {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second, ' ', 0, 0};
  HPDF_SetInfoDateAttr(doc_, HPDF_INFO_CREATION_DATE, date);
  courier_ = HPDF_GetFont(doc_, "Courier", nullptr);
  helvetica_ = HPDF_GetFont(doc_, "Helvetica", nullptr);
  bold_ = HPDF_GetFont(doc_, "Helvetica-Bold", nullptr);
}

void TTaviPdfWriter::Text(double xMm, double yMm, HPDF_Font font, const char* fontName, double size,
                          const std::string& text) {
  if (Failed()) return;
  HPDF_Page_BeginText(page_);
  HPDF_Page_SetFontAndSize(page_, font, static_cast<HPDF_REAL>(size));
  HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(xMm * kPointsPerMm),
                    static_cast<HPDF_REAL>((kPageHeightMm - yMm) * kPointsPerMm), text.c_str());
  HPDF_Page_EndText(page_);
  if (layout_)
    layout_->push_back({TTaviPdfItem::kText, pageCount_, xMm, yMm, 0, 0, text, fontName, size});
}

void TTaviPdfWriter::PdfNewPage() {
  if (Failed()) return;
  page_ = HPDF_AddPage(doc_);
  HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
  ++pageCount_;
  HPDF_Page_SetRGBFill(page_, 96 / 255.f, 96 / 255.f, 96 / 255.f);
  Text(kLeftMm, kFooterMm, helvetica_, "Helvetica", 7,
       title_ + "  -  page " + std::to_string(pageCount_) + "  -  " + MinuteText());
  HPDF_Page_SetRGBFill(page_, 0, 0, 0);
  y_ = kFirstYMm;
}

void TTaviPdfWriter::PdfTextLine(const std::string& piece) {
  if (y_ + kLineStepMm > kTextBottomMm) PdfNewPage();
  y_ += kLineStepMm;
  if (!piece.empty()) Text(kLeftMm, y_, courier_, "Courier", 8, piece);
}

bool TTaviPdfWriter::AddPicture(const std::string& file, int& slot) {
  if (!FileExists(file)) return true;
  QImageReader reader(QtText(file), "PNG");
  QImage image = reader.read();
  if (image.isNull()) {
    error_ = "cannot read the picture " + file + " (" + StdText(reader.errorString()) + ")";
    return false;
  }
  if (image.width() < 2 || image.height() < 2) return true;
  QByteArray png;
  if (!PngOfPicture(image, png)) {
    error_ = "cannot encode the picture " + file;
    return false;
  }
  HPDF_Image pdfImage =
      HPDF_LoadPngImageFromMem(doc_, reinterpret_cast<const HPDF_BYTE*>(png.constData()),
                               static_cast<HPDF_UINT>(png.size()));
  if (!pdfImage || Failed()) return false;
  if (slot >= 2) {
    PdfNewPage();
    slot = 0;
  }
  double w = kPictureWidthMm, h = kPictureWidthMm * image.height() / image.width();
  if (h > kPictureHeightMm) {
    h = kPictureHeightMm;
    w = kPictureHeightMm * image.width() / image.height();
  }
  double top = slot * (kPictureHeightMm + kSlotGapMm) + kFirstCaptionMm;
  Text(kLeftMm, top, bold_, "Helvetica-Bold", 9, ToPdfText(PictureCaption(file)));
  double x = (kPictureWidthMm - w) * 0.5 + kLeftMm, y = top + 3;
  HPDF_Page_DrawImage(page_, pdfImage, static_cast<HPDF_REAL>(x * kPointsPerMm),
                      static_cast<HPDF_REAL>((kPageHeightMm - y - h) * kPointsPerMm),
                      static_cast<HPDF_REAL>(w * kPointsPerMm),
                      static_cast<HPDF_REAL>(h * kPointsPerMm));
  if (layout_) layout_->push_back({TTaviPdfItem::kPicture, pageCount_, x, y, w, h, file, "", 0});
  ++slot;
  return !Failed();
}

void TTaviPdfWriter::Save(const std::string& file) {
  std::string absolute = ExpandFileName(file);
  if (!ForceDirectories(ExtractFileDir(absolute))) {
    error_ = "cannot create the folder " + ExtractFileDir(absolute);
    return;
  }
  // A PDF is never left half written under its own name.
  std::string temp = absolute + ".tmp";
  if (HPDF_SaveToFile(doc_, temp.c_str()) != HPDF_OK) {
    DeleteFileIfExists(temp);
    if (error_.empty()) error_ = "cannot write " + temp;
    return;
  }
  // A failed move leaves its reason in error_, which Write reports.
  if (!CommitTempFile(temp, absolute, error_)) DeleteFileIfExists(temp);
}

bool TTaviPdfWriter::Write(const std::vector<std::string>& lines,
                           const std::vector<std::string>& pictures, const std::string& file,
                           std::string& error) {
  if (!doc_) {
    error = "cannot start a PDF document";
    return false;
  }
  Begin();
  PdfNewPage();
  y_ += 6;
  Text(kLeftMm, y_, bold_, "Helvetica-Bold", 14, title_);
  y_ += 4 + 2;
  for (const std::string& line : lines)
    for (const std::string& piece : PdfLinePieces(line)) PdfTextLine(piece);
  int slot = 2;
  for (const std::string& picture : pictures)
    if (Failed() || !AddPicture(picture, slot)) break;
  if (!Failed()) Save(file);
  error = error_;
  return error.empty();
}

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

std::vector<std::string> ListProtocolPictures(const std::string& textFile, double since) {
  std::string absolute = ExpandFileName(textFile);
  std::string folder = ExtractFilePath(absolute);
  std::string prefix = BaseNameWithoutExt(ExtractFileName(absolute)) + "_";
  std::vector<std::string> pictures;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() < prefix.size() + 4 || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - 4, 4, ".png") != 0)
      continue;
    std::string path = folder + name;
    if (!FileExists(path)) continue;
    if (since > 0 && FileDateTime(path) < since - 2.0 / 86400) continue;
    pictures.push_back(path);
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

bool WritePdf(const std::string& pdfFile, const std::string& title,
              const std::vector<std::string>& lines, const std::vector<std::string>& pictures,
              std::string& error, std::vector<TTaviPdfItem>* layout) {
  if (layout) layout->clear();
  TTaviPdfWriter writer(title, layout);
  return writer.Write(lines, pictures, pdfFile, error);
}

bool SaveProtocol(const std::string& file, const std::string& title,
                  const TTaviProtocolSaveStep& saveStep, std::string& success, std::string& error) {
  success.clear();
  error.clear();
  std::string pdf = ChangeFileExt(file, ".pdf");
  std::string txt = ChangeFileExt(file, ".txt");
  double started = NowLocal();
  if (!saveStep(txt, error)) return false;
  std::vector<std::string> lines;
  try {
    LoadTextUtf8(txt, lines);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!WritePdf(pdf, title, lines, ListProtocolPictures(txt, started), error)) return false;
  success = txt + " + " + ExtractFileName(pdf) + " (+ pictures)";
  return true;
}
