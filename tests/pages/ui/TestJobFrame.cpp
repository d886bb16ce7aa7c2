// The job page on the offscreen platform: its controls in each state, the
// image list (texts, count, sorting by column clicks), the job and image
// actions, a batch run with the module stand-in showing its result, the
// camera choice, and the main window's menu reaching the page.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <regex>
#include <set>

#include "../../shell/ui/TaviUiWait.h"
#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviRunner.h"
#include "pages/ui/JobFrameUnit.h"
#include "pages/ui/TaviElidedLabel.h"
#include "pages/ui/TaviFormFit.h"
#include "results/TaviDraw.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// Gives each test a job page whose settings, data and home folder lie in a temporary directory. A
// test calls Init() to build the page, works it through its named controls, and queues the answers
// to dialogs in io before the click that opens them.
class JobFrame : public ::testing::Test {
 protected:
  // settings can take its path from dir because dir is declared before it.
  JobFrame() : settings(dir / "cfg/TaviAnalyser.cfg") {
    settings.DataDir = dir / "data/";
    // The modules may come from the test's own binary folder alone. The development root names a
    // folder that is not created, and the searches for installed programs and along the path are
    // off, so the result does not depend on the machine. LocateAll has to come after these
    // settings.
    runner.Locator().ExeDir = BinDir();
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    runner.LocateAll(nullptr);
  }
  ~JobFrame() override {
    // A failed ASSERT leaves a test in the middle of a run, so the modules are killed here, where
    // it happens in every case.
    for (int i = 0; i < kModuleCount; ++i) runner.Kill(static_cast<TTaviModuleId>(i));
  }

  // Kept apart from the constructor because the page reads its settings while it is built. A test
  // that needs a last job or a configuration file prepares it first and then calls this.
  void Init() {
    TTaviPageContext context;
    // The page gets addresses of the fixture's members, not objects of its own, so these must live
    // longer than the frame.
    context.Settings = &settings;
    context.Runner = &runner;
    context.Io = &io;
    context.Log = [this](const std::string& line) { log.push_back(line); };
    context.OpenInViewer = [this](const std::string& file) { viewed.push_back(file); };
    frame = std::make_unique<TJobFrame>(context);
    frame->ApplyAdvanced(true);
    frame->resize(1320, 680);
  }
  // Needs an open job, since the pointer is not checked. Call it again after New, Open or From
  // set: a reference kept from before would belong to the previous job.
  TTaviJob& Job() { return *frame->Logic()->Job(); }
  // A new job made with the page's New button, with n small FITS images.
  void NewJobWithImages(int n, const std::string& name = "M1") {
    Control<QLineEdit>(*frame, "edJobName")->setText(QString::fromStdString(name));
    Control<QPushButton>(*frame, "btJobNew")->click();
    // A failed ASSERT returns from this helper but not from the test that called it. The texts of
    // the dialogs are printed because they tell why no job was made.
    ASSERT_NE(frame->Logic()->Job(), nullptr) << JoinText(io.Texts(), "\n");
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) {
      // The pixel value differs from image to image (100, 101, ...), so no two of the files are
      // the same.
      TDoubleImage plane(16, 16, 100 + i);
      files.push_back(dir.Write("img/f" + std::to_string(i + 1) + ".fits", FitsUInt16File(plane)));
    }
    // With 0 the job stays empty and the Add dialog is not opened, so no such dialog appears in
    // the record that io keeps.
    if (n == 0) return;
    // The answer has to be waiting before the click, because the dialog is answered while click()
    // runs.
    io.OpenAnswers.push_back(files);
    Control<QPushButton>(*frame, "btImgAdd")->click();
  }
  // Gives the job a set of the module without opening the module: the set is written from the job
  // and read back into a copy. Just the set's module and sections are taken over from the copy, so
  // the image list and the state of the real job stay as they were.
  void HoldSetOf(TTaviModuleId module) {
    std::string path, error;
    ASSERT_TRUE(WriteJobSet(Job(), module, path, error)) << error;
    TTaviJob read = Job();
    ASSERT_TRUE(ReadSet(read, path, error)) << error;
    Job().SetModule = read.SetModule;
    Job().SetSections = read.SetSections;
  }
  // Reads the cells from top to bottom as the list stands at the moment, so a sorted list gives
  // its sorted order.
  std::vector<QString> Column(int c) const {
    std::vector<QString> cells;
    for (int i = 0; i < Control<QTreeWidget>(*frame, "lvJobImages")->topLevelItemCount(); ++i)
      cells.push_back(Control<QTreeWidget>(*frame, "lvJobImages")->topLevelItem(i)->text(c));
    return cells;
  }
  // The line must match as a whole, including the "Job: " in front.
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The run controls and actions that are enabled, by name.
  std::vector<std::string> Enabled() const {
    std::vector<std::string> names;
    // The order of this list is the order of the names in the tests' expected values, so a new
    // control needs its place in both. isEnabled() is also false when a parent is disabled, and it
    // says nothing about whether the control is shown.
    for (QWidget* w : std::initializer_list<QWidget*>{
             Control<QPushButton>(*frame, "btJobNew"), Control<QPushButton>(*frame, "btJobOpen"),
             Control<QPushButton>(*frame, "btJobFromSet"),
             Control<QPushButton>(*frame, "btJobSave"), Control<QPushButton>(*frame, "btImgAdd"),
             Control<QPushButton>(*frame, "btImgRemove"),
             Control<QPushButton>(*frame, "btImgClear"), Control<QPushButton>(*frame, "btImgRemap"),
             Control<QPushButton>(*frame, "btRunOpen"), Control<QPushButton>(*frame, "btRunBatch"),
             Control<QPushButton>(*frame, "btRunTakeOver"),
             Control<QPushButton>(*frame, "btMeasure"), Control<QSpinBox>(*frame, "seMeasureCount"),
             Control<QPushButton>(*frame, "btCaptureStart"),
             Control<QComboBox>(*frame, "cbJobModule")})
      if (w->isEnabled()) names.push_back(w->objectName().toStdString());
    return names;
  }

  // The order of the members matters. The directory comes first because the variables and the
  // settings use its path, and the environment is set before the settings and the runner are
  // built. The frame comes last and is thus destroyed first, while everything its context points
  // to still exists.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TScopedEnv quick{"TAVI_SIM_DELAY_MS", "30"};
  TTaviSettings settings;
  TTaviRunner runner;
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  std::vector<std::string> viewed;  // files handed to the viewer
  std::unique_ptr<TJobFrame> frame;
};

using TNames = std::vector<std::string>;

QString RunState(const TJobFrame& frame) { return Control<QLabel>(frame, "lbRunState")->text(); }

// "hh:nn:ss  " + the problem, and maybe more after it.
bool IsProblemLine(const QString& text, const std::string& problem) {
  const std::string line = text.toStdString();
  // The clock takes 8 characters and the two spaces 2, so the problem starts at index 10. The
  // length is checked first because compare() throws when its start lies past the end. Anything
  // after the problem is accepted: "21:07:33  job not saved: disk" matches "job not saved: ".
  return line.size() >= 10 &&
         std::regex_match(line.substr(0, 10), std::regex(R"(\d\d:\d\d:\d\d  )")) &&
         line.compare(10, problem.size(), problem) == 0;
}

}  // namespace

TEST_F(JobFrame, ControlsAtStartWithoutAJob) {
  Init();
  // The full text is read from the label's property, so the width of the label plays no part in
  // the comparison.
  EXPECT_EQ(Control<QLabel>(*frame, "lbJobFolder")->property("fullText").toString(),
            "no job - New, Open or From set");
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->count(), 5);
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->itemText(0), "TaviRonchi (Ronchi test)");
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->itemText(4), "TaviRoddier (Roddier test)");
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->currentIndex(), 0);
  EXPECT_EQ(Control<QLineEdit>(*frame, "edDiameter")->text(), "200");
  EXPECT_EQ(Control<QComboBox>(*frame, "cbTestType")->currentIndex(), 1);
  EXPECT_EQ(Control<QComboBox>(*frame, "cbTestType")->itemText(2), "centre of curvature");
  EXPECT_EQ(Control<QSpinBox>(*frame, "seMeasureCount")->value(), 4);
  EXPECT_EQ(Control<QTreeWidget>(*frame, "lvJobImages")->headerItem()->text(10),
            "Settings of the method");
  // isHidden() tells whether this control itself was hidden. isVisible() would be of no use here:
  // it is false for every control as long as the page has not been shown.
  EXPECT_TRUE(Control<QPushButton>(*frame, "btImgCameras")->isHidden());
  // Without a job the page offers the ways to get one, the choice of module, the measurement count
  // and the start of the capture. Saving, adding images and running all wait for a job.
  EXPECT_EQ(Enabled(), (TNames{"btJobNew", "btJobOpen", "btJobFromSet", "seMeasureCount",
                               "btCaptureStart", "cbJobModule"}));
  EXPECT_EQ(Control<QPushButton>(*frame, "btRunBatch")->text(), "Evaluate (batch)");
  frame->ApplyAdvanced(false);
  EXPECT_TRUE(Control<QLineEdit>(*frame, "edCaptureArgs")->isHidden());
  frame->ApplyAdvanced(true);
  EXPECT_FALSE(Control<QLineEdit>(*frame, "edCaptureArgs")->isHidden());
}

TEST_F(JobFrame, NewJobThenImagesEnableTheirActions) {
  Init();
  NewJobWithImages(0);
  EXPECT_TRUE(Logged("Job: new job " + Job().Folder));
  EXPECT_EQ(Control<QLabel>(*frame, "lbJobFolder")->toolTip().toStdString(), Job().Folder);
  EXPECT_TRUE(FileExists(Job().Folder + "job.ini"));
  // The setting keeps the folder without its trailing separator, while the job's own Folder ends
  // with one.
  EXPECT_EQ(settings.LastJob, ExcludeTrailingSeparator(Job().Folder));
  // A job without images can already be saved, opened in a module and measured. Remove, Clear,
  // Remap and the batch need at least one image and stay disabled.
  EXPECT_EQ(Enabled(), (TNames{"btJobNew", "btJobOpen", "btJobFromSet", "btJobSave", "btImgAdd",
                               "btRunOpen", "btRunTakeOver", "btMeasure", "seMeasureCount",
                               "btCaptureStart", "cbJobModule"}));
  // The files hold a single letter each and are no real FITS files. Adding them to the list works
  // all the same, so readable content is not a condition for it.
  std::vector<std::string> files = {dir.Write("img/a.fits", "a"), dir.Write("img/b.fits", "b")};
  io.OpenAnswers.push_back(files);
  Control<QPushButton>(*frame, "btImgAdd")->click();
  const TTaviFakeUserIo::TShown& dialog = io.Last();
  EXPECT_EQ(dialog.Dialog.Title, "Images for the job");
  EXPECT_TRUE(dialog.Dialog.MultiSelect);
  EXPECT_EQ(ParseFileFilter(dialog.Dialog.Filter).front().Name,
            "Images (FITS, XISF, PNG, TIFF, JPEG, BMP, RAW)");
  EXPECT_EQ(Column(1), (std::vector<QString>{"a.fits", "b.fits"}));
  EXPECT_EQ(Control<QLabel>(*frame, "lbImgCount")->text(), "2 image(s)");
  EXPECT_EQ(Enabled(),
            (TNames{"btJobNew", "btJobOpen", "btJobFromSet", "btJobSave", "btImgAdd", "btImgRemove",
                    "btImgClear", "btImgRemap", "btRunOpen", "btRunBatch", "btRunTakeOver",
                    "btMeasure", "seMeasureCount", "btCaptureStart", "cbJobModule"}));
  // The job file holds them at once.
  TTaviJob saved;
  std::string error;
  // A second job object is loaded from the folder, which proves that adding the images wrote the
  // job file although Save was not clicked.
  ASSERT_TRUE(saved.Load(Job().Folder, error));
  EXPECT_EQ(saved.Images.size(), 2u);
}

TEST_F(JobFrame, ListTextsAndCount) {
  Init();
  NewJobWithImages(2);
  TTaviJob& job = Job();
  // This image lies outside the folder of the others and brings settings of its own, which covers
  // the bracketed folder in column 1 and the joined settings in column 10.
  job.AddImage(dir.Write("other/c.fits", "c"), {"Side=intra", "PairId=1"});
  job.Images[0].Use = liuRejectedManual;
  std::filesystem::remove(dir / "img/f2.fits");
  // The states are found by looking at the files, so this has to follow the deletion. Refresh then
  // brings the changed job into the list, which does not follow direct changes to the job by
  // itself.
  job.CheckImages();
  frame->Logic()->Images().Refresh();
  EXPECT_EQ(Column(0), (std::vector<QString>{"1", "2", "3"}));
  // Relative to the job's image folder, or the name with its folder in brackets.
  EXPECT_EQ(Column(1),
            (std::vector<QString>{"f1.fits", "f2.fits",
                                  QString::fromStdString("c.fits   (" + dir / "other)")}));
  EXPECT_EQ(Column(2), (std::vector<QString>{"ok", "MISSING", "ok"}));
  EXPECT_EQ(Column(3), (std::vector<QString>{"rejected (by hand)", "used", "used"}));
  EXPECT_EQ(Column(10), (std::vector<QString>{"", "", "Side=intra; PairId=1"}));
  // The two counts are independent: image 1 is rejected but its file is there, image 2 is missing
  // but still marked as used.
  EXPECT_EQ(Control<QLabel>(*frame, "lbImgCount")->text(), "3 image(s), 1 rejected, 1 not ok");
}

TEST_F(JobFrame, ScoresThatNeedSixDecimalsAreNotCutShort) {
  Init();
  NewJobWithImages(2);
  // With four decimals both would read 1.1674. The column has to show as many decimals as it takes
  // to tell them apart, here six, where the sorting test gets by with two.
  const double scores[] = {1.167391, 1.167395};
  for (int i = 0; i < 2; ++i) {
    TTaviFrameQuality& q = Job().Images[static_cast<size_t>(i)].Quality;
    q.Valid = true;
    q.Score = scores[i];
  }
  frame->Logic()->Images().Refresh();
  frame->show();
  auto* list = Control<QTreeWidget>(*frame, "lvJobImages");
  EXPECT_EQ(Column(icScore), (std::vector<QString>{"1.167391", "1.167395"}));
  // The item view's text margin on both sides.
  const int margin =
      2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
  // An item view draws its text with a margin on either side. A column as wide as the bare text
  // would still cut it off, so the margin is added twice.
  EXPECT_GE(list->header()->sectionSize(icScore),
            list->fontMetrics().horizontalAdvance("1.167395") + margin);
  EXPECT_EQ(list->header()->sectionSize(icStars), ScaleValue(frame.get(), 50));  // as designed
}

TEST_F(JobFrame, ColumnClicksSortTheList) {
  Init();
  NewJobWithImages(4);
  // Image 2 has no values. It must come last in either direction of sorting, instead of upsetting
  // the order as a plain comparison with NaN would.
  const double scores[] = {0.5, kNaN, 0.9, 0.1};
  const double hfrs[] = {2.0, kNaN, 1.5, 3.0};
  for (int i = 0; i < 4; ++i) {
    TTaviFrameQuality& q = Job().Images[static_cast<size_t>(i)].Quality;
    q.Valid = !std::isnan(scores[i]);
    q.Stars = 10 + i;
    q.Score = scores[i];
    q.Hfr = hfrs[i];
  }
  frame->Logic()->Images().Refresh();
  frame->show();
  QHeaderView* header = Control<QTreeWidget>(*frame, "lvJobImages")->header();
  // Clicks the header as a user would. The position of the section is asked for at each click, so
  // the click still lands in the right column after widths have changed or the list has scrolled.
  auto click = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  };
  click(icScore);
  // The first click on the score puts the highest on top: 0.9, 0.5, 0.1 are images 3, 1 and 4, and
  // image 2 without a score follows with an empty cell.
  EXPECT_EQ(Column(0), (std::vector<QString>{"3", "1", "4", "2"}));
  EXPECT_EQ(Column(icScore), (std::vector<QString>{"0.90", "0.50", "0.10", ""}));
  click(icScore);
  // The second click on the score ends the sorting and brings back the order of the job.
  EXPECT_EQ(Column(0), (std::vector<QString>{"1", "2", "3", "4"}));
  click(icHfr);
  // For this column the first click puts the smallest value on top: 1.5, 2.0, 3.0 are images 3, 1
  // and 4.
  EXPECT_EQ(Column(0), (std::vector<QString>{"3", "1", "4", "2"}));
  click(icHfr);
  // The second click turns the values round to 3.0, 2.0, 1.5, but image 2 stays at the bottom. The
  // third click restores the order of the job, so this column goes through three states and the
  // score through two.
  EXPECT_EQ(Column(0), (std::vector<QString>{"4", "1", "3", "2"}));
  click(icHfr);
  EXPECT_EQ(Column(0), (std::vector<QString>{"1", "2", "3", "4"}));
  // A row remembers its image: selecting the first row of a sorted list
  // removes that image.
  click(icScore);
  // Sorted by score, the top row is image 3. Taking the row number for the image number would
  // remove f1.fits; the two checks below show that f3.fits went and that the others kept their
  // order.
  Control<QTreeWidget>(*frame, "lvJobImages")->topLevelItem(0)->setSelected(true);
  Control<QPushButton>(*frame, "btImgRemove")->click();
  EXPECT_TRUE(Logged("Job: 1 image(s) removed from the job (the files stay)"));
  ASSERT_EQ(Job().Images.size(), 3u);
  EXPECT_EQ(Job().Images[1].File, "f2.fits");
  EXPECT_EQ(Job().Images[2].File, "f4.fits");
}

TEST_F(JobFrame, BatchRunShowsOnlyStopThenTheResultAndItsMap) {
  Init();
  NewJobWithImages(2);
  HoldSetOf(lmRonchi);
  frame->show();
  Control<QPushButton>(*frame, "btRunBatch")->click();
  // Both dialogs and the mode are known right after the click, so a batch that was refused fails
  // here with the reason, not later by running out of time.
  ASSERT_EQ(frame->Logic()->Batch().Mode(), rmBatch) << JoinText(io.Texts(), "\n");
  EXPECT_EQ(Control<QPushButton>(*frame, "btRunBatch")->text(), "Stop");
  EXPECT_EQ(Control<QPushButton>(*frame, "btMeasure")->text(), "Stop");
  // While the batch runs, both run buttons serve as Stop. Save and the start of the capture stay
  // available, and everything that could change the job's images or module is locked.
  EXPECT_EQ(Enabled(), (TNames{"btJobSave", "btRunBatch", "btMeasure", "btCaptureStart"}));
  EXPECT_EQ(Control<QLabel>(*frame, "lbRunState")->text(), "Evaluating in TaviRonchi ...");
  // The batch moves on when the page is ticked, so the condition calls Tick() itself before it
  // looks at the mode. Without that call the page might not notice that the module has ended.
  ASSERT_TRUE(WaitUntil(
      [&] {
        frame->Tick();
        return frame->Logic()->Batch().Mode() == rmIdle;
      },
      20000));
  EXPECT_EQ(Control<QPushButton>(*frame, "btRunBatch")->text(), "Evaluate (batch)");
  EXPECT_TRUE(Control<QPushButton>(*frame, "btRunBatch")->isEnabled());
  // The memo has a fixed order: a head line with module, time, exit code and state, then the
  // summary, an empty line, the details, and the path of the map at the very end.
  QStringList memo = Control<QPlainTextEdit>(*frame, "mmJobResult")->toPlainText().split('\n');
  ASSERT_GE(memo.size(), 5);
  EXPECT_TRUE(memo[0].startsWith("TaviRonchi, ")) << memo[0].toStdString();
  EXPECT_TRUE(memo[0].endsWith(", exit code 0, job done")) << memo[0].toStdString();
  EXPECT_TRUE(memo[1].startsWith("RMS ")) << memo[1].toStdString();
  EXPECT_EQ(memo[2], "");
  EXPECT_TRUE(
      memo.last().startsWith(QString::fromStdString("Map: " + Job().Folder + "out/TaviRonchi/")));
  EXPECT_TRUE(memo.contains(QString::fromStdString("Protocol: " + Job().ResultPath("Protocol"))));
  EXPECT_FALSE(Control<TTaviPictureBox>(*frame, "imgJobMap")->Picture().isNull());
  EXPECT_TRUE(Control<QLabel>(*frame, "lbRunState")->text().startsWith("Done: RMS "));
}

TEST_F(JobFrame, AResultWhoseMapIsGoneShowsTheMemoOnly) {
  Init();
  NewJobWithImages(1);
  Job().State = "done";
  // The result is put into the job by hand, so no module has to run. The map's path is relative to
  // the job's folder and names a file that does not exist.
  Job().Result = {"Module=TaviIF",      "Time=2024-05-01 21:07:33",    "ExitCode=0",
                  "Summary=RMS 9.0 nm", "Line1=Wavefront RMS: 9.0 nm", "Wft=out/TaviIF/gone.wft"};
  frame->Logic()->ShowJobResult();
  EXPECT_TRUE(Control<TTaviPictureBox>(*frame, "imgJobMap")->Picture().isNull());
  // The head line is put together from Module, Time, ExitCode and the job's state. The summary and
  // the detail lines follow, and the relative map path is shown with the job's folder in front. A
  // missing file adds no message.
  EXPECT_EQ(Control<QPlainTextEdit>(*frame, "mmJobResult")->toPlainText().toStdString(),
            "TaviIF, 2024-05-01 21:07:33, exit code 0, job done\nRMS 9.0 nm\n\nWavefront RMS: 9.0 "
            "nm\n\nMap: " +
                Job().Folder + "out/TaviIF/gone.wft");
  // A map file that cannot be read adds the reader's message.
  dir.Write(Job().Folder.substr(dir.Path().size()) + "out/TaviIF/gone.wft", "not a map");
  // Now the file exists but holds no map. The write above takes a path relative to the temporary
  // directory, which is why that part is cut from the front of the job's folder.
  frame->Logic()->ShowJobResult();
  EXPECT_TRUE(Control<QPlainTextEdit>(*frame, "mmJobResult")
                  ->toPlainText()
                  .split('\n')
                  .last()
                  .startsWith("map: "));
}

TEST_F(JobFrame, ProfileFieldsReachTheJobAndTheSave) {
  Init();
  NewJobWithImages(0);
  QLineEdit* diameter = Control<QLineEdit>(*frame, "edDiameter");
  // A comma is accepted as the decimal sign, so this becomes 12.5 in the job.
  diameter->setText("12,5");
  Control<QPushButton>(*frame, "btJobSave")->click();
  EXPECT_TRUE(Logged("Job: job saved"));
  EXPECT_DOUBLE_EQ(Job().Profile.DiameterMm, 12.5);
  // A field that is not wholly a number is marked and refused; nothing of it is saved.
  diameter->setText("12,5,1");
  // The mark on a refused field is its style sheet, which is empty while the value is good.
  EXPECT_FALSE(diameter->styleSheet().isEmpty());
  EXPECT_TRUE(IsProblemLine(RunState(*frame),
                            "The diameter \"12,5,1\" is not a number - correct the marked field "
                            "(the job keeps its profile until then)"))
      << RunState(*frame).toStdString();
  // The save is refused as a whole: the log names the field, the job keeps the last good diameter
  // of 12.5, and the typed text is left alone.
  Control<QPushButton>(*frame, "btJobSave")->click();
  EXPECT_TRUE(Logged("Job: job not saved: profile: diameter: not a number"));
  EXPECT_DOUBLE_EQ(Job().Profile.DiameterMm, 12.5);
  EXPECT_EQ(diameter->text(), "12,5,1");  // left as typed, to be corrected
  Control<QLineEdit>(*frame, "edJobName")->setText("");
  // A new job would take over the profile in the fields, so New is refused for the same reason.
  // Here the problem comes in a dialog rather than in the log.
  Control<QPushButton>(*frame, "btJobNew")->click();
  EXPECT_EQ(io.Last().Title, "New job");
  EXPECT_EQ(io.Last().Text, "Profile: diameter: not a number");
  Control<QLineEdit>(*frame, "edDiameter")->setText("250");
  Control<QComboBox>(*frame, "cbProfile")->setEditText("Dob 10");
  // The name typed into the box becomes the name of the profile. Once saved, it must also be among
  // the choices, which findText reports with an index other than -1.
  Control<QPushButton>(*frame, "btProfileSave")->click();
  EXPECT_TRUE(Logged("Job: profile saved: " + ProfileFileName("Dob 10")));
  EXPECT_NE(Control<QComboBox>(*frame, "cbProfile")->findText("Dob 10"), -1);
  Control<QComboBox>(*frame, "cbJobModule")->setCurrentIndex(3);
  EXPECT_EQ(Job().Module, "TaviFoucault");
}

TEST_F(JobFrame, LastJobIsFoundByItsFolderName) {
  TTaviJob job;
  std::string error;
  // This job is made without the page, before the page exists, in the data folder that the
  // settings name.
  ASSERT_TRUE(job.CreateFolder(dir / "data", "Old", error));
  job.Module = "TaviSHartman";
  ASSERT_TRUE(job.Save(error));
  // Just the name of the folder is stored, not its path, so the page has to look for it among the
  // jobs of the data folder. The page opens the last job while it is built, hence Init() comes
  // after this line.
  settings.LastJob = ExtractFileName(ExcludeTrailingSeparator(job.Folder));
  Init();
  ASSERT_NE(frame->Logic()->Job(), nullptr);
  EXPECT_EQ(Job().Folder, job.Folder);
  EXPECT_EQ(Control<QLineEdit>(*frame, "edJobName")->text(), "Old");
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->currentIndex(), 2);
}

TEST_F(JobFrame, OpenFromSetAndErrors) {
  Init();
  io.FolderAnswers.push_back(dir / "nowhere");
  Control<QPushButton>(*frame, "btJobOpen")->click();
  // The folder dialog is the first thing recorded and starts in the folder of the jobs. The
  // message about the folder that does not exist follows it, under a title of its own.
  EXPECT_EQ(io.Shown.front().Title, "Job folder");
  EXPECT_EQ(io.Shown.front().Dialog.InitialDir, dir / "data/Jobs");
  EXPECT_EQ(io.Last().Title, "Open job");
  EXPECT_EQ(frame->Logic()->Job(), nullptr);

  std::string set = dir.Write("sets/mirror.ifset", "not really a set");
  // The set named here does not exist, so making the job fails after the choice. No job may be
  // open afterwards and no empty job folder may stay behind.
  io.OpenAnswers.push_back({dir / "sets/missing.ronchiset"});
  Control<QPushButton>(*frame, "btJobFromSet")->click();
  EXPECT_EQ(io.Last().Title, "Job from set");
  EXPECT_EQ(frame->Logic()->Job(), nullptr);
  // The folder made for the failed job is gone again.
  EXPECT_TRUE(!DirectoryExists(dir / "data/Jobs") || std::filesystem::is_empty(dir / "data/Jobs"));

  // A set written from a job makes a new job with its images.
  NewJobWithImages(2);
  HoldSetOf(lmRonchi);
  // The path is taken from the first job before the click, because Job() stands for the new job
  // afterwards.
  std::string written = Job().SetsFolder() + "job.ronchiset";
  io.OpenAnswers.push_back({written});
  Control<QPushButton>(*frame, "btJobFromSet")->click();
  // The file dialog is the last thing recorded, so no message of failure came after it.
  EXPECT_EQ(io.Shown.back().Dialog.Title, "Set of a module");
  ASSERT_NE(frame->Logic()->Job(), nullptr);
  EXPECT_EQ(Job().Images.size(), 2u);
  EXPECT_EQ(Job().SetModule, "TaviRonchi");
  EXPECT_TRUE(Logged("Job: job from " + written + " -> " + Job().Folder));
}

TEST_F(JobFrame, CamerasOfASynchronizedSequence) {
  Init();
  NewJobWithImages(0);
  std::vector<std::string> files;
  // Camera A has the sequence numbers 1 and 2, camera B has 2 and 3. Just number 2 was taken by
  // both, which makes one pair and leaves A1 and B3 without a partner.
  for (const auto& [cam, seq] :
       std::vector<std::pair<std::string, int>>{{"A", 1}, {"A", 2}, {"B", 2}, {"B", 3}}) {
    TDoubleImage plane(8, 8);
    files.push_back(
        dir.Write("sync/" + cam + std::to_string(seq) + ".fits",
                  FitsUInt16File(plane, {FitsValueCard("CAMID", "'" + cam + "'"),
                                         FitsValueCard("MCSEQ", std::to_string(seq))})));
  }
  io.OpenAnswers.push_back(files);
  Control<QPushButton>(*frame, "btImgAdd")->click();
  EXPECT_FALSE(Control<QPushButton>(*frame, "btImgCameras")->isHidden());
  // The images keep the order of the files, so index 2 is the first frame of camera B. Its setting
  // comes from the CAMID card of the FITS header.
  EXPECT_EQ(Job().ImageSetting(2, "CamId"), "B");
  // Cancelled: nothing changes.
  io.ChooseAnswers = {-1};
  // The queued answer -1 stands for a cancelled choice. Otherwise the answer is the index into the
  // offered items, so 0 is the first line of the list below and 2 is "Only the camera A".
  Control<QPushButton>(*frame, "btImgCameras")->click();
  EXPECT_EQ(io.Last().Title, "Synchronized sequence");
  EXPECT_EQ(io.Last().Text,
            "2 camera(s): A, B. Frames with the same MCSEQ were exposed at the same moment.");
  EXPECT_EQ(
      io.ChoiceItems.back(),
      (TNames{"TaviRoddier pairs: INTRA = A, EXTRA = B", "TaviRoddier pairs: INTRA = B, EXTRA = A",
              "Only the camera A", "Only the camera B", "All cameras"}));
  EXPECT_EQ(Job().ImageSetting(0, "Side"), "");
  io.ChooseAnswers = {0};
  Control<QPushButton>(*frame, "btImgCameras")->click();
  EXPECT_TRUE(
      Logged("Job: cameras: 1 INTRA / EXTRA pair(s) A / B by MCSEQ, 2 image(s) without a "
             "partner"));
  EXPECT_EQ(Control<QLabel>(*frame, "lbRunState")->text(),
            "cameras: 1 INTRA / EXTRA pair(s) A / B by MCSEQ, 2 image(s) without a partner");
  // Pairing also changes the module of the job to the one that evaluates pairs, both in the box
  // and in the job.
  EXPECT_EQ(Control<QComboBox>(*frame, "cbJobModule")->currentIndex(), 4);
  EXPECT_EQ(Job().Module, "TaviRoddier");
  // Row 1 is the frame of camera A with sequence number 2, the one that found its partner. It gets
  // its side and the id of the pair in addition to the settings from the header.
  EXPECT_EQ(Column(10)[1], "CamId=A; McSeq=2; Side=intra; PairId=2");
  io.ChooseAnswers = {2};
  Control<QPushButton>(*frame, "btImgCameras")->click();
  // The frames of camera B stay in the list and are marked as rejected by hand, so the count still
  // says 4 images with 2 rejected.
  EXPECT_TRUE(Logged("Job: cameras: only A (2 image(s)), the others rejected by hand"));
  EXPECT_EQ(Control<QLabel>(*frame, "lbImgCount")->text(), "4 image(s), 2 rejected");
}

TEST_F(JobFrame, ClosingDuringABatchMarksTheJobInterrupted) {
  Init();
  NewJobWithImages(1);
  HoldSetOf(lmRonchi);
  // Set before the click because a process gets its environment when it is started. The batch must
  // still be running when the page is shut down.
  TScopedEnv hang("TAVI_SIM_HANG", "1");
  Control<QPushButton>(*frame, "btRunBatch")->click();
  ASSERT_EQ(frame->Logic()->Batch().Mode(), rmBatch);
  // Copied before the shutdown, so that loading the job afterwards does not depend on what the
  // page still holds.
  const std::string folder = Job().Folder;
  frame->ShutdownPage();
  TTaviJob saved;
  std::string error;
  // Read from the disk, since the mark has to be in the job file to be of use to the next start.
  ASSERT_TRUE(saved.Load(folder, error));
  EXPECT_EQ(saved.State, "interrupted");
}

TEST_F(JobFrame, MainWindowMenuReachesThePage) {
  TScopedEnv xdg("XDG_CONFIG_HOME", (dir / "home/.config").c_str());
  TTaviMainFormOptions options;
  options.Io = &io;
  // The main window builds a job page of its own. Init() is not called here, so the fixture's
  // frame stays empty and the controls are looked up in form.JobFrame().
  TTaviMainForm form(options);
  form.SyncMenu();
  EXPECT_FALSE(form.MenuAction(cmJobSave)->isEnabled());
  EXPECT_TRUE(form.MenuAction(cmJobNew)->isEnabled());
  EXPECT_EQ(form.MenuAction(cmJobNew)->toolTip(),
            Control<QPushButton>(form.JobFrame(), "btJobNew")->toolTip());
  form.MenuAction(cmJobNew)->trigger();
  ASSERT_NE(form.JobFrame()->Logic()->Job(), nullptr) << JoinText(io.Texts(), "\n");
  // The enabled states of the menu are brought up to date by SyncMenu(), so it is called again
  // after the job was made and before the actions are read.
  form.SyncMenu();
  EXPECT_TRUE(form.MenuAction(cmJobSave)->isEnabled());
  EXPECT_FALSE(form.MenuAction(cmRunBatch)->isEnabled());  // no images yet
  EXPECT_TRUE(form.MenuAction(cmImgAdd)->isEnabled());
}

TEST_F(JobFrame, SelectingAnImageShowsItsPreview) {
  Init();
  NewJobWithImages(2);
  EXPECT_TRUE(Control<TJobPicture>(*frame, "imgJobFrame")->Picture().isNull());
  Control<QTreeWidget>(*frame, "lvJobImages")
      ->setCurrentItem(Control<QTreeWidget>(*frame, "lvJobImages")->topLevelItem(1));
  // The current row alone is enough to choose the image. The index counts from 0, as in the job's
  // image list.
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), 1);
  EXPECT_FALSE(Control<TJobPicture>(*frame, "imgJobFrame")->Picture().isNull());
  EXPECT_EQ(Control<TJobPicture>(*frame, "imgJobFrame")->toolTip(),
            "Selected image (Space = use / reject)");
  io.Answers = {TTaviAnswer::No};
  // Replaced by another file (as a measurement does): the preview goes.
  Job().Images[1].File = "f1.fits";
  // The row is still the selected one, but it now stands for another file. The old preview would
  // show the wrong image, so Refresh drops it; choosing a row loads a picture again.
  frame->Logic()->Images().Refresh();
  EXPECT_TRUE(Control<TJobPicture>(*frame, "imgJobFrame")->Picture().isNull());
  Control<QTreeWidget>(*frame, "lvJobImages")
      ->setCurrentItem(Control<QTreeWidget>(*frame, "lvJobImages")->topLevelItem(0));
  EXPECT_FALSE(Control<TJobPicture>(*frame, "imgJobFrame")->Picture().isNull());
  Control<QPushButton>(*frame, "btImgClear")->click();  // not confirmed: nothing happens
  EXPECT_EQ(Job().Images.size(), 2u);
  EXPECT_EQ(io.Last().Text, "Remove all images from the job? (The files stay.)");
  io.Answers = {TTaviAnswer::Yes};
  // With Yes as the answer the list is emptied, and the preview and the selected image, now -1,
  // have to go with it.
  Control<QPushButton>(*frame, "btImgClear")->click();
  EXPECT_TRUE(Job().Images.empty());
  EXPECT_TRUE(Control<TJobPicture>(*frame, "imgJobFrame")->Picture().isNull());
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), -1);
}

TEST_F(JobFrame, ThePagesOwnProblemsShowInTheStatusLineUntilTheNextAction) {
  Init();
  NewJobWithImages(1);
  // A refused profile value, while it holds (not logged: every key would be).
  size_t logged = log.size();
  // setText() reports the change at once, just like typing does, so the field is checked with each
  // change and not first on leaving it.
  Control<QLineEdit>(*frame, "edDiameter")->setText("12,5,1");
  EXPECT_TRUE(IsProblemLine(RunState(*frame),
                            "The diameter \"12,5,1\" is not a number - correct the marked field "
                            "(the job keeps its profile until then)"))
      << RunState(*frame).toStdString();
  Control<QLineEdit>(*frame, "edDiameter")->setText("12,5");
  EXPECT_EQ(RunState(*frame), "");
  EXPECT_EQ(Job().Profile.DiameterMm, 12.5);
  // The size is the one from before the bad value, so neither the problem nor its correction was
  // written to the log.
  EXPECT_EQ(log.size(), logged);

  // A refused save: the folder of the job is gone, a file stands in its way.
  std::string folder = ExcludeTrailingSeparator(Job().Folder);
  std::filesystem::remove_all(folder);
  // With a plain file under the folder's name, the folder cannot be made again, and the save has
  // to fail instead of quietly creating it.
  WriteFileBytes(folder, "in the way");
  Control<QPushButton>(*frame, "btJobSave")->click();
  EXPECT_TRUE(IsProblemLine(RunState(*frame), "job not saved: ")) << RunState(*frame).toStdString();
  // rfind() with start 0 looks at the beginning of the line only, so this checks how the line
  // starts.
  EXPECT_TRUE(log.back().rfind("Job: job not saved: ", 0) == 0) << log.back();
  // The next action (here one that is cancelled) takes it away.
  io.FolderAnswers = {""};
  Control<QPushButton>(*frame, "btJobOpen")->click();
  EXPECT_EQ(RunState(*frame), "");

  // A preview that fails.
  std::filesystem::remove(folder);
  // The images lie outside the job's folder and are still there after its removal. This one gets a
  // content that cannot be read as FITS.
  WriteFileBytes(dir / "img/f1.fits", "not a FITS file");
  auto* list = Control<QTreeWidget>(*frame, "lvJobImages");
  // Choosing the row loads the preview, and that load is what fails. The message counts images
  // from 1, so row 0 is #1.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(IsProblemLine(RunState(*frame), "preview of #1: f1.fits"))
      << RunState(*frame).toStdString();
}

TEST_F(JobFrame, TheCaptureFolderAsksNothingWhenTheFocusMoves) {
  // The capture program's configuration names the shared folder. It has to be in place before
  // Init() builds the page.
  dir.Write("cfg/TaviCapture.cfg", "[Capture]\nFolder=" + dir / "cap" + "\n");
  ForceDirectories(dir / "cap");
  Init();
  NewJobWithImages(2);
  HoldSetOf(lmRonchi);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  // A widget can hold the keyboard focus only in an active window, so the focus checks below would
  // mean nothing without this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  auto* folder = Control<QLineEdit>(*frame, "edCaptureDir");

  // A run disables the control that has the focus: it goes to Stop, not into the folder.
  Control<QComboBox>(*frame, "cbJobModule")->setFocus();
  // The run disables the module box, which has the focus. Qt then passes the focus on to the next
  // control in the tab order, so the page has to direct it to the button that now says Stop.
  Control<QPushButton>(*frame, "btRunBatch")->click();
  ASSERT_EQ(frame->Logic()->Batch().Mode(), rmBatch) << JoinText(io.Texts(), "\n");
  EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>(*frame, "btRunBatch"));
  Control<QPushButton>(*frame, "btRunBatch")->click();  // Stop
  ASSERT_TRUE(WaitUntil(
      [&] {
        frame->Tick();
        return frame->Logic()->Batch().Mode() == rmIdle;
      },
      20000));

  std::string error;
  // The capture program is started through the runner and not with the page's button, so the page
  // learns of it in the Tick() that follows.
  ASSERT_TRUE(runner.Start(lmTaviCapture, {}, error)) << error;
  frame->Tick();
  EXPECT_TRUE(folder->isReadOnly());
  // This policy stops tabbing and clicking into the field, but a direct setFocus() still works.
  // The steps below use that to play through a focus that arrives and leaves all the same.
  EXPECT_EQ(folder->focusPolicy(), Qt::NoFocus);  // tabbing passes it by
  size_t shown = io.Shown.size();
  folder->setFocus();
  emit folder->editingFinished();  // what leaving the field sends
  Control<QPushButton>(*frame, "btCaptureStart")->setFocus();
  // The number of dialogs is the same as before the focus moved, so leaving the locked field
  // raised no question.
  EXPECT_EQ(io.Shown.size(), shown) << io.Last().Text;

  // Typed in while TaviCapture runs is still answered (both programs share the folder).
  runner.Kill(lmTaviCapture);
  // The page sees the end of the program in a later Tick(), so the field is watched until it can
  // be edited again.
  ASSERT_TRUE(WaitUntil([&] {
    frame->Tick();
    return !folder->isReadOnly();
  }));
  EXPECT_EQ(folder->focusPolicy(), Qt::StrongFocus);
}

TEST_F(JobFrame, ImageNamesKeepTheirEndsAndShowTheirPath) {
  Init();
  NewJobWithImages(0);
  std::vector<std::string> files;
  // The four names share a long beginning and differ in the number at the end. Cut off at the
  // right, they would all look alike.
  for (int i = 1; i <= 4; ++i)
    files.push_back(dir.Write(Format("a long folder of captures/2024-05-01 night/Mirror 200mm "
                                     "test_Light_2s_%04d.fits",
                                     i),
                              FitsUInt16File(TDoubleImage(8, 8, 100.0))));
  io.OpenAnswers.push_back(files);
  Control<QPushButton>(*frame, "btImgAdd")->click();
  auto* list = Control<QTreeWidget>(*frame, "lvJobImages");
  ASSERT_EQ(list->topLevelItemCount(), 4);
  QFontMetrics fm(list->font());
  std::set<QString> shown;
  for (int i = 0; i < 4; ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    // The tool tip holds the full path, whatever the width of the column leaves of the cell.
    EXPECT_EQ(row->toolTip(icImage).toStdString(), files[i]);
    // As the column shows it when it is narrow: the end of the name stays.
    QString text = ElideFileCell(row->text(icImage), fm, fm.horizontalAdvance("Mirror 200mm te"));
    EXPECT_TRUE(text.endsWith(QString::fromStdString(Format("%d.fits", i + 1))))
        << text.toStdString();
    // A set keeps equal texts once, so a size of 4 proves that the shortened names can still be
    // told apart.
    shown.insert(text);
  }
  EXPECT_EQ(shown.size(), 4u);
  // An image outside the job's folder: the folder is shortened before the name.
  QString cell = "Mirror 200mm test_Light_2s_0003.fits   (/data/a long folder of captures/night)";
  // The width is enough for the whole name and a short folder. What has to be left out must come
  // from the folder, so the name stays whole and the cell still ends with the last letter of
  // "night" and the bracket.
  QString wider = ElideFileCell(
      cell, fm, fm.horizontalAdvance("Mirror 200mm test_Light_2s_0003.fits   (/data/a)"));
  EXPECT_TRUE(wider.startsWith("Mirror 200mm test_Light_2s_0003.fits   (/")) << wider.toStdString();
  EXPECT_TRUE(wider.endsWith("t)") && wider.contains(QChar(0x2026))) << wider.toStdString();
  // With room to spare the text comes back unchanged, without an ellipsis.
  EXPECT_EQ(ElideFileCell(cell, fm, 10000), cell);
}

TEST_F(JobFrame, TextsCaptionsAndTheStatusOfAnotherJob) {
  Init();
  NewJobWithImages(1);
  frame->show();
  // The three boxes under the list have their captions above them.
  const std::pair<const char*, const char*> boxes[] = {
      {"lbJobMap", "imgJobMap"}, {"lbJobResult", "mmJobResult"}, {"lbJobFrame", "imgJobFrame"}};
  const char* captions[] = {"Map", "Result", "Preview"};
  for (int i = 0; i < 3; ++i) {
    auto* caption = Control<QLabel>(*frame, boxes[i].first);
    auto* box = Control<QWidget>(*frame, boxes[i].second);
    EXPECT_EQ(caption->text(), captions[i]);
    EXPECT_TRUE(caption->isVisible());
    // A caption and its box may have different parents, so both are mapped to the frame. The lower
    // edge of the caption must not lie below the upper edge of the box.
    EXPECT_LE(caption->mapTo(frame.get(), QPoint(0, caption->height())).y(),
              box->mapTo(frame.get(), QPoint(0, 0)).y());
  }
  // "Measure: 4 images" with room between the count and its word.
  auto* count = Control<QSpinBox>(*frame, "seMeasureCount");
  EXPECT_GE(Control<QLabel>(*frame, "lbMeasureImages")->x(), count->x() + count->width() + 4);
  // Long paths of the memo wrap instead of scrolling sideways.
  auto* memo = Control<QPlainTextEdit>(*frame, "mmJobResult");
  // The 300 letters contain no place for a break between words, so wrapping at words alone would
  // not be enough to keep the line inside the box.
  memo->setPlainText(
      QString::fromStdString("Protocol: " + dir / std::string(300, 'x') + "/protocol.txt"));
  // The text is laid out and the scroll range set before it is read. A maximum of 0 means that
  // there is nothing to scroll to.
  QCoreApplication::processEvents();
  EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
  // The status line of one job does not stay with the next.
  HoldSetOf(lmRonchi);
  Control<QPushButton>(*frame, "btRunBatch")->click();
  ASSERT_TRUE(WaitUntil(
      [&] {
        frame->Tick();
        return frame->Logic()->Batch().Mode() == rmIdle;
      },
      20000));
  // Makes sure there is a status to lose: without a finished run the line might be empty anyway,
  // and the last check would prove nothing.
  ASSERT_TRUE(RunState(*frame).startsWith("Done: ")) << RunState(*frame).toStdString();
  Control<QLineEdit>(*frame, "edJobName")->setText("M2");
  Control<QPushButton>(*frame, "btJobNew")->click();
  EXPECT_EQ(Job().Name, "M2");
  EXPECT_EQ(RunState(*frame), "");
}

TEST_F(JobFrame, FieldsKeepTheirHeightAndTheBoxesShareTheWidth) {
  Init();
  frame->show();
  // The page in a window of 640 x 400.
  frame->resize(640, 330);
  // The layout follows the new size while events are handled, so the geometry is read after this.
  QCoreApplication::processEvents();
  std::vector<QRect> fields;
  for (const char* name :
       {"edDiameter", "edFocal", "edRoc", "edConic", "edObstruction", "edWave", "edPixel"}) {
    auto* edit = Control<QLineEdit>(*frame, name);
    // A cramped layout could squeeze the fields below the height their text needs. Qt's own
    // minimum is the measure here, as it follows the font and the style.
    EXPECT_GE(edit->height(), edit->minimumSizeHint().height()) << name;
    // Kept in the coordinates of the frame, so fields with different parents can be compared with
    // each other.
    fields.push_back(QRect(edit->mapTo(frame.get(), QPoint(0, 0)), edit->size()));
  }
  // The inner loop starts after i, so each pair is looked at once and no field is compared with
  // itself.
  for (size_t i = 0; i < fields.size(); ++i)
    for (size_t j = i + 1; j < fields.size(); ++j)
      EXPECT_FALSE(fields[i].intersects(fields[j])) << i << " " << j;
  // At 900 pixels the memo keeps its share beside the pictures.
  frame->resize(900, 600);
  QCoreApplication::processEvents();
  int memo = Control<QPlainTextEdit>(*frame, "mmJobResult")->width();
  // The memo must be wider than the map beside it, and the fixed lower limit of 150 keeps both
  // from shrinking together unnoticed.
  EXPECT_GT(memo, Control<QWidget>(*frame, "imgJobMap")->width());
  EXPECT_GT(memo, 150);
}

TEST_F(JobFrame, ADoubleClickOnThePreviewShowsTheImageInTheViewer) {
  Init();
  NewJobWithImages(2);
  auto* preview = Control<TJobPicture>(*frame, "imgJobFrame");
  // No image is chosen yet, so there is nothing to hand over and the double click must be ignored.
  QTest::mouseDClick(preview, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(viewed.empty());  // no preview yet
  auto* list = Control<QTreeWidget>(*frame, "lvJobImages");
  list->setCurrentItem(list->topLevelItem(1));
  QTest::mouseDClick(preview, Qt::LeftButton, {}, QPoint(20, 20));
  // The list holds exactly one entry, the full path of the chosen image. It also shows that the
  // two clicks led to a single call.
  EXPECT_EQ(viewed, std::vector<std::string>{Job().ImagePath(1)});
}
