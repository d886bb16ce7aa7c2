// The results page's logic against a scripted view and user: the list, the
// choice of A and B, refresh, save, print and the command-line run.

#include <QLocale>
#include <algorithm>
#include <filesystem>

#include "TaviFakeUserIo.h"
#include "TaviGuiTestApp.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviJob.h"
#include "pages/TaviResultsPage.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviProtocolLayout.h"

namespace {

class TFakeResultsView : public TTaviResultsPageView {
 public:
  void SetRows(const std::vector<TTaviResultRow>& rows) override {
    Rows = rows;
    Selected.clear();
  }
  std::vector<int> SelectedRows() override { return Selected; }
  void SelectRows(const std::vector<int>& rows) override {
    Selected = rows;
    std::sort(Selected.begin(), Selected.end());
  }
  void SetProtocolLines(const std::vector<std::string>& lines) override { Lines = lines; }
  TTaviPictureControl& Picture(int index) override { return Pictures[index]; }
  void SetStateText(const std::string& text) override { State = text; }
  void SetProtocolButtons(bool enabled) override { ButtonsEnabled = enabled; }
  void SetDifferenceButton(bool enabled) override { DifferenceEnabled = enabled; }
  std::vector<std::string> PrinterNames() override { return Printers; }
  bool ChoosePrinter() override { return ChooseAnswer; }
  void UsePrinter(const std::string& name) override { Printer = name; }
  std::string CurrentPrinter() override { return Printer; }
  std::string PrintFile() override { return File; }
  bool PrintProtocol(const TTaviProtocolLayout& layout, const std::string& outputFile,
                     std::string& error) override {
    Printed.push_back({layout, outputFile});
    error = PrintError;
    return PrintError.empty();
  }

  struct TPrint {
    TTaviProtocolLayout Layout;
    std::string OutputFile;
  };
  std::vector<TTaviResultRow> Rows;
  std::vector<int> Selected;
  std::vector<std::string> Lines;
  TTaviMemoryPicture Pictures[3] = {{220, 250}, {220, 250}, {222, 250}};
  std::string State;
  bool ButtonsEnabled = true, DifferenceEnabled = true;
  std::vector<std::string> Printers;
  bool ChooseAnswer = true;
  std::string Printer = "default";
  std::string File;  // the print dialog's "print to file"
  std::string PrintError;
  std::vector<TPrint> Printed;
};

// The page draws when it is made: the application comes first.
struct TGuiFirst {
  TGuiFirst() { EnsureGuiApplication(); }
};

// The texts of a layout in one font, in order.
std::vector<std::string> LayoutTexts(const TTaviProtocolLayout& layout, const std::string& font) {
  std::vector<std::string> texts;
  for (const TTaviProtocolItem& item : layout.Items)
    if (item.Kind == TTaviProtocolItem::kText && item.Font == font) texts.push_back(item.Text);
  return texts;
}

struct TPageRig {
  TPageRig() { settings.DataDir = data.Path(); }
  // Three evaluated jobs, oldest first in time.
  void MakeThree() {
    older = MakeResultJob(data.Path(), "older", "2024-05-01 10:00:00",
                          ResultWftText(32, ZernikeWaves(4)));
    newer = MakeResultJob(data.Path(), "newer", "2024-05-02 09:00:00",
                          ResultWftText(32, ZernikeWaves(12)));
    newest = MakeResultJob(data.Path(), "newest", "2024-05-03 09:00:00",
                           ResultWftText(32, ZernikeWaves(8)));
  }
  std::vector<std::string> ResultLog() const {
    std::vector<std::string> out;
    for (const std::string& l : log)
      if (l.rfind("Results: ", 0) == 0) out.push_back(l);
    return out;
  }

  TGuiFirst gui;
  TTempDir data;
  TTaviSettings settings{data / "cfg/TaviAnalyser.cfg"};
  TFakeResultsView view;
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  TTaviResultsPage page{view, settings, io, [this](const std::string& l) { log.push_back(l); }};
  std::string older, newer, newest;
};

}  // namespace

TEST(ResultsPage, EmptyDataFolder) {
  TPageRig r;
  EXPECT_EQ(r.view.Pictures[0].ShowCount, 1);  // "Select a result"
  r.page.RefreshResults();
  EXPECT_TRUE(r.view.Rows.empty());
  EXPECT_EQ(r.view.State, "0 result(s) in " + r.data.Path());
  EXPECT_FALSE(r.view.ButtonsEnabled);
  EXPECT_TRUE(r.view.Lines.empty());
  EXPECT_EQ(r.page.ShownCount(), 0);
  // Save and print do nothing without a result.
  r.page.SaveClick();
  r.page.PrintClick();
  EXPECT_TRUE(r.io.Shown.empty());
}

TEST(ResultsPage, ListsNewestFirstAndShowsTheFirstRow) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  ASSERT_EQ(r.view.Rows.size(), 3u);
  EXPECT_EQ(r.view.Rows[0], (TTaviResultRow{"newest", "TaviIF", "12.5", "2024-05-03 09:00:00"}));
  EXPECT_EQ(r.page.Folders(), (std::vector<std::string>{r.newest, r.newer, r.older}));
  EXPECT_EQ(r.view.Selected, std::vector<int>{0});
  EXPECT_EQ(r.page.ShownCount(), 1);
  EXPECT_EQ(r.page.ResultA().JobName, "newest");
  EXPECT_EQ(r.view.State, "3 result(s) in " + r.data.Path());
  EXPECT_TRUE(r.view.ButtonsEnabled);
  ASSERT_FALSE(r.view.Lines.empty());
  EXPECT_EQ(r.view.Lines[0], "TAVI ANALYSER - RESULT");
  for (const TTaviMemoryPicture& p : r.view.Pictures)
    EXPECT_EQ(p.Picture.width(), p.PictureWidth());
}

TEST(ResultsPage, EachColumnOfTheListHasOneNumberFormat) {
  TPageRig r;
  MakeResultJob(r.data.Path(), "two", "2024-05-01 10:00:00", ResultWftText(32, ZernikeWaves(4)),
                {"RmsNm=16.93"});
  MakeResultJob(r.data.Path(), "one", "2024-05-02 10:00:00", ResultWftText(32, ZernikeWaves(4)),
                {"RmsNm=18.6"});
  MakeResultJob(r.data.Path(), "none", "2024-05-03 10:00:00", ResultWftText(32, ZernikeWaves(4)),
                {"RmsNm="});
  r.page.RefreshResults();
  ASSERT_EQ(r.view.Rows.size(), 3u);
  EXPECT_EQ(r.view.Rows[0].RmsNm, "-");
  EXPECT_EQ(r.view.Rows[1].RmsNm, "18.6");
  EXPECT_EQ(r.view.Rows[2].RmsNm, "16.9");
}

// A job evaluated again while the page shows it: its own files say so, and
// the page shows and saves the new result; Refresh reads it in any case.
TEST(ResultsPage, AJobEvaluatedAgainIsShownAndSavedAfresh) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  ASSERT_EQ(r.page.ResultA().JobDir, r.newest);
  const double before = r.page.ResultA().MapRms;
  const int drawn = r.view.Pictures[0].ShowCount;
  r.page.RefreshResults();  // the page shown again, nothing changed: nothing read again
  EXPECT_EQ(r.view.Pictures[0].ShowCount, drawn);

  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(r.newest, error)) << error;
  ASSERT_TRUE(WriteFileBytes(job.ResultPath("Wft"), ResultWftText(32, ZernikeWaves(8, 3))));
  SetLineListValue(job.Result, "Time", "2024-06-01 09:00:00");
  SetLineListValue(job.Result, "RmsNm", "37.5");
  ASSERT_TRUE(job.Save(error)) << error;
  r.page.RefreshResults();
  EXPECT_EQ(r.view.Rows[0].Time, "2024-06-01 09:00:00");
  EXPECT_EQ(r.page.ResultA().Time, "2024-06-01 09:00:00");
  EXPECT_NEAR(r.page.ResultA().MapRms, 3 * before, 0.05 * before);
  EXPECT_GT(r.view.Pictures[0].ShowCount, drawn);
  r.io.SaveAnswers.push_back(r.data / "again/summary.txt");
  r.page.SaveClick();
  EXPECT_NE(ReadAll(r.data / "again/summary.txt").find("evaluated 2024-06-01 09:00:00"),
            std::string::npos);

  const int shown = r.view.Pictures[0].ShowCount;
  ASSERT_TRUE(r.page.RunCommand(cmResRefresh));
  EXPECT_GT(r.view.Pictures[0].ShowCount, shown);
}

TEST(ResultsPage, TwoRowsCompareWithTheUpperAsAAndAThirdIsIgnored) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  r.view.SelectRows({2, 1});
  r.page.ShowSelection();
  EXPECT_EQ(r.page.ShownCount(), 2);
  EXPECT_EQ(r.page.ResultA().JobDir, r.newer);
  EXPECT_EQ(r.page.ResultB().JobDir, r.older);
  EXPECT_TRUE(r.page.Comparison().Valid);
  EXPECT_EQ(r.view.Lines[0], "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  EXPECT_EQ(r.page.ShownKey(), r.newer + "\n" + r.older + "\n");

  // A row above the two makes a new pair; then a third row below them changes nothing.
  r.view.SelectRows({0, 1, 2});
  r.page.ShowSelection();
  EXPECT_EQ(r.page.ResultA().JobDir, r.newest);
  EXPECT_EQ(r.page.ResultB().JobDir, r.newer);
  r.view.SelectRows({0, 1});
  int shows = r.view.Pictures[2].ShowCount;
  r.page.ShowSelection();
  r.view.SelectRows({0, 1, 2});
  r.page.ShowSelection();
  EXPECT_EQ(r.view.Pictures[2].ShowCount, shows);
  EXPECT_EQ(r.page.ResultB().JobDir, r.newer);
}

TEST(ResultsPage, TheDifferenceOfTwoResultsIsSavedAsAMap) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  EXPECT_FALSE(r.view.DifferenceEnabled);  // one result: nothing to subtract
  r.page.SaveMapClick();
  EXPECT_TRUE(r.io.Shown.empty());
  r.view.SelectRows({0, 1});
  r.page.ShowSelection();
  ASSERT_TRUE(r.view.DifferenceEnabled);

  // B - A where the user chooses it, named after both jobs.
  r.io.ButtonAnswers = {1};
  r.io.SaveAnswers = {r.data / "diff.wft"};
  r.page.SaveMapClick();
  ASSERT_EQ(r.io.ButtonCaptions.size(), 1u);
  EXPECT_EQ(r.io.ButtonCaptions[0], (std::vector<std::string>{"A - B", "B - A", "Cancel"}));
  EXPECT_NE(r.io.Shown[0].Text.find("A: newest (TaviIF, 2024-05-03 09:00:00)"), std::string::npos);
  EXPECT_EQ(r.io.Shown[1].Dialog.FileName, "newer minus newest.wft");
  EXPECT_EQ(r.io.Shown[1].Dialog.InitialDir, ExcludeTrailingSeparator(r.newer));
  // It is written on the maps' own sampling (32 x 32), where it reads back
  // as the difference of the two maps point by point on their common pupil.
  TTaviWftData saved, a, b, expected;
  std::string error;
  ASSERT_TRUE(ReadWftMap(r.data / "diff.wft", kWftFileGrid, 0, saved, error)) << error;
  ASSERT_EQ(saved.GridSize, 32);
  ASSERT_TRUE(ReadWftMap(r.page.ResultB().WftFile, 32, 0, b, error)) << error;
  ASSERT_TRUE(ReadWftMap(r.page.ResultA().WftFile, 32, 0, a, error)) << error;
  ASSERT_TRUE(SubtractMaps(b, a, expected, error)) << error;
  EXPECT_EQ(saved.Mask, expected.Mask);
  for (size_t i = 0; i < saved.Map.Size(); ++i)
    ASSERT_NEAR(saved.Map.Data()[i], expected.Map.Data()[i], 1e-4) << i;
  EXPECT_TRUE(saved.DoNotUseNull);  // neither map was raw
  EXPECT_EQ(saved.Diameter, 200);   // the profile's, as the maps gave none
  EXPECT_EQ(saved.Roc, 2000);
  EXPECT_EQ(r.ResultLog().back(), "Results: difference map saved: " + r.data / "diff.wft" +
                                      " (null state: do not use null)");

  // Cancelled at either question, nothing is written; a failed write is said.
  r.io.ButtonAnswers = {2};
  r.page.SaveMapClick();
  r.io.ButtonAnswers = {0};
  r.io.SaveAnswers = {""};
  r.page.SaveMapClick();
  r.io.ButtonAnswers = {0};
  r.io.SaveAnswers = {r.data / "no/such/folder/d.wft"};
  r.page.SaveMapClick();
  EXPECT_EQ(r.io.Last().Title, "Save difference");
  EXPECT_EQ(r.io.Last().Text.rfind("The map was not saved: cannot write", 0), 0u)
      << r.io.Last().Text;
}

TEST(ResultsPage, BThatFailsToLoadLeavesAAlone) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  ASSERT_TRUE(WriteFileBytes(r.older + "out/TaviIF/older.wft", "4\n4\n0\n"));
  r.view.SelectRows({0, 2});
  r.page.ShowSelection();
  EXPECT_EQ(r.page.ShownCount(), 1);
  EXPECT_EQ(r.page.ResultA().JobDir, r.newest);
  EXPECT_EQ(r.view.Lines[0], "TAVI ANALYSER - RESULT");
  ASSERT_EQ(r.ResultLog().size(), 1u);
  EXPECT_NE(r.ResultLog()[0].find("not a .wft file"), std::string::npos) << r.ResultLog()[0];
  // A that fails shows nothing at all.
  r.view.SelectRows({2});
  r.page.ShowSelection();
  EXPECT_EQ(r.page.ShownCount(), 0);
  EXPECT_TRUE(r.view.Lines.empty());
  EXPECT_FALSE(r.view.ButtonsEnabled);
}

TEST(ResultsPage, RefreshKeepsTheFirstSelectedJob) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  r.view.SelectRows({1, 2});
  r.page.ShowSelection();
  std::string latest = MakeResultJob(r.data.Path(), "latest", "2024-06-01 09:00:00",
                                     ResultWftText(32, ZernikeWaves(4)));
  r.page.RefreshResults();
  ASSERT_EQ(r.page.Folders().size(), 4u);
  EXPECT_EQ(r.view.Selected, std::vector<int>{2});  // "newer", one row lower now
  EXPECT_EQ(r.page.ResultA().JobDir, r.newer);
  EXPECT_EQ(r.page.ShownCount(), 1);
  // Gone: the first row is selected.
  ASSERT_TRUE(DeleteFileIfExists(r.newer + "out/TaviIF/newer.wft"));
  r.page.RefreshResults();
  EXPECT_EQ(r.view.Selected, std::vector<int>{0});
  EXPECT_EQ(r.page.ResultA().JobDir, latest);
}

TEST(ResultsPage, PicturesAreDrawnAgainAtTheirNewSize) {
  TPageRig r;
  r.page.ImagesResized();  // nothing shown: nothing drawn
  EXPECT_EQ(r.view.Pictures[1].ShowCount, 1);
  r.MakeThree();
  r.page.RefreshResults();
  for (TTaviMemoryPicture& p : r.view.Pictures) p.Resize(400, 300);
  r.page.ImagesResized();
  for (const TTaviMemoryPicture& p : r.view.Pictures) EXPECT_EQ(p.Picture.size(), QSize(400, 300));
}

TEST(ResultsPage, SaveWritesTextPicturesAndPdf) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  std::string file = r.data / "reports/report.txt";
  r.io.SaveAnswers.push_back(file);
  r.page.SaveClick();
  const TTaviFakeUserIo::TShown& dialog = r.io.Last();
  EXPECT_EQ(dialog.What, "save");
  EXPECT_EQ(dialog.Dialog.Title, "Summary protocol");
  EXPECT_EQ(dialog.Dialog.InitialDir, ExcludeTrailingSeparator(r.newest));
  EXPECT_EQ(dialog.Dialog.FileName, "summary.txt");
  EXPECT_EQ(dialog.Dialog.Filter, "Text|*.txt");
  EXPECT_EQ(SplitLines(ReadAll(file)), r.view.Lines);
  // The pictures are drawn for the PDF, at 150 dpi or more of their printed
  // size (220 x 250 at three device pixels each), whatever the views' size.
  for (const char* png : {"report_1.png", "report_2.png", "report_3.png"}) {
    QImage saved(QString::fromStdString(r.data / "reports/" + png));
    EXPECT_EQ(saved.size(), QSize(660, 750)) << png;
    EXPECT_GE(saved.dotsPerMeterX() * 0.0254, 150) << png;
  }
  EXPECT_EQ(r.view.Pictures[0].Picture.size(), QSize(220, 250));
  EXPECT_EQ(ReadAll(r.data / "reports/report.pdf").substr(0, 5), "%PDF-");
  ASSERT_FALSE(r.ResultLog().empty());
  EXPECT_EQ(r.ResultLog().back(),
            "Results: protocol saved: " + file + " + report.pdf (+ pictures)");
  ASSERT_FALSE(r.io.StatusLines.empty());
  EXPECT_EQ(r.io.StatusLines.back(), "Protocol saved: " + file + " + report.pdf (+ pictures)");

  // A folder that cannot be made: an error box, nothing logged.
  r.data.Write("blocker", "x");
  r.io.SaveAnswers.push_back(r.data / "blocker/report.txt");
  size_t logged = r.log.size();
  r.page.SaveClick();
  EXPECT_EQ(r.io.Last().Title, "Save protocol");
  EXPECT_NE(r.io.Last().Text.find("cannot create the folder"), std::string::npos);
  EXPECT_EQ(r.log.size(), logged);
  // Cancelled: nothing written.
  r.io.SaveAnswers.push_back("");
  r.page.SaveClick();
  EXPECT_EQ(r.log.size(), logged);
}

// The names the save writes follow the name typed; one question lists every
// file that it replaces, and nothing else is replaced.
TEST(ResultsPage, SaveAsksOnceAboutEveryFileItReplaces) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  const std::string dir = r.data / "reports/";
  for (const char* name : {"Spiegel f4.txt", "Spiegel f4.pdf", "x.txt"})
    r.data.Write(std::string("reports/") + name, "older");
  auto older = [&](const char* name) { return ReadAll(dir + name) == "older"; };

  // "Spiegel f4.5" keeps its ending: nothing of "Spiegel f4" is touched, no question.
  r.io.SaveAnswers.push_back(dir + "Spiegel f4.5");
  r.page.SaveClick();
  EXPECT_FALSE(r.io.Last().Dialog.ConfirmOverwrite);  // the one question is the page's
  EXPECT_EQ(r.io.Last().What, "save");
  for (const char* name :
       {"Spiegel f4.5.txt", "Spiegel f4.5_1.png", "Spiegel f4.5_3.png", "Spiegel f4.5.pdf"})
    EXPECT_TRUE(FileExists(dir + name)) << name;
  EXPECT_TRUE(older("Spiegel f4.txt"));
  EXPECT_TRUE(older("Spiegel f4.pdf"));

  // "x.pdf" saves x.txt as well: asked about it; No writes nothing.
  r.io.SaveAnswers.push_back(dir + "x.pdf");
  r.io.Answers.push_back(TTaviAnswer::No);
  r.page.SaveClick();
  ASSERT_EQ(r.io.Last().What, "ask");
  EXPECT_EQ(r.io.Last().Title, "Save protocol");
  EXPECT_EQ(r.io.Last().Text, "These files in " + ExcludeTrailingSeparator(dir) +
                                  " exist already and are replaced by the save:\n\nx.txt\n\n"
                                  "Replace them?");
  EXPECT_TRUE(older("x.txt"));
  EXPECT_FALSE(PathExists(dir + "x.pdf"));
  EXPECT_FALSE(PathExists(dir + "x_1.png"));

  // The same name again: all five files in one question; Yes replaces them.
  r.io.SaveAnswers.push_back(dir + "Spiegel f4.5.txt");
  r.io.Answers.push_back(TTaviAnswer::Yes);
  size_t questions = r.io.Texts().size();
  r.page.SaveClick();
  ASSERT_EQ(r.io.Texts().size(), questions + 1);
  const std::string asked = r.io.Texts().back();
  for (const char* name : {"Spiegel f4.5.txt", "Spiegel f4.5_1.png", "Spiegel f4.5_2.png",
                           "Spiegel f4.5_3.png", "Spiegel f4.5.pdf"})
    EXPECT_NE(asked.find(std::string("\n") + name + "\n"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("Spiegel f4.txt"), std::string::npos) << asked;
  EXPECT_EQ(r.ResultLog().back(),
            "Results: protocol saved: " + dir + "Spiegel f4.5.txt + Spiegel f4.5.pdf (+ pictures)");
}

TEST(ResultsPage, PrintGoesThroughThePrintDialog) {
  TPageRig r;
  r.MakeThree();
  r.page.RefreshResults();
  r.page.PrintClick();
  EXPECT_EQ(r.io.Last().Title, "Print");
  EXPECT_EQ(r.io.Last().Text, "No printer is installed.");
  EXPECT_TRUE(r.view.Printed.empty());

  r.view.Printers = {"Office"};
  r.view.ChooseAnswer = false;
  r.page.PrintClick();
  EXPECT_TRUE(r.view.Printed.empty());
  r.view.ChooseAnswer = true;
  r.view.Printer = "Office";
  r.page.PrintClick();
  ASSERT_EQ(r.view.Printed.size(), 1u);
  // The pages of the saved PDF: the title, the protocol's lines, the three
  // pictures drawn anew for paper (numbered as the saved files).
  const TTaviProtocolLayout& printed = r.view.Printed[0].Layout;
  EXPECT_EQ(printed.Title, "TaviAnalyser summary protocol");
  std::vector<std::string> pieces;
  for (const std::string& line : r.view.Lines)
    for (const std::string& piece : PdfLinePieces(line))
      if (!piece.empty()) pieces.push_back(piece);
  EXPECT_EQ(LayoutTexts(printed, "Courier"), pieces);
  ASSERT_EQ(printed.Pictures.size(), 3u);
  EXPECT_EQ(printed.Pictures[0].width(), 3 * 220);
  EXPECT_EQ(LayoutTexts(printed, "Helvetica").size(), static_cast<size_t>(printed.Pages));
  EXPECT_EQ(r.view.Printed[0].OutputFile, "");
  EXPECT_EQ(r.ResultLog().back(), "Results: protocol printed on Office");
  // "Print to file" in the print dialog.
  r.view.File = r.data / "printed.pdf";
  r.page.PrintClick();
  EXPECT_EQ(r.ResultLog().back(), "Results: protocol printed into " + r.data / "printed.pdf");
  r.view.PrintError = "paper jam";
  size_t shown = r.io.Shown.size();
  r.page.PrintClick();
  ASSERT_EQ(r.io.Shown.size(), shown + 1);
  EXPECT_EQ(r.io.Last().Title, "Print");
  EXPECT_EQ(r.io.Last().Text, "paper jam");
}

TEST(ResultsPage, CommandLineRun) {
  TPageRig r;
  r.MakeThree();
  std::string out = r.data / "out/deep";
  // The order of the job folders does not matter: the newer is A.
  EXPECT_EQ(r.page.RunCommandLine(r.older + ";" + r.newer + ";" + out), 0);
  EXPECT_EQ(r.page.ResultA().JobDir, r.newer);
  EXPECT_EQ(r.page.ResultB().JobDir, r.older);
  EXPECT_EQ(SplitLines(ReadAll(out + "/summary.txt"))[0],
            "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  for (const char* png : {"/summary_1.png", "/summary_2.png", "/summary_3.png"})
    EXPECT_TRUE(FileExists(out + png)) << png;
  // The PDF as "Save protocol..." writes it, without a printer.
  EXPECT_EQ(ReadAll(out + "/summary.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(r.view.Printed.empty());
  EXPECT_TRUE(r.io.Shown.empty());  // never a box

  struct Case {
    std::string text;
    int code;
  } bad[] = {
      {r.older + ";" + r.newer + ";" + r.newest + ";" + out, 2},
      {r.older, 2},
      {r.older + ";", 2},
      {"", 2},
      {r.data / "no-job;" + out, 2},
      {r.older + ";" + out + ";Office;more", 2},
  };
  for (const Case& c : bad) EXPECT_EQ(r.page.RunCommandLine(c.text), c.code) << c.text;

  // A mistyped second job is no output folder: nothing is made in the Jobs
  // folder, the run names it, and "OUT" is never taken for a printer.
  const std::string typo = r.data / "Jobs/J2typo";
  size_t logged = r.ResultLog().size();
  EXPECT_EQ(r.page.RunCommandLine(r.newest + ";" + typo + ";" + r.data / "OUT"), 2);
  EXPECT_FALSE(PathExists(typo));
  EXPECT_FALSE(PathExists(r.data / "OUT"));
  ASSERT_EQ(r.ResultLog().size(), logged + 1);
  EXPECT_NE(r.ResultLog().back().find("\"" + typo + "\" is neither an evaluated job"),
            std::string::npos)
      << r.ResultLog().back();
  // An existing folder inside it is a folder the user chose.
  EXPECT_EQ(r.page.RunCommandLine(r.newest + ";" + r.newest + "out"), 0);
  EXPECT_TRUE(FileExists(r.newest + "out/summary.pdf"));

  // A job given through a symbolic link to its folder is that job.
  const std::string link = r.data / "link-to-newer";
  std::filesystem::create_directory_symlink(ExcludeTrailingSeparator(r.newer), link);
  EXPECT_EQ(r.page.RunCommandLine(link + ";" + r.data / "out-link"), 0);
  EXPECT_EQ(r.page.ResultA().JobDir, r.newer);

  // A job outside the data folder is not listed; one without its map does not load.
  TTempDir elsewhere;
  std::string stray = MakeResultJob(elsewhere.Path(), "stray", "2024-05-05 10:00:00",
                                    ResultWftText(32, ZernikeWaves(4)));
  EXPECT_EQ(r.page.RunCommandLine(stray + ";" + r.data / "out2"), 1);
  EXPECT_FALSE(FileExists(r.data / "out2/summary.txt"));
  EXPECT_NE(r.ResultLog().back().find(ExcludeTrailingSeparator(stray)), std::string::npos)
      << r.ResultLog().back();

  // Printing only on a named printer, on paper: an unknown one gives 3 after the files were saved.
  std::string out3 = r.data / "out3";
  EXPECT_EQ(r.page.RunCommandLine(r.newest + ";" + out3 + ";Nowhere"), 3);
  EXPECT_TRUE(FileExists(out3 + "/summary.txt"));
  EXPECT_TRUE(FileExists(out3 + "/summary.pdf"));
  r.view.Printers = {"Office"};
  EXPECT_EQ(r.page.RunCommandLine(r.newest + ";" + out3 + ";office"), 0);
  ASSERT_EQ(r.view.Printed.size(), 1u);
  EXPECT_EQ(r.view.Printer, "Office");
  EXPECT_EQ(r.view.Printed[0].OutputFile, "");
  EXPECT_EQ(LayoutTexts(r.view.Printed[0].Layout, "Courier")[0], "TAVI ANALYSER - RESULT");
  r.view.PrintError = "printer offline";
  EXPECT_EQ(r.page.RunCommandLine(r.newest + ";" + out3 + ";Office"), 3);
  EXPECT_TRUE(r.io.Shown.empty());
}

TEST(ResultsPage, PictureTitlesUseTheLocalesDecimalSeparator) {
  TPageRig r;
  r.MakeThree();
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  r.page.RefreshResults();
  std::string strehl = Format("%.3f", r.page.ResultA().Optics.Strehl);
  strehl[strehl.find('.')] = ',';
  TTaviMemoryPicture expected(220, 250);
  DrawPsf(expected, r.page.ResultA().Optics.Psf, "PSF (Strehl " + strehl + ")",
          PsfScaleOf(r.page.ResultA()));
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(r.view.Pictures[1].Picture, expected.Picture);
  // The protocol text keeps ".".
  EXPECT_NE(JoinText(r.view.Lines, "\n").find("Strehl (PSF) 0."), std::string::npos);
}
