/*
 * Turns a laid-out protocol into a PDF with libharu, and saves a protocol as text, PNG pictures
 * and PDF under one base name. SaveProtocol runs the caller's save step first, reads the text back
 * from disk, gathers the pictures written since it began and passes both to WritePdf, which lays
 * them out and hands the pages to the writer class. The writer draws page by page, and the
 * finished bytes go to disk only when no step has failed. Failures travel upwards as text in the
 * error strings.
 */
#include "results/TaviProtocolPdf.h"

#include <hpdf.h>

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"

namespace {

// 72 points to the inch of 25.4 mm: the 297 mm of an A4 page become about 841.9 points.
constexpr double kPointsPerMm = 72 / 25.4;

// A picture as an 8-bit RGB PNG in memory (libharu garbles 16-bit PNGs).
bool PngOfPicture(const QImage& image, QByteArray& png) {
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  return image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG");
}

HPDF_REAL Points(double mm) { return static_cast<HPDF_REAL>(mm * kPointsPerMm); }
// From the top-left millimetres of the layout to PDF's bottom-left points.
HPDF_REAL PointsFromBottom(double mm) { return Points(kProtocolPageHeightMm - mm); }

// One document being written; libharu reports its errors through a handler,
// which keeps the first one.
class TTaviPdfWriter {
 public:
  explicit TTaviPdfWriter(const TTaviProtocolLayout& layout) : layout_(layout) {
    // libharu keeps this address for its error handler. The result may be null, which Write
    // reports.
    doc_ = HPDF_New(&TTaviPdfWriter::OnError, this);
  }
  ~TTaviPdfWriter() {
    if (doc_) HPDF_Free(doc_);
  }
  // A copy would free the same document twice, and the handler would still point at the first
  // object.
  TTaviPdfWriter(const TTaviPdfWriter&) = delete;
  TTaviPdfWriter& operator=(const TTaviPdfWriter&) = delete;

  bool Write(const std::string& file, std::string& error);

 private:
  // The handler returns, so libharu carries on and the calls after a failure may report errors of
  // their own; the first one names the cause.
  static void OnError(HPDF_STATUS status, HPDF_STATUS detail, void* self) {
    auto* w = static_cast<TTaviPdfWriter*>(self);
    if (w->error_.empty())
      w->error_ = Format("PDF writer error 0x%04X (detail %u)", static_cast<unsigned>(status),
                         static_cast<unsigned>(detail));
  }
  bool Failed() const { return !error_.empty(); }
  void Begin();
  void Text(HPDF_Page page, const TTaviProtocolItem& item);
  void Picture(HPDF_Page page, const TTaviProtocolItem& item);
  void Save(const std::string& file);

  // Held by reference: the layout must outlive the writer.
  const TTaviProtocolLayout& layout_;
  HPDF_Doc doc_ = nullptr;
  // Empty means that nothing has failed; Failed tests just this, so every message set here also
  // stops the drawing.
  std::string error_;
};

void TTaviPdfWriter::Begin() {
  HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, WinAnsiBytes(layout_.Title).c_str());
  HPDF_SetInfoAttr(doc_, HPDF_INFO_PRODUCER, "TaviAnalyser");
  TTaviDateParts t = DecodeDateTime(layout_.Time);
  // The blank stands for an unstated offset from UTC, as the layout's time is local and carries no
  // zone.
  HPDF_Date date = {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, ' ', 0, 0};
  HPDF_SetInfoDateAttr(doc_, HPDF_INFO_CREATION_DATE, date);
}

void TTaviPdfWriter::Text(HPDF_Page page, const TTaviProtocolItem& item) {
  // The encoding must be the one that WinAnsiBytes produces, or characters above 126 would print
  // as others.
  HPDF_Font font = HPDF_GetFont(doc_, item.Font.c_str(), "WinAnsiEncoding");
  if (!font || Failed()) return;
  const TTaviColour c = item.Colour;
  // The colour holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; libharu wants each
  // from 0 to 1, so a grey of 96 becomes about 0.376.
  HPDF_Page_SetRGBFill(page, ((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f,
                       (c & 255) / 255.f);
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(item.Size));
  HPDF_Page_TextOut(page, Points(item.X), PointsFromBottom(item.Y),
                    WinAnsiBytes(item.Text).c_str());
  HPDF_Page_EndText(page);
}

void TTaviPdfWriter::Picture(HPDF_Page page, const TTaviProtocolItem& item) {
  QByteArray png;
  if (!PngOfPicture(layout_.Pictures[item.Picture], png)) {
    error_ = "cannot encode the picture " + item.Text;
    return;
  }
  HPDF_Image image =
      HPDF_LoadPngImageFromMem(doc_, reinterpret_cast<const HPDF_BYTE*>(png.constData()),
                               static_cast<HPDF_UINT>(png.size()));
  if (!image || Failed()) return;
  // PDF places an image by its bottom-left corner, hence Y + Height: a picture at 22 mm that is
  // 119.5 mm high ends at 141.5 mm, which is 155.5 mm or about 440.8 points from the bottom.
  HPDF_Page_DrawImage(page, image, Points(item.X), PointsFromBottom(item.Y + item.Height),
                      Points(item.Width), Points(item.Height));
}

// The document is made in memory and written as any protocol file, so a
// failure gives the system's reason, not libharu's code.
void TTaviPdfWriter::Save(const std::string& file) {
  std::string absolute = ExpandFileName(file);
  if (!ForceDirectories(ExtractFileDir(absolute))) {
    error_ = "cannot create the folder " + ExtractFileDir(absolute);
    return;
  }
  std::string bytes;
  if (HPDF_SaveToStream(doc_) == HPDF_OK && !Failed()) {
    bytes.assign(HPDF_GetStreamSize(doc_), '\0');
    // Goes in as the room in the buffer and comes back as the count read; a short read empties the
    // buffer, so that the check below fails.
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ResetStream(doc_);
    HPDF_ReadFromStream(doc_, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    // Reading up to the stream's very end may count as an error.
    if (size == bytes.size())
      error_.clear();
    else
      bytes.clear();
  }
  // Covers the cases that left no message too, such as a short read, so a failure never returns an
  // empty error.
  if (Failed() || bytes.empty()) {
    if (error_.empty()) error_ = "cannot make the PDF document";
    return;
  }
  (void)WriteFileThroughTemp(absolute, bytes, error_);  // error_ says why
}

bool TTaviPdfWriter::Write(const std::string& file, std::string& error) {
  if (!doc_) {
    error = "cannot start a PDF document";
    return false;
  }
  Begin();
  // One iterator runs through all pages, so the items must be sorted by page: one that belongs to
  // an earlier page would hold up all that follow it.
  auto item = layout_.Items.begin();
  for (int number = 1; number <= layout_.Pages && !Failed(); ++number) {
    HPDF_Page page = HPDF_AddPage(doc_);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    for (; item != layout_.Items.end() && item->Page == number && !Failed(); ++item) {
      if (item->Kind == TTaviProtocolItem::kText)
        Text(page, *item);
      else
        Picture(page, *item);
    }
  }
  // After a failed drawing step nothing is written, and a PDF already at that place stays as it
  // was.
  if (!Failed()) Save(file);
  error = error_;
  return error.empty();
}

// The picture files as the layout takes them: a missing one is left out,
// one that is no PNG is an error.
bool ReadPictures(const std::vector<std::string>& files,
                  std::vector<TTaviProtocolPicture>& pictures, std::string& error) {
  for (const std::string& file : files) {
    if (!FileExists(file)) continue;
    QImageReader reader(QtText(file), "PNG");
    QImage image = reader.read();
    if (image.isNull()) {
      error = "cannot read the picture " + file + " (" + StdText(reader.errorString()) + ")";
      return false;
    }
    pictures.push_back({file, std::move(image)});
  }
  return true;
}

}  // namespace

std::vector<std::string> ListProtocolPictures(const std::string& textFile, double since) {
  std::string absolute = ExpandFileName(textFile);
  std::string folder = ExtractFilePath(absolute);
  // For "summary.txt" the prefix is "summary_".
  std::string prefix = BaseNameWithoutExt(ExtractFileName(absolute)) + "_";
  std::vector<std::string> pictures;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // The length test comes first: it keeps the prefix and the ending from overlapping and the
    // position of the last comparison valid.
    if (name.size() < prefix.size() + 4 || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - 4, 4, ".png") != 0)
      continue;
    std::string path = folder + name;
    if (!FileExists(path)) continue;
    // Date-times count in days, so 2.0 / 86400 is two seconds, room for file systems with coarse
    // time stamps.
    if (since > 0 && FileDateTime(path) < since - 2.0 / 86400) continue;
    pictures.push_back(path);
  }
  // Directory order is unspecified. Names sort as text, so "_10" comes before "_2".
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

bool WriteProtocolPdf(const std::string& pdfFile, const TTaviProtocolLayout& layout,
                      std::string& error) {
  TTaviPdfWriter writer(layout);
  return writer.Write(pdfFile, error);
}

bool WritePdf(const std::string& pdfFile, const std::string& title,
              const std::vector<std::string>& lines, const std::vector<std::string>& pictures,
              std::string& error, TTaviProtocolLayout* layout) {
  error.clear();
  std::vector<TTaviProtocolPicture> read;
  // The pictures are read before the PDF is touched, so an unreadable one leaves an existing file
  // alone.
  if (!ReadPictures(pictures, read, error)) return false;
  TTaviProtocolLayout pages = LayOutProtocol(title, lines, read, NowLocal());
  bool ok = WriteProtocolPdf(pdfFile, pages, error);
  // Moved only after the writing, which refers to the pages; the caller receives them even when
  // the writing failed.
  if (layout) *layout = std::move(pages);
  return ok;
}

std::string ProtocolBaseName(const std::string& file) {
  std::string ext = ExtractFileExt(file);
  // Both endings have four characters with the dot: "Report.TXT" gives "Report".
  return SameText(ext, ".txt") || SameText(ext, ".pdf") ? file.substr(0, file.size() - 4) : file;
}

std::vector<std::string> ProtocolFiles(const std::string& file,
                                       const std::vector<QImage>& pictures) {
  const std::string base = ProtocolBaseName(file);
  std::vector<std::string> files = {base + ".txt"};
  // A null picture keeps its number: with the second of three null, the files end in _1 and _3.
  // WriteTextAndPictures must number them alike.
  for (size_t i = 0; i < pictures.size(); ++i)
    if (!pictures[i].isNull()) files.push_back(base + "_" + std::to_string(i + 1) + ".png");
  files.push_back(base + ".pdf");
  return files;
}

bool WriteTextAndPictures(const std::string& textFile, const std::vector<std::string>& lines,
                          const std::vector<QImage>& pictures, std::string& error) {
  error.clear();
  std::string dir = ExtractFileDir(ExpandFileName(textFile));
  if (!dir.empty() && !ForceDirectories(dir)) {
    error = "cannot create the folder " + dir;
    return false;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // The text goes first; when a later picture fails, the files already written stay.
  if (!WriteFileThroughTemp(textFile, text, error)) return false;
  std::string base = ChangeFileExt(textFile, "");
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].isNull()) continue;
    std::string png = base + "_" + std::to_string(i + 1) + ".png";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pictures[i].save(&buffer, "PNG")) {
      error = "cannot encode the picture " + png;
      return false;
    }
    if (!WriteFileThroughTemp(png, std::string_view(bytes.constData(), bytes.size()), error))
      return false;
  }
  return true;
}

bool SaveProtocol(const std::string& file, const std::string& title,
                  const TTaviProtocolSaveStep& saveStep, std::string& success, std::string& error) {
  success.clear();
  error.clear();
  const std::string base = ProtocolBaseName(file), pdf = base + ".pdf", txt = base + ".txt";
  // Taken before the save step, so that pictures left from an older save under the same name stay
  // out of the PDF.
  double started = NowLocal();
  if (!saveStep(txt, error)) return false;
  std::vector<std::string> lines;
  try {
    // Reading the file back makes the PDF show what was really saved; an exception becomes an
    // ordinary error here.
    LoadTextUtf8(txt, lines);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!WritePdf(pdf, title, lines, ListProtocolPictures(txt, started), error)) return false;
  success = txt + " + " + ExtractFileName(pdf) + " (+ pictures)";
  return true;
}
