// The PDF protocol: its text conversion, line cutting, page geometry, the
// choice of pictures of one save, and the document as PDF tools read it.

#include <sys/resource.h>

#include <QImage>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "TaviGuiTestApp.h"
#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviProtocolPdf.h"
#include "results/TaviResultPictures.h"

namespace {

// Writes a picture of one colour, as only its name and size matter to the callers. A failed save
// is recorded as a test failure, but the path is returned all the same.
std::string Png(const TTempDir& dir, const std::string& name, int w, int h) {
  EnsureGuiApplication();
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(qRgb(40, 90, 200));
  std::string path = dir / name;
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  return path;
}

// Keeps the order of the layout, and an empty font matches every font. The callers use the font to
// tell the parts of a page apart: Courier is the protocol text, Helvetica-Bold the title and
// captions, Helvetica the footers.
std::vector<TTaviProtocolItem> ItemsOf(const TTaviProtocolLayout& layout,
                                       TTaviProtocolItem::TKind kind,
                                       const std::string& font = "") {
  std::vector<TTaviProtocolItem> out;
  for (const TTaviProtocolItem& i : layout.Items)
    if (i.Kind == kind && (font.empty() || i.Font == font)) out.push_back(i);
  return out;
}

// Looks only where ToolOutput starts the tools from, so a copy elsewhere on the PATH does not
// count.
bool HaveTool(const std::string& name) { return FileExists("/usr/bin/" + name); }

// Output of a PDF tool, with its error output.
std::string ToolOutput(const std::string& tool, const std::vector<std::string>& args, int& code) {
  // After -c and the script, sh takes the next argument as $0 and the rest as "$@". The tool and
  // its arguments thus reach the shell as separate words, and blanks or special signs in a path
  // need no quoting. The redirection puts error messages into the same text, where a failed check
  // can print them.
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", "/usr/bin/" + tool};
  shell.insert(shell.end(), args.begin(), args.end());
  std::string out;
  code = RunProgram("/bin/sh", shell, &out);
  return out;
}

void SetFileAge(const std::string& path, int seconds) {
  namespace fs = std::filesystem;
  // The time must come from the file system's own clock, because last_write_time takes time points
  // of that clock.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// The process's file size limit makes a write past it fail, as a full disk
// does, with a reason of the system ("File too large").
class TFileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered: by default SIGXFSZ ends the process, while
  // ignored it lets the write return EFBIG. Only the soft limit changes, so the destructor may
  // raise it again without special rights.
  explicit TFileSizeLimit(rlim_t bytes) {
    ignored_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Undoes the steps in reverse order, so that the signal's former handling returns only when the
  // limit is lifted.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, ignored_);
  }
  // A copy would put the old limit back at its own end, while the original still counts on the low
  // one.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*ignored_)(int) = SIG_DFL;
};

// Random pixels hardly compress, so the PNG stays near its raw size: 300 x 300 pixels of 3 bytes
// are about 270000 bytes. The fixed seed gives the same picture on each run.
QImage Noise(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
  return image;
}

}  // namespace

// Input and result are both UTF-8 here; WinAnsiBytes makes the single bytes of the PDF. A
// character that WinAnsi has must not reach the replacement table, so the degree sign stays itself
// while the Greek mu becomes the micro sign.
TEST(ProtocolPdf, ToPdfTextKeepsWhatWinAnsiHasAndOnlyThenUsesTheTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain ASCII ~ {}", "plain ASCII ~ {}"},
      // What a tester writes prints as itself.
      {"Spiegel \u00D8300 f/4 \u2013 \u00FC", "Spiegel \u00D8300 f/4 \u2013 \u00FC"},
      {"\u20AC100", "\u20AC100"},
      {"20 \u00B0C \u00B1 0.5 \u00B5m m\u00B2 cm\u00B3 2\u00D73 Stra\u00DFe",
       "20 \u00B0C \u00B1 0.5 \u00B5m m\u00B2 cm\u00B3 2\u00D73 Stra\u00DFe"},
      {"\u201Cgut\u201D \u2018x\u2019 a\u2014b\u2026 \u0160\u017E\u0152\u2122",
       "\u201Cgut\u201D \u2018x\u2019 a\u2014b\u2026 \u0160\u017E\u0152\u2122"},
      // The table for what WinAnsi lacks.
      {"3 \u03BCm", "3 \u00B5m"},
      {"\u010C\u010D\u010E\u010F\u011A\u011B\u0147\u0148\u0158\u0159\u0164\u0165\u016E\u016F",
       "CcDdEeNnRrTtUu"},
      {"\u0394\u03B4 \u03BB \u03C0 \u03C3 \u03C6", "Deltadelta lambda pi sigma phi"},
      {"a\u2212b \u2248 1 \u2264 2 \u2265 0", "a-b ~ 1 <= 2 >= 0"},
      {"a\tb", "a    b"},
      // A combining accent joins its letter.
      {"e\u0301t\u00E9", "\u00E9t\u00E9"},
      // Anything else is one "?" per character.
      {"line\r\nbreak \x7f \u0085", "line??break ? ?"},
      {"\u041A\u0438\u0440 \u4E2D\u6587 \U0001F600", "??? ?? ?"},
      {"bad \xC3 byte", "bad ? byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPdfText(c.in), c.out) << c.in;
  // Every Latin-1 letter and sign stays itself.
  for (char32_t c = 0xA0; c <= 0xFF; ++c) {
    // From 0xA0 to 0xFF a character has the same number in Unicode and in WinAnsi. U+00D8, for
    // example, is the two bytes C3 98 in UTF-8 and must become the one byte D8.
    std::string one = QString::fromUcs4(&c, 1).toStdString();
    EXPECT_EQ(ToPdfText(one), one) << static_cast<unsigned>(c);
    EXPECT_EQ(WinAnsiBytes(one), std::string(1, static_cast<char>(c)));
  }
  // These signs lie outside Latin-1 and have their own places in WinAnsi between 0x80 and 0x9F, so
  // their code points cannot simply be cut to a byte. What WinAnsi lacks becomes "?" here as well.
  EXPECT_EQ(WinAnsiBytes("\u00D8\u20AC\u2013\u201C\u201D \u041A"), "\xD8\x80\x96\x93\x94 ?");
}

TEST(ProtocolPdf, LinesAreCutAt106WithTwoSpaceContinuations) {
  std::string line;
  for (int i = 0; i < 250; ++i) line += static_cast<char>('a' + i % 26);
  // The blanks, tab and carriage return at the end are dropped before the line is cut. The 250
  // letters split into 106, 104 and 40, as each continuation gives two of its 106 places to the
  // indent; the last piece is thus 42 long.
  std::vector<std::string> pieces = PdfLinePieces(line + "  \t\r");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], line.substr(0, 106));
  EXPECT_EQ(pieces[1], "  " + line.substr(106, 104));
  EXPECT_EQ(pieces[2], "  " + line.substr(210));
  EXPECT_EQ(pieces[2].size(), 42u);
  // A blank line still gives one empty piece, so it keeps its height on the page.
  EXPECT_EQ(PdfLinePieces("   "), std::vector<std::string>{""});
  EXPECT_EQ(PdfLinePieces(std::string(106, 'x')).size(), 1u);
  EXPECT_EQ(PdfLinePieces(std::string(107, 'x')).back(), "  x");
}

TEST(ProtocolPdf, LinesBreakBetweenWordsUnderTheValue) {
  // The widths of the labels: "Map:" and its padding take 14 characters, and the leading "A  " of
  // a comparison adds three. Continuations start below the value and not below the label.
  const std::string v14(14, ' '), v17(17, ' ');
  struct Case {
    std::string line;
    std::vector<std::string> pieces;
  } cases[] = {
      {"Map:          RMS 20.1 nm, PV 100.7 nm, Strehl (PSF) 0.961, lambda 632.8 nm (map without "
       "the outermost 1.5 px)",
       {"Map:          RMS 20.1 nm, PV 100.7 nm, Strehl (PSF) 0.961, lambda 632.8 nm (map without "
        "the outermost 1.5",
        v14 + "px)"}},
      {"A  Optics:       Newton 300, D 300.0 mm, f 1200.0 mm, ROC 2400.0 mm, conic -1.000, "
       "obstruction 20.0 %, 632.8 nm, autocollimation",
       {"A  Optics:       Newton 300, D 300.0 mm, f 1200.0 mm, ROC 2400.0 mm, conic -1.000, "
        "obstruction 20.0 %,",
        v17 + "632.8 nm, autocollimation"}},
      // No label: two spaces in; the blank right at the limit is a break.
      {std::string(105, 'w') + " next", {std::string(105, 'w'), "  next"}},
      {std::string(106, 'w') + " next", {std::string(106, 'w'), "  next"}},
      // A word longer than a line is cut, and goes on under the value.
      {"Folder:       /" + std::string(150, 'd'),
       {"Folder:       /" + std::string(91, 'd'), v14 + std::string(59, 'd')}},
      // The limit counts characters, not bytes.
      {"Job:          " + std::string(45, 'x') + " \u00D8\u00D8\u00D8\u00D8\u00D8 " +
           std::string(40, 'y'),
       {"Job:          " + std::string(45, 'x') + " \u00D8\u00D8\u00D8\u00D8\u00D8 " +
        std::string(40, 'y')}},
  };
  // In the folder row 15 characters stand before the long word, so 91 of its 150 letters fit into
  // 106 and 59 go on below. The padding after the label is not used as a break, which would leave
  // the label alone on its line. The last row has exactly 106 characters but 111 bytes and must
  // stay in one piece.
  for (const Case& c : cases) EXPECT_EQ(PdfLinePieces(c.line), c.pieces) << c.line;

  // The Zernike table's header (174 characters) breaks at a blank.
  const std::string header =
      "ZERNIKE MODES of the map [nm RMS] (ANSI order and signs: angle counter-clockwise from +x, "
      "y up; circle polynomials, unit RMS; piston / tilt / defocus depend on the alignment)";
  std::vector<std::string> pieces = PdfLinePieces(header);
  ASSERT_EQ(pieces.size(), 2u);
  // The blank at the break is dropped and the continuation gets two blanks, so joining the pieces
  // with one blank must give the header back. The colon in "signs: angle" does not count as a
  // label, or the indent would be deeper.
  EXPECT_EQ(pieces[0] + " " + pieces[1].substr(2), header);
  EXPECT_LE(pieces[0].size(), 106u);
  EXPECT_EQ(pieces[0].substr(pieces[0].size() - 10), "up; circle");
  EXPECT_EQ(pieces[1].substr(0, 14), "  polynomials,");
}

// Checks the positions in the layout that WritePdf hands back, without reading the PDF. Lengths
// are in millimetres, and Y grows down the page.
TEST(ProtocolPdf, PageGeometry) {
  TTempDir dir;
  std::vector<std::string> pictures = {Png(dir, "p_1.png", 300, 300), Png(dir, "p_2.png", 400, 100),
                                       Png(dir, "p_thin.png", 50, 1), dir / "p_missing.png",
                                       Png(dir, "p_3.png", 100, 400)};
  std::vector<std::string> lines = {"first", "", "third"};
  TTaviProtocolLayout layout;
  std::string error;
  // The folder "out" does not exist yet, so WritePdf has to create it. The temporary file must be
  // gone after a success.
  ASSERT_TRUE(WritePdf(dir / "out/p.pdf", "Tit\u00B0le", lines, pictures, error, &layout)) << error;
  EXPECT_TRUE(FileExists(dir / "out/p.pdf"));
  EXPECT_FALSE(FileExists(dir / "out/p.pdf.tmp"));

  auto title = ItemsOf(layout, TTaviProtocolItem::kText, "Helvetica-Bold");
  ASSERT_GE(title.size(), 1u);
  EXPECT_EQ(title[0].Text, "Tit\u00B0le");
  EXPECT_DOUBLE_EQ(title[0].Y, 21);
  EXPECT_EQ(title[0].Size, 14);
  // The empty line moves the text down without writing anything.
  auto text = ItemsOf(layout, TTaviProtocolItem::kText, "Courier");
  ASSERT_EQ(text.size(), 2u);
  EXPECT_NEAR(text[0].Y, 30.55, 1e-9);
  // The third line stands two steps of 3.55 mm below the first, because the empty one between them
  // takes its step too.
  EXPECT_NEAR(text[1].Y, 30.55 + 2 * 3.55, 1e-9);
  EXPECT_EQ(text[0].X, 15);

  // Pictures 1 and 2 share the second page, the third has a page of its own;
  // the one a pixel high and the missing one are left out.
  auto placed = ItemsOf(layout, TTaviProtocolItem::kPicture);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].Page, 2);
  EXPECT_EQ(placed[1].Page, 2);
  EXPECT_EQ(placed[2].Page, 3);
  // Square: 119.5 mm wide and high, centred between 15 and 195 mm.
  EXPECT_NEAR(placed[0].Width, 119.5, 1e-9);
  EXPECT_NEAR(placed[0].Height, 119.5, 1e-9);
  // The middle between the margins is 105 mm, and half the width is 59.75 mm, which puts the left
  // edge at 45.25 mm.
  EXPECT_NEAR(placed[0].X, 45.25, 1e-9);
  EXPECT_NEAR(placed[0].Y, 22, 1e-9);
  // Wide: the full 180 mm, in the second slot.
  EXPECT_NEAR(placed[1].Width, 180, 1e-9);
  // The width is the limit for this shape: 180 mm x 100 / 400 gives a height of 45 mm.
  EXPECT_NEAR(placed[1].Height, 45, 1e-9);
  EXPECT_NEAR(placed[1].X, 15, 1e-9);
  // The second slot begins 129.5 mm below the first. Its caption is therefore at 148.5 mm and its
  // picture at 151.5 mm.
  EXPECT_NEAR(placed[1].Y, 19 + 129.5 + 3, 1e-9);
  // Here the height is the limit: 119.5 mm high at 100 x 400 pixels is 29.875 mm wide.
  EXPECT_NEAR(placed[2].Width, 119.5 / 4, 1e-9);
  // Captions: the part after the last "_", 3 mm above the picture.
  auto captions = ItemsOf(layout, TTaviProtocolItem::kText, "Helvetica-Bold");
  // The title has the same font as the captions and comes first, so the captions start at index 1.
  ASSERT_EQ(captions.size(), 4u);
  EXPECT_EQ(captions[1].Text, "1");
  EXPECT_EQ(captions[2].Text, "2");
  EXPECT_EQ(captions[3].Text, "3");
  EXPECT_NEAR(captions[2].Y, 19 + 129.5, 1e-9);
  EXPECT_EQ(captions[2].Size, 9);
  // One footer per page.
  auto footers = ItemsOf(layout, TTaviProtocolItem::kText, "Helvetica");
  ASSERT_EQ(footers.size(), 3u);
  // The length counts bytes, and the degree sign takes two of them. The comparison ends before the
  // part that follows the page number.
  EXPECT_EQ(footers[2].Text.substr(0, 22), "Tit\u00B0le  -  page 3  - ");
  EXPECT_EQ(footers[2].Y, 289);
}

TEST(ProtocolPdf, LongTextFlowsOntoNewPages) {
  TTempDir dir;
  std::vector<std::string> lines(100, "line");
  TTaviProtocolLayout layout;
  std::string error;
  ASSERT_TRUE(WritePdf(dir / "long.pdf", "T", lines, {}, error, &layout)) << error;
  auto text = ItemsOf(layout, TTaviProtocolItem::kText, "Courier");
  ASSERT_EQ(text.size(), 100u);
  // Page 1 holds the lines from 30.55 while y + 3.55 <= 278: 70 lines.
  int onFirst = 0;
  for (const auto& t : text) {
    EXPECT_LE(t.Y, 278 + 1e-9);
    onFirst += t.Page == 1;
  }
  // The 70th line stands at 30.55 + 69 x 3.55 = 275.5 mm. The next would be at 279.05 mm, past the
  // limit of 278.
  EXPECT_EQ(onFirst, 70);
  EXPECT_EQ(text[70].Page, 2);
  // Without a title above it, the text of a further page starts higher than on page 1.
  EXPECT_NEAR(text[70].Y, 15 + 3.55, 1e-9);
}

TEST(ProtocolPdf, FailuresCarryTheirText) {
  TTempDir dir;
  std::string error;
  // A file that is there but cannot be read as a picture makes the whole PDF fail. A missing file
  // is only left out, as PageGeometry shows.
  std::string fake = dir.Write("fake_1.png", "not a png");
  EXPECT_FALSE(WritePdf(dir / "a.pdf", "T", {"x"}, {fake}, error));
  EXPECT_NE(error.find("cannot read the picture " + fake), std::string::npos) << error;
  EXPECT_FALSE(FileExists(dir / "a.pdf"));
  // A plain file in the place of the folder blocks its creation for any user, whereas missing
  // write permission would not stop root.
  dir.Write("blocker", "a file where a folder should be");
  EXPECT_FALSE(WritePdf(dir / "blocker/a.pdf", "T", {"x"}, {}, error));
  EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

TEST(ProtocolPdf, WriteFailuresGiveTheSystemsReason) {
  EnsureGuiApplication();
  TTempDir dir;
  const QImage noise = Noise(300, 300);  // far more than the limit as PNG
  // The layout is made before the limit applies, so the failure below comes from writing the PDF
  // alone.
  TTaviProtocolLayout layout = LayOutProtocol("T", {"x"}, std::vector<QImage>{noise}, NowLocal());
  // The new PDF goes to p.pdf.tmp first, so after a failed write the older one must still be there
  // unchanged.
  dir.Write("p.pdf", "the older PDF");
  // The expected reason is taken from the system, as its wording can differ between platforms.
  const std::string tooLarge = std::strerror(EFBIG);
  std::string error;
  {
    // 16384 bytes leave room for the short text file but not for the noise picture. The block ends
    // the limit before the checks that follow.
    TFileSizeLimit limit(16384);
    EXPECT_FALSE(WriteProtocolPdf(dir / "p.pdf", layout, error));
    EXPECT_EQ(error, "cannot write " + dir / "p.pdf.tmp" + ": " + tooLarge);
    // The text is written before the pictures, so q.txt is complete although the call fails at its
    // first picture.
    EXPECT_FALSE(WriteTextAndPictures(dir / "q.txt", {"a line"}, {noise}, error));
    EXPECT_EQ(error, "cannot write " + dir / "q_1.png.tmp" + ": " + tooLarge);
  }
  EXPECT_EQ(ReadAll(dir / "p.pdf"), "the older PDF");
  EXPECT_EQ(ReadAll(dir / "q.txt"), "a line\n");
  // A failed write leaves neither its temporary file nor a picture under the final name.
  for (const char* left : {"p.pdf.tmp", "q_1.png", "q_1.png.tmp"})
    EXPECT_FALSE(PathExists(dir / left)) << left;
}

TEST(ProtocolPdf, PicturesOfThisSaveOnly) {
  TTempDir dir;
  std::string old3 = Png(dir, "report_3.png", 10, 10);
  // The age alone keeps this picture out: its name fits, but it was written a minute before the
  // save began.
  SetFileAge(old3, 60);
  Png(dir, "report_1.png", 10, 10);
  Png(dir, "report_2.png", 10, 10);
  Png(dir, "other_1.png", 10, 10);
  dir.Write("report_x.txt", "x");
  // A folder whose name fits the pattern must not be taken for a picture.
  std::filesystem::create_directory(dir / "report_dir.png");
  double now = NowLocal();
  EXPECT_EQ(ListProtocolPictures(dir / "report.txt", now),
            (std::vector<std::string>{dir / "report_1.png", dir / "report_2.png"}));
  // A start time of 0 lets the old picture in as well. The other prefix, the text file and the
  // folder stay out whatever the time.
  EXPECT_EQ(ListProtocolPictures(dir / "report.txt", 0).size(), 3u);
  // Within the 2 s of grace.
  SetFileAge(old3, 1);
  EXPECT_EQ(ListProtocolPictures(dir / "report.txt", now).size(), 3u);
}

TEST(ProtocolPdf, SaveProtocolWritesThePdfOfWhatWasSaved) {
  TTempDir dir;
  std::string old3 = Png(dir, "report_3.png", 20, 20);
  SetFileAge(old3, 60);
  // Plays the part of the caller's own save: it writes the text and two new pictures, and
  // SaveProtocol then builds the PDF from what it finds on disk. The older report_3.png lies
  // beside them and must not get in.
  auto step = [&](const std::string& txt, std::string& error) {
    Png(dir, "report_1.png", 20, 20);
    Png(dir, "report_2.png", 20, 20);
    return WriteFileThroughTemp(txt, "saved line\n", error);
  };
  std::string success, error;
  ASSERT_TRUE(SaveProtocol(dir / "report.txt", "Title", step, success, error)) << error;
  // The message gives the full path of the text file but only the name of the PDF next to it.
  EXPECT_EQ(success, dir / "report.txt + report.pdf (+ pictures)");
  ASSERT_TRUE(FileExists(dir / "report.pdf"));
  // Without the tools the case still checks the message and that the PDF exists, but not its
  // contents.
  if (HaveTool("pdftotext") && HaveTool("pdfimages")) {
    int code;
    std::string text = ToolOutput("pdftotext", {dir / "report.pdf", "-"}, code);
    EXPECT_NE(text.find("saved line"), std::string::npos) << text;
    std::string images = ToolOutput("pdfimages", {"-list", dir / "report.pdf"}, code);
    // A fifth row would mean that the older picture was taken in too.
    EXPECT_EQ(SplitLines(images).size(), 2u + 2u) << images;  // header + 2 pictures
  }
  // When the step fails, its error text is passed on unchanged and no PDF is made.
  auto failing = [](const std::string&, std::string& error) {
    error = "disk full";
    return false;
  };
  EXPECT_FALSE(SaveProtocol(dir / "b.txt", "T", failing, success, error));
  EXPECT_EQ(error, "disk full");
  EXPECT_FALSE(FileExists(dir / "b.pdf"));
}

TEST(ProtocolPdf, PdfToolsReadTheDocument) {
  if (!HaveTool("qpdf") || !HaveTool("pdffonts") || !HaveTool("pdftotext"))
    GTEST_SKIP() << "PDF tools missing";
  TTempDir dir;
  std::string long250(250, 'w');
  const std::string signs = "20 \u00B0C \u00B1 0.1 \u00B5m m\u00B2 \u201Cgut\u201D";
  // One line for each thing the tools must find again: plain text, an empty line, letters of
  // WinAnsi, signs, letters that WinAnsi lacks, and a line that has to be cut.
  std::vector<std::string> lines = {"TAVI ANALYSER - RESULT",
                                    "",
                                    "Job:          Spiegel \u00D8300 f/4 \u2013 \u00FC \u20AC100",
                                    signs,
                                    "Folder:       /data/\u041A\u0438\u0440/\u4E2D",
                                    long250};
  std::string error;
  ASSERT_TRUE(WritePdf(dir / "t.pdf", "TaviAnalyser summary protocol", lines,
                       {Png(dir, "t_1.png", 220, 250)}, error))
      << error;
  int code;
  std::string check = ToolOutput("qpdf", {"--check", dir / "t.pdf"}, code);
  // qpdf also ends with a code other than 0 for mere warnings, so this asks for a file without
  // complaints.
  EXPECT_EQ(code, 0) << check;
  std::string fonts = ToolOutput("pdffonts", {dir / "t.pdf"}, code);
  for (const char* font : {"Courier", "Helvetica", "Helvetica-Bold"}) {
    bool found = false;
    for (const std::string& row : SplitLines(fonts)) {
      // The row is split at blanks, so the type "Type 1" fills two columns. This puts the encoding
      // at index 3 and the embedding flag at index 4.
      std::vector<std::string> cols;
      for (const std::string& c : SplitText(row, ' '))
        if (!c.empty()) cols.push_back(c);
      // The whole name is compared, so the row of Helvetica-Bold does not pass for Helvetica.
      if (cols.size() >= 4 && cols[0] == font) {
        found = true;
        EXPECT_EQ(cols[1], "Type");
        EXPECT_EQ(cols[2], "1");
        EXPECT_EQ(cols[3], "WinAnsi") << row;
        EXPECT_EQ(cols[4], "no") << row;  // not embedded
      }
    }
    EXPECT_TRUE(found) << font << "\n" << fonts;
  }
  // The option -layout keeps the runs of blanks, without which the padded labels searched for
  // below would not match. The "-" sends the text to standard output.
  std::string text = ToolOutput("pdftotext", {"-layout", dir / "t.pdf", "-"}, code);
  size_t title = text.find("TaviAnalyser summary protocol");
  size_t first = text.find("TAVI ANALYSER - RESULT");
  size_t letters = text.find("Job:          Spiegel \u00D8300 f/4 \u2013 \u00FC \u20AC100\n");
  // The line break in the search text proves that the line ends after 106 letters; 250 letters in
  // one run would not match.
  size_t cut = text.find(std::string(106, 'w') + "\n");
  ASSERT_NE(title, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(letters, std::string::npos) << text;
  EXPECT_LT(title, first);
  EXPECT_LT(first, letters);
  EXPECT_NE(text.find(signs + "\n"), std::string::npos) << text;
  EXPECT_NE(cut, std::string::npos) << text;
  EXPECT_NE(text.find("page 1"), std::string::npos) << text;
  // Cyrillic and CJK: one "?" each, and the footnote says why, once.
  EXPECT_NE(text.find("Folder:       /data/???" "/?\n"), std::string::npos) << text;
  size_t note = text.find(kPdfMissingCharacterNote);
  ASSERT_NE(note, std::string::npos) << text;
  EXPECT_GT(note, cut);
  // Searching on from just behind the first hit shows that the note is not repeated.
  EXPECT_EQ(text.find(kPdfMissingCharacterNote, note + 1), std::string::npos) << text;
}

TEST(ProtocolPdf, SixteenBitAndGreyPicturesGoInAsEightBitRgb) {
  if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages missing";
  EnsureGuiApplication();
  TTempDir dir;
  QImage deep(64, 48, QImage::Format_RGBX64);
  deep.fill(QColor(10, 200, 30));
  QImage grey(64, 48, QImage::Format_Grayscale8);
  grey.fill(128);
  ASSERT_TRUE(deep.save(QString::fromStdString(dir / "p_1.png"), "PNG"));
  ASSERT_TRUE(grey.save(QString::fromStdString(dir / "p_2.png"), "PNG"));
  // Makes sure the input is what the case needs: had the PNG been saved with 8 bits per channel,
  // the check on the PDF would prove nothing.
  ASSERT_EQ(QImage(QString::fromStdString(dir / "p_1.png")).depth(), 64);  // really 16 bit
  std::string error;
  ASSERT_TRUE(WritePdf(dir / "p.pdf", "T", {"x"}, {dir / "p_1.png", dir / "p_2.png"}, error))
      << error;
  int code;
  std::vector<std::string> rows =
      SplitLines(ToolOutput("pdfimages", {"-list", dir / "p.pdf"}, code));
  // Two header rows and one row per picture. A separate transparency mask would appear as a
  // further row and fail here.
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 2; i < rows.size(); ++i) {
    std::vector<std::string> cols;
    for (const std::string& c : SplitText(rows[i], ' '))
      if (!c.empty()) cols.push_back(c);
    ASSERT_GE(cols.size(), 8u) << rows[i];
    // In the table of pdfimages index 5 is the colour space and index 7 the bits per component.
    EXPECT_EQ(cols[5], "rgb") << rows[i];
    EXPECT_EQ(cols[7], "8") << rows[i];  // bits per component
  }
}

TEST(ProtocolPdf, PicturesAreDrawnFor150DpiWhereThePageTakesThem) {
  struct Case {
    int w, h;
    double ratio;
  } cases[] = {{220, 250, 3}, {300, 200, 4}, {530, 250, 3}, {40, 40, 18}, {2000, 2000, 1}};
  for (const Case& c : cases) {
    double ratio = ProtocolPictureRatio(c.w, c.h);
    EXPECT_EQ(ratio, c.ratio) << c.w << "x" << c.h;
    double wMm, hMm;
    ProtocolPictureSize(c.w, c.h, wMm, hMm);
    // Pixels drawn across the width, divided by the printed width in inches. A 40 x 40 picture is
    // printed 119.5 mm or 4.70 inches wide, so a ratio of 18 gives about 153 dpi and 17 only about
    // 145.
    auto dpi = [&](double r) { return c.w * r / (wMm / 25.4); };
    EXPECT_GE(dpi(ratio), 150) << c.w << "x" << c.h;
    // The smallest whole ratio that does it (a large picture is never made smaller).
    if (ratio > 1) {
      EXPECT_LT(dpi(ratio - 1), 150) << c.w << "x" << c.h;
    }
  }
}
