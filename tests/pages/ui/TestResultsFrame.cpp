// The results page on the offscreen platform: its controls, the list and
// the selection as a user clicks it, save, printing into a PDF file, the
// layout of the pictures, and the main window's menu reaching the page.

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "../../shell/ui/TaviUiWait.h"
#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "pages/ui/ResultsFrameUnit.h"
#include "results/TaviProtocolLayout.h"
#include "results/TaviProtocolPdf.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// Builds the page alone, without a main window. A test makes its jobs in the data folder first,
// then calls Init and PageActivated, which fills the list; the tests of printing into a file and
// of the menu do without Init.
class ResultsFrame : public ::testing::Test {
 protected:
  // The results are read from the temporary folder, so each test sees only the jobs it made
  // itself.
  ResultsFrame() : settings(dir / "cfg/TaviAnalyser.cfg") { settings.DataDir = dir / "data/"; }

  // Not done in SetUp, so that a test can create its jobs before the page exists. The page gets
  // pointers to settings and io, which are declared before frame and therefore outlive it.
  void Init() {
    TTaviPageContext context;
    context.Settings = &settings;
    context.Io = &io;
    context.Log = [this](const std::string& line) { log.push_back(line); };
    frame = std::make_unique<TResultsFrame>(context);
    // The positions and widths checked in the tests follow from this size.
    frame->resize(992, 505);
    frame->show();
    // The layout and the rows' rectangles are only dependable once the window is exposed; clicks
    // sent earlier could miss.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
  template <typename T>
  T* Find(const char* name) {
    return Control<T>(*frame, name);
  }
  // The dates are given as text, so the order in the list does not depend on how fast the two jobs
  // are made.
  void MakeTwo() {
    older = MakeResultJob(settings.DataDir, "older", "2024-05-01 10:00:00",
                          ResultWftText(32, ZernikeWaves(4)));
    newer = MakeResultJob(settings.DataDir, "newer", "2024-05-02 09:00:00",
                          ResultWftText(32, ZernikeWaves(12)));
  }
  // visualItemRect counts from the viewport, so the click goes there and not to the list. A real
  // click lets the list apply its own rules: a plain one replaces the selection, one with Ctrl
  // adds to it.
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    auto* list = Find<QTreeWidget>("lvResults");
    QRect rect = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
  }
  // The "-" sends the text to standard output, where RunProgram collects it. Callers first check
  // that the tool is installed.
  std::vector<std::string> PdfText(const std::string& pdf) {
    std::string out;
    RunProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}, &out);
    return SplitLines(out);
  }

  // Must stay before settings, whose file name is built from it in the constructor.
  TTempDir dir;
  TTaviSettings settings;
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  std::unique_ptr<TResultsFrame> frame;
  std::string older, newer;
};

}  // namespace

TEST_F(ResultsFrame, ControlsAndTheEmptyDataFolder) {
  Init();
  struct Button {
    const char* name;
    const char* caption;
    const char* hint;
    QRect geometry;
  } buttons[] = {
      {"btResRefresh", "Refresh", "Read the results of the jobs again", {4, 6, 100, 32}},
      {"btResSave",
       "Save protocol...",
       "Save the summary protocol (text) and the pictures (PNG)",
       {108, 6, 120, 32}},
      {"btResPrint",
       "Print...",
       "Print the summary protocol (pictures and text)",
       {232, 6, 94, 32}},
      {"btResSaveMap",
       "Save difference as map...",
       "Save the difference of the two results compared (A - B or B - A) as a new map (.wft) in "
       "DFTFringe's text format, which the viewer and DFTFringe open",
       {4, 44, 224, 32}},
  };
  for (const Button& b : buttons) {
    auto* w = Find<QPushButton>(b.name);
    // Stops the test before a missing button is used through a null pointer.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text(), b.caption);
    EXPECT_EQ(w->toolTip(), b.hint);
    EXPECT_EQ(w->geometry(), b.geometry) << b.name;
  }
  EXPECT_EQ(Find<QWidget>("pnResLeft")->width(), 330);
  // A second row holds the button that saves a difference as a map.
  EXPECT_EQ(Find<QWidget>("pnResButtons")->height(), 130);
  EXPECT_EQ(Find<QWidget>("pnResImages")->height(), 250);
  EXPECT_EQ(Find<QLabel>("lbResList")->text(),
            "Results of the jobs (select one, or two to compare - Ctrl + click):");
  auto* list = Find<QTreeWidget>("lvResults");
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(2), "RMS [nm]");
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(Find<QPlainTextEdit>("mmResText")->font().pixelSize(), 13);
  EXPECT_TRUE(Find<QPlainTextEdit>("mmResText")->isReadOnly());
  // The three pictures share the width of their panel.
  EXPECT_EQ(Find<TTaviPictureBox>("imgRes1")->geometry(), QRect(0, 0, 220, 250));
  // The page's 992 pixels less 330 for the left panel leave 662. Two pictures take 220 each, and
  // the last one gets the remaining 222, so no gap stays at the right.
  EXPECT_EQ(Find<TTaviPictureBox>("imgRes3")->geometry(), QRect(440, 0, 222, 250));

  frame->PageActivated();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(Find<QLabel>("lbResState")->text().toStdString(), "0 result(s) in " + settings.DataDir);
  // An empty list has nothing to select, so there is nothing to save or print.
  EXPECT_FALSE(Find<QPushButton>("btResSave")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btResPrint")->isEnabled());
  EXPECT_FALSE(Find<TTaviPictureBox>("imgRes1")->Picture().isNull());  // "Select a result"
}

TEST_F(ResultsFrame, ClicksMakeTheUpperRowA) {
  MakeTwo();
  Init();
  frame->PageActivated();
  auto* list = Find<QTreeWidget>("lvResults");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "newer");
  EXPECT_EQ(list->topLevelItem(0)->text(3), "2024-05-02 09:00:00");
  ClickRow(1);
  EXPECT_EQ(frame->Logic()->ResultA().JobDir, older);
  // The lower row was A until now. With two rows selected the order in the list decides, not the
  // order of the clicks, so newer becomes A and older B.
  ClickRow(0, Qt::ControlModifier);  // the upper row clicked second
  EXPECT_EQ(frame->Logic()->ShownCount(), 2);
  EXPECT_EQ(frame->Logic()->ResultA().JobDir, newer);
  EXPECT_EQ(frame->Logic()->ResultB().JobDir, older);
  std::string text = Find<QPlainTextEdit>("mmResText")->toPlainText().toStdString();
  // The heading is 41 characters long; the rest of the text is not compared.
  EXPECT_EQ(text.substr(0, 41), "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  EXPECT_TRUE(Find<QPushButton>("btResSave")->isEnabled());

  // Refresh keeps the first selected job.
  Find<QPushButton>("btResRefresh")->click();
  // Of the pair only the upper row, A, stays selected, so the page goes back from the comparison
  // to a single result.
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  EXPECT_FALSE(list->topLevelItem(1)->isSelected());
  EXPECT_EQ(frame->Logic()->ShownCount(), 1);
}

// The narrow list shows every column and its header whole; the RMS in one format.
TEST_F(ResultsFrame, TheListShowsEveryColumnWhole) {
  MakeTwo();
  Init();
  frame->PageActivated();
  auto* list = Find<QTreeWidget>("lvResults");
  QHeaderView* header = list->header();
  const QFontMetrics fm(list->font());
  for (int c = 0; c < list->columnCount(); ++c) {
    // Position plus width is the right edge of the column; beyond the viewport's width the list
    // would have to be scrolled sideways.
    EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c),
              list->viewport()->width())
        << c;
    // Measured in the header's own font, which may differ from that of the rows.
    EXPECT_GE(header->sectionSize(c),
              QFontMetrics(header->font()).horizontalAdvance(list->headerItem()->text(c)))
        << c;
    if (c == 0) continue;  // the job's name may be cut; its hint shows it whole
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(list->topLevelItem(row)->text(c)))
          << c << " " << row;
    }
  }
  EXPECT_EQ(list->topLevelItem(0)->text(2), "12.5");
}

TEST_F(ResultsFrame, SaveWritesTextPicturesAndPdf) {
  MakeTwo();
  Init();
  // No row is clicked afterwards: the page already has a result selected that Save can write.
  frame->PageActivated();
  std::string file = dir / "report.txt";
  io.SaveAnswers.push_back(file);
  Find<QPushButton>("btResSave")->click();
  // The other names come from the chosen one: report.txt without its extension gives report_1.png
  // to report_3.png and report.pdf.
  for (const char* name :
       {"report.txt", "report_1.png", "report_2.png", "report_3.png", "report.pdf"})
    EXPECT_TRUE(FileExists(dir / name)) << name;
  // Drawn anew for the PDF, not taken from the page's picture box.
  QImage png(QString::fromStdString(dir / "report_2.png"));
  // Three times the 220 x 250 of the box on the page, in both directions.
  EXPECT_EQ(png.size(), QSize(660, 750));
  EXPECT_EQ(Find<TTaviPictureBox>("imgRes2")->Picture().size(), QSize(220, 250));
  EXPECT_EQ(SplitLines(ReadAll(file))[0], "TAVI ANALYSER - RESULT");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Results: protocol saved: " + file, 0), 0u) << log.back();
}

TEST_F(ResultsFrame, PrintWithoutPrinterSaysSo) {
  // The message only appears on a machine without printers, so elsewhere the test has nothing to
  // check.
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "a printer is installed";
  MakeTwo();
  Init();
  frame->PageActivated();
  Find<QPushButton>("btResPrint")->click();
  EXPECT_EQ(io.Last().Title, "Print");
  EXPECT_EQ(io.Last().Text, "No printer is installed.");
}

// The print path on a printer whose output is a PDF file: the pages of the
// saved PDF, footer and page numbers included, with its pictures.
TEST_F(ResultsFrame, PrintingIntoAFileGivesThePagesOfTheSavedPdf) {
  QImage picture(660, 750, QImage::Format_RGB32);
  picture.fill(qRgb(40, 90, 200));
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i) {
    files.push_back(dir / ("saved_" + std::to_string(i) + ".png"));
    ASSERT_TRUE(picture.save(QString::fromStdString(files.back()), "PNG"));
  }
  // Chosen for the awkward cases: an empty line, a line of 301 characters, letters beyond ASCII
  // that WinAnsi has, and Cyrillic ones that it lacks.
  std::vector<std::string> lines = {"TAVI ANALYSER - RESULT",
                                    "Date: 2024-05-01 10:00",
                                    "",
                                    "L" + std::string(300, 'x'),
                                    "20 \u00B0C \u00B1 1",
                                    "Job:          Spiegel \u00D8300 f/4 \u2013 \u00FC \u20AC100",
                                    "Folder:       /\u041A\u0438\u0440"};
  // Enough rows to run over several pages, so that footers and page numbers are tested as well.
  for (int i = 0; i < 150; ++i) lines.push_back("row " + std::to_string(i));
  TTaviProtocolLayout layout;
  std::string error;
  ASSERT_TRUE(
      WritePdf(dir / "saved.pdf", "TaviAnalyser summary protocol", lines, files, error, &layout))
      << error;
  QPrinter printer(QPrinter::HighResolution);
  // Prints the layout that WritePdf filled in, so both files start from the same division into
  // pages. The file name sends the output into a PDF, and no printer is needed.
  ASSERT_TRUE(PrintProtocol(printer, layout, dir / "printed.pdf", error)) << error;
  ASSERT_EQ(ReadAll(dir / "printed.pdf").substr(0, 5), "%PDF-");
  if (!FileExists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils missing";
  std::vector<std::string> saved = PdfText(dir / "saved.pdf"),
                           printed = PdfText(dir / "printed.pdf");
  EXPECT_EQ(printed, saved);
  std::string all = JoinText(printed, "\n");
  ASSERT_EQ(layout.Pages, 5);  // three pages of text, two of pictures
  // (pdftotext -layout writes one blank for the two of the footer)
  for (int page = 1; page <= layout.Pages; ++page)
    EXPECT_NE(all.find("TaviAnalyser summary protocol - page " + std::to_string(page) + " - "),
              std::string::npos)
        << page << "\n"
        << all;
  // The printer prints the letters of the PDF: every one WinAnsi has, "?" for the others.
  EXPECT_NE(all.find("20 \u00B0C \u00B1 1"), std::string::npos) << all;
  EXPECT_NE(all.find("Spiegel \u00D8300 f/4 \u2013 \u00FC \u20AC100"), std::string::npos) << all;
  // One "?" for each of the three Cyrillic letters, so the length of the text is kept.
  EXPECT_NE(all.find("Folder:       /???"), std::string::npos) << all;
  std::string info;
  RunProgram("/usr/bin/pdfinfo", {dir / "printed.pdf"}, &info);
  int pages = 0;
  for (const std::string& line : SplitLines(info))
    if (line.rfind("Pages:", 0) == 0) pages = std::stoi(Trim(line.substr(6)));
  EXPECT_EQ(pages, layout.Pages) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // Every picture at 150 dpi or more on paper.
  std::string images;
  RunProgram("/usr/bin/pdfimages", {"-list", dir / "printed.pdf"}, &images);
  std::vector<std::string> rows = SplitLines(images);
  // pdfimages -list prints two header lines and then one line per image.
  ASSERT_EQ(rows.size(), 2u + 3u) << images;
  for (size_t i = 2; i < rows.size(); ++i) {
    std::vector<std::string> cols;
    for (const std::string& c : SplitText(rows[i], ' '))
      if (!c.empty()) cols.push_back(c);
    // The columns are padded with blanks, which leave empty parts when split; without those, x-ppi
    // is the thirteenth column, index 12.
    ASSERT_GE(cols.size(), 14u) << rows[i];
    EXPECT_GE(std::stoi(cols[12]), 150) << rows[i];  // x-ppi
  }

  // A file that cannot be written is an error.
  dir.Write("blocker", "x");
  // blocker is a file, so no folder of that name can exist and the output cannot be opened.
  EXPECT_FALSE(PrintProtocol(printer, layout, dir / "blocker/p.pdf", error));
  EXPECT_FALSE(error.empty());
}

// "Print to file" of the print dialog leaves the printer with its file: the
// protocol goes there, not to a printer of that name.
TEST_F(ResultsFrame, PrintToFileChosenInTheDialogIsKept) {
  std::vector<std::string> lines = {"TAVI ANALYSER - RESULT", "Job:          \u00D8300"};
  TTaviProtocolLayout layout =
      LayOutProtocol("TaviAnalyser summary protocol", lines, std::vector<QImage>(), 0);
  QPrinter printer(QPrinter::HighResolution);
  // Stands in for the dialog, which leaves the chosen file name in the printer.
  printer.setOutputFileName(QString::fromStdString(dir / "chosen.pdf"));
  std::string error;
  // With an empty file name PrintProtocol keeps the output file already set in the printer.
  ASSERT_TRUE(PrintProtocol(printer, layout, "", error)) << error;
  ASSERT_EQ(ReadAll(dir / "chosen.pdf").substr(0, 5), "%PDF-");
  if (!FileExists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils missing";
  EXPECT_NE(JoinText(PdfText(dir / "chosen.pdf"), "\n").find("Job:          \u00D8300"),
            std::string::npos);
}

TEST_F(ResultsFrame, MainWindowMenuReachesThePage) {
  TScopedEnv config("TAVI_CONFIG_DIR", (dir / "cfg").c_str());
  TScopedEnv xdg("XDG_CONFIG_HOME", (dir / "home/.config").c_str());
  ASSERT_TRUE(ForceDirectories(dir / "cfg"));
  // Written before the form is built, since the form reads its settings from this folder. DataDir
  // names the folder in which MakeTwo puts its jobs.
  ASSERT_TRUE(WriteFileBytes(dir / "cfg/TaviAnalyser.cfg",
                             "[General]\nVersion=1\n[Paths]\nDataDir=" + dir / "data" + "\n"));
  MakeTwo();
  TTaviMainFormOptions options;
  options.Io = &io;
  // Declared after the two environment settings, so it is destroyed while they still apply.
  TTaviMainForm form(options);
  form.SyncMenu();
  // Nothing has been read yet, so there is no result to save. The Refresh command reads the
  // folder, and the second SyncMenu carries the new state into the menu.
  EXPECT_FALSE(form.MenuAction(cmResSave)->isEnabled());
  form.MenuAction(cmResRefresh)->trigger();
  form.SyncMenu();
  EXPECT_TRUE(form.MenuAction(cmResSave)->isEnabled());
  EXPECT_TRUE(form.MenuAction(cmResPrint)->isEnabled());
  // The test does not create the folder menu, so saving has to do it.
  io.SaveAnswers.push_back(dir / "menu/summary.txt");
  form.MenuAction(cmResSave)->trigger();
  EXPECT_TRUE(FileExists(dir / "menu/summary.pdf"));
}
