// The job page's preparation row on the offscreen platform, driven as a
// user does: button clicks, Space in the list, the answers to the questions
// scripted. Quality with an unreadable image, the two sides of a Roddier
// test kept apart, images rejected by hand, stacking, and the calibration
// question.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "TaviCalibFrames.h"
#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "calibration/TaviCalibLib.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviJobImageLoad.h"
#include "modules/TaviRunner.h"
#include "pages/ui/JobFrameUnit.h"
#include "pages/ui/TaviElidedLabel.h"
#include "results/TaviDraw.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// The scripted user, who also looks at the page whenever the page lets the
// window paint during a long action.
class TWatchingIo : public TTaviFakeUserIo {
 public:
  std::function<void()> OnEvents;
  void ProcessEvents() override {
    TTaviFakeUserIo::ProcessEvents();
    if (OnEvents) OnEvents();
  }
};

// A star field whose stars have the given FWHM; the star positions are the
// same in every frame, the noise is the frame's own.
std::string StarFrame(double fwhm, uint32_t noiseSeed) {
  TSynthStar star;
  star.Fwhm = fwhm;
  star.Amplitude = 3000;
  TDoubleImage plane = SynthStarField(160, 120, 500, 0, 26, star, nullptr, 1);
  AddSynthNoise(plane, 6, noiseSeed);
  return FitsUInt16File(plane);
}

class JobPrep : public ::testing::Test {
 protected:
  JobPrep() : settings(dir / "cfg/TaviAnalyser.cfg") {
    settings.DataDir = dir / "data/";
    runner.Locator().ExeDir = dir / "no-programs/";
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    TTaviPageContext context;
    context.Settings = &settings;
    context.Runner = &runner;
    context.Io = &io;
    context.Log = [this](const std::string& line) { log.push_back(line); };
    frame = std::make_unique<TJobFrame>(context);
    frame->ApplyAdvanced(true);
    frame->resize(1320, 680);
  }

  TTaviJob& Job() { return *frame->Logic()->Job(); }
  // A new job with one image per FWHM (0 = a file that is no image), each
  // with the given settings of the method.
  void NewJob(const std::vector<double>& fwhms,
              const std::vector<std::vector<std::string>>& settingsOf = {}) {
    Control<QLineEdit>(*frame, "edJobName")->setText("prep");
    Control<QPushButton>(*frame, "btJobNew")->click();
    ASSERT_NE(frame->Logic()->Job(), nullptr) << JoinText(io.Texts(), "\n");
    std::vector<std::string> files;
    for (size_t i = 0; i < fwhms.size(); ++i)
      files.push_back(dir.Write(Format("img/f%d.fits", static_cast<int>(i) + 1),
                                fwhms[i] > 0 ? StarFrame(fwhms[i], 100 + static_cast<uint32_t>(i))
                                             : std::string("not an image")));
    io.OpenAnswers.push_back(files);
    Control<QPushButton>(*frame, "btImgAdd")->click();
    for (size_t i = 0; i < settingsOf.size(); ++i)
      for (const std::string& s : settingsOf[i])
        Job().SetImageSetting(static_cast<int>(i), NameOfLine(s), ValueOfLine(s));
    frame->Logic()->Images().Refresh();
  }
  // The same through the main window's menu, its star frames ready for the quality.
  void NewJobThroughTheMenu(TTaviMainForm& form, const std::vector<double>& fwhms) {
    form.MenuAction(cmJobNew)->trigger();
    ASSERT_NE(form.JobFrame()->Logic()->Job(), nullptr) << JoinText(io.Texts(), "\n");
    form.SyncMenu();
    std::vector<std::string> files;
    for (size_t i = 0; i < fwhms.size(); ++i)
      files.push_back(dir.Write(Format("w/f%d.fits", static_cast<int>(i) + 1),
                                StarFrame(fwhms[i], static_cast<uint32_t>(i) + 1)));
    io.OpenAnswers.push_back(files);
    form.MenuAction(cmImgAdd)->trigger();
    form.SyncMenu();
    ASSERT_TRUE(form.MenuAction(cmImgQuality)->isEnabled()) << JoinText(io.Texts(), "\n");
  }
  void Click(const char* name) { Control<QPushButton>(*frame, name)->click(); }
  QTreeWidget* List() { return Control<QTreeWidget>(*frame, "lvJobImages"); }
  std::vector<std::string> Column(int c) {
    std::vector<std::string> cells;
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      cells.push_back(List()->topLevelItem(i)->text(c).toStdString());
    return cells;
  }
  // The rows are in job order (the list is not sorted in these tests).
  void SelectRows(const std::vector<int>& rows) {
    List()->clearSelection();
    for (int r : rows) List()->topLevelItem(r)->setSelected(true);
    List()->setCurrentItem(List()->topLevelItem(rows.front()), 0, QItemSelectionModel::NoUpdate);
  }
  void PressSpace() { QTest::keyClick(List(), Qt::Key_Space); }
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  int LoggedStartingWith(const std::string& start) const {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }
  TTaviJob Saved() {
    TTaviJob saved;
    std::string error;
    EXPECT_TRUE(saved.Load(Job().Folder, error)) << error;
    return saved;
  }

  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TTaviSettings settings;
  TTaviRunner runner;
  TWatchingIo io;
  std::vector<std::string> log;
  std::unique_ptr<TJobFrame> frame;
};

using TTexts = std::vector<std::string>;

}  // namespace

TEST_F(JobPrep, QualityLogsAndCountsAnUnreadableImageWhileTheWindowPaints) {
  NewJob({3.0, 2.4, 0, 4.0});
  struct TSeen {
    std::string State;
    bool Busy, ButtonOn, Cursor;
  };
  std::vector<TSeen> seen;
  io.OnEvents = [&] {
    seen.push_back({Control<QLabel>(*frame, "lbRunState")->text().toStdString(), frame->IsBusy(),
                    Control<QPushButton>(*frame, "btImgStack")->isEnabled(), io.BusyDepth > 0});
  };
  Click("btImgQuality");
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].State, Format("quality %d / 4", static_cast<int>(i) + 1));
    EXPECT_TRUE(seen[i].Busy && seen[i].Cursor) << i;
    EXPECT_FALSE(seen[i].ButtonOn) << i;
  }
  EXPECT_FALSE(frame->IsBusy());
  EXPECT_EQ(io.BusyDepth, 0);
  EXPECT_TRUE(Control<QPushButton>(*frame, "btImgStack")->isEnabled());

  EXPECT_EQ(LoggedStartingWith("Job: quality: image 3 - f3.fits: "), 1) << JoinText(log, "\n");
  EXPECT_TRUE(Logged("Job: quality of 3 image(s) evaluated, 1 not readable"));
  // The status line ends with the outcome, not the last step.
  EXPECT_EQ(Control<QLabel>(*frame, "lbRunState")->text(),
            "quality of 3 image(s) evaluated, 1 not readable");
  EXPECT_EQ(Column(3), (TTexts{"used", "REFERENCE", "used", "used"}));
  const TTexts scores = Column(9);
  EXPECT_TRUE(!scores[0].empty() && scores[2].empty() && !scores[3].empty());
  // Saved at once, the unreadable image without a measurement.
  TTaviJob saved = Saved();
  EXPECT_EQ(saved.Images[1].Use, liuReference);
  EXPECT_TRUE(saved.Images[0].Quality.Valid);
  EXPECT_FALSE(saved.Images[2].Quality.Valid);
}

TEST_F(JobPrep, QualityTwiceKeepsTheReference) {
  NewJob({3.4, 3.0, 2.6, 3.8});
  Click("btImgQuality");
  const TTexts uses = Column(3), scores = Column(9);
  EXPECT_EQ(uses, (TTexts{"used", "used", "REFERENCE", "used"}));
  Click("btImgQuality");
  EXPECT_EQ(Column(3), uses);
  EXPECT_EQ(Column(9), scores);
  EXPECT_TRUE(Logged("Job: quality of 4 image(s) evaluated"));
}

TEST_F(JobPrep, TwoRoddierSidesKeepTheirBestAndAReferenceEach) {
  const std::vector<std::string> intra = {"Side=intra"}, extra = {"Side=Extra"};
  NewJob({3.0, 2.4, 3.6, 4.2, 5.0, 4.4, 3.2, 2.6, 3.8, 5.2},
         {intra, intra, intra, intra, intra, extra, {"Side=EXTRA"}, extra, extra, extra});
  Click("btImgKeep");
  EXPECT_EQ(io.Last().Title, "Job");
  EXPECT_EQ(io.Last().Text, "Evaluate the quality of the images first.");

  Click("btImgQuality");
  Control<QSpinBox>(*frame, "seImgKeep")->setValue(80);
  Click("btImgKeep");
  EXPECT_TRUE(
      Logged("Job: best 80 % kept (in each group by Side): 2 of 10 evaluated image(s) rejected by "
             "quality"))
      << JoinText(log, "\n");
  // The widest stars of each side go; the sharpest of each side is its reference.
  EXPECT_EQ(Column(3), (TTexts{"used", "REFERENCE", "used", "used", "rejected (quality)", "used",
                               "used", "REFERENCE", "used", "rejected (quality)"}));
  EXPECT_EQ(Control<QLabel>(*frame, "lbImgCount")->text(), "10 image(s), 2 rejected");
  EXPECT_EQ(Saved().Images[9].Use, liuRejectedQuality);
}

TEST_F(JobPrep, HandRejectionSurvivesApplyAndSpaceUsesTheImageAgain) {
  NewJob({3.0, 2.4, 3.6, 4.2, 5.0});
  Click("btImgQuality");
  SelectRows({1});
  PressSpace();
  // The reference rejected by hand: the next best takes its place.
  EXPECT_EQ(Column(3), (TTexts{"REFERENCE", "rejected (by hand)", "used", "used", "used"}));
  EXPECT_EQ(List()->currentItem(), List()->topLevelItem(1));
  EXPECT_TRUE(List()->topLevelItem(1)->isSelected());

  // 60 % of the four that compete keeps three: only the widest goes.
  Control<QSpinBox>(*frame, "seImgKeep")->setValue(60);
  Click("btImgKeep");
  EXPECT_EQ(Column(3),
            (TTexts{"REFERENCE", "rejected (by hand)", "used", "used", "rejected (quality)"}));
  EXPECT_TRUE(
      Logged("Job: best 60 % kept (in each group by Side): 1 of 5 evaluated image(s) rejected by "
             "quality"));

  // Space again (the row is still selected): used, and the best again.
  PressSpace();
  EXPECT_EQ(Column(3), (TTexts{"used", "REFERENCE", "used", "used", "rejected (quality)"}));
  // Use / reject on the image rejected by quality uses it again too.
  SelectRows({4});
  Click("btImgUse");
  EXPECT_EQ(Column(3)[4], "used");
  EXPECT_EQ(Saved().Images[4].Use, liuUsed);
}

TEST_F(JobPrep, ThePreviewShowsTheSelectedImageOrNothing) {
  NewJob({3.0, 2.4, 3.6});
  Click("btImgQuality");
  auto* preview = Control<TJobPicture>(*frame, "imgJobFrame");
  SelectRows({1});
  PressSpace();
  ASSERT_EQ(Column(3)[1], "rejected (by hand)");
  EXPECT_FALSE(preview->Picture().isNull());
  // The rejected row deselected: its picture goes with it.
  List()->clearSelection();
  EXPECT_TRUE(preview->Picture().isNull());
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), -1);
  EXPECT_EQ(frame->Logic()->PreviewFile(), "");
  // Of two selected rows the current one is shown; deselected, the other.
  SelectRows({0, 2});
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), 0);
  List()->topLevelItem(0)->setSelected(false);
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), 2);
  EXPECT_EQ(frame->Logic()->PreviewFile(), Job().ImagePath(2));
  EXPECT_FALSE(preview->Picture().isNull());
}

TEST_F(JobPrep, StacksOnlyTheGroupOfThreeAndUseRejectReturnsAStackedImage) {
  const std::vector<std::string> a = {"Side=intra"}, b = {"Side=extra"};
  NewJob({3.0, 3.0, 3.2, 3.1}, {a, b, b, b});
  // With two of the three rejected by hand no group has 2 used images.
  SelectRows({2, 3});
  Click("btImgUse");
  Click("btImgStack");
  EXPECT_EQ(io.Last().Text,
            "No group of at least 2 used images with the same settings of the method.");
  SelectRows({2, 3});
  PressSpace();

  Control<QComboBox>(*frame, "cbStackMethod")->setCurrentIndex(1);
  io.Answers = {TTaviAnswer::No, TTaviAnswer::Yes};
  Click("btImgStack");
  EXPECT_EQ(io.Last().Title, "Job");
  EXPECT_EQ(io.Last().Text,
            "Stack 1 group(s) of images (3) by mean? The stacks are added to the job and replace "
            "their images in the set (Use / reject returns them).");
  EXPECT_FALSE(DirectoryExists(Job().Folder + "stack"));
  EXPECT_EQ(Job().Images.size(), 4u);

  // The preview of a frame that goes into the stack is drawn again (its caption says so).
  SelectRows({2});
  auto* preview = Control<TJobPicture>(*frame, "imgJobFrame");
  const QImage before = preview->Picture();
  ASSERT_FALSE(before.isNull());
  std::vector<std::string> states;
  // Meanwhile the window draws the preview again and the user types into the
  // profile: the group is stacked beside the window's own work.
  io.OnEvents = [&] {
    states.push_back(Control<QLabel>(*frame, "lbRunState")->text().toStdString());
    frame->Logic()->RedrawPictures();
    Control<QLineEdit>(*frame, "edDiameter")->setText(states.size() % 2 ? "250" : "200");
  };
  Click("btImgStack");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "stack 1 / 1");
  EXPECT_EQ(io.BusyDepth, 0);
  EXPECT_FALSE(frame->IsBusy());
  ASSERT_EQ(Job().Images.size(), 5u);
  EXPECT_TRUE(FileExists(Job().Folder + "stack/stack-1.fits"));
  EXPECT_EQ(LoggedStartingWith("Job: stack stack-1.fits: 3 of 3 images, mean, alignment "), 1)
      << JoinText(log, "\n");
  EXPECT_TRUE(Logged("Job: 1 stack(s) added to the job"));
  // The row stays selected with the row of the stack added below it.
  EXPECT_TRUE(List()->topLevelItem(2)->isSelected());
  EXPECT_EQ(frame->Logic()->Images().SelectedImage(), 2);
  EXPECT_NE(preview->Picture(), before);
  EXPECT_EQ(Column(3), (TTexts{"used", "in a stack", "in a stack", "in a stack", "used"}));
  EXPECT_EQ(Column(10)[4], "Side=extra");
  EXPECT_FALSE(Column(4)[4].empty());  // the stack is measured
  Click("btImgStack");
  EXPECT_EQ(io.Last().Text, "No new images to stack: stacked already (stack-1).");

  SelectRows({2});
  Click("btImgUse");
  EXPECT_EQ(Column(3), (TTexts{"used", "in a stack", "used", "in a stack", "used"}));
  EXPECT_EQ(Saved().Images.size(), 5u);
}

TEST_F(JobPrep, CalibrationQuestionFindsAgainKeepsOrRemoves) {
  // Lights with the folders Dark and Flat beside them.
  TSynthCalibModel m;
  m.Width = 200;
  m.Height = 150;
  m.StarSpacing = 40;
  std::vector<std::string> lights;
  for (int i = 0; i < 3; ++i) {
    lights.push_back(dir / Format("night/Lights/l%d.fits", i));
    std::string darkPath = dir / Format("night/Lights/Dark/d%d.fits", i);
    std::string flatPath = dir / Format("night/Lights/Flat/f%d.fits", i);
    for (const std::string& p : {lights.back(), darkPath, flatPath})
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ASSERT_TRUE(SynthWriteCalibFrame(lights.back(), m, scfLight, 60, -10, 10 + i));
    ASSERT_TRUE(SynthWriteCalibFrame(darkPath, m, scfDark, 60, -10, 20 + i));
    ASSERT_TRUE(SynthWriteCalibFrame(flatPath, m, scfFlat, 1, -10, 30 + i));
  }
  Control<QPushButton>(*frame, "btJobNew")->click();
  io.OpenAnswers.push_back(lights);
  Click("btImgAdd");

  Click("btImgCalib");
  EXPECT_EQ(LoggedStartingWith("Job: calibration: light: SynthCam 1 200x150"), 1)
      << JoinText(log, "\n");
  EXPECT_TRUE(
      Logged("Job: calibration masters set - evaluate the quality again to measure the calibrated "
             "images"));
  const TTaviJobMasters found = Job().Masters;
  EXPECT_TRUE(FileExists(found[lckDark]) && FileExists(found[lckFlat]));
  EXPECT_EQ(Saved().Masters, found);

  // Cancel and closing the box leave everything as it was, without a search.
  io.ButtonAnswers = {2, -1};
  Click("btImgCalib");
  EXPECT_EQ(io.Last().Title, "Calibration");
  EXPECT_EQ(io.Last().Text, "The job has calibration masters:\r\n" + Job().CalibInfo +
                                "\r\n\r\nFind the calibration frames again, or remove the "
                                "calibration of the job?");
  EXPECT_EQ(io.ButtonCaptions.back(), (TTexts{"Find again", "Remove", "Cancel"}));
  Click("btImgCalib");
  EXPECT_EQ(Job().Masters, found);
  EXPECT_EQ(LoggedStartingWith("Job: calibration: light:"), 1);

  // A search that finds nothing keeps the masters the job has.
  std::filesystem::remove_all(dir / "night/Lights/Dark");
  std::filesystem::remove_all(dir / "night/Lights/Flat");
  std::filesystem::remove_all(dir / "data/Masters");
  io.ButtonAnswers = {0};
  Click("btImgCalib");
  EXPECT_EQ(LoggedStartingWith("Job: calibration: light:"), 2);
  EXPECT_EQ(io.Last().Title, "Calibration");
  EXPECT_NE(io.Last().Text.find("no calibration frames"), std::string::npos) << io.Last().Text;
  EXPECT_EQ(Job().Masters, found);

  // Remove clears them without a search.
  io.ButtonAnswers = {1};
  Click("btImgCalib");
  EXPECT_TRUE(Logged("Job: calibration of the job removed"));
  EXPECT_EQ(LoggedStartingWith("Job: calibration: light:"), 2);
  EXPECT_FALSE(Job().HasMasters());
  EXPECT_TRUE(Job().CalibInfo.empty());
  EXPECT_FALSE(Saved().HasMasters());
}

TEST_F(JobPrep, CalibrationShowsAKindWhoseFramesGaveNoMaster) {
  TSynthCalibModel m;
  m.Width = 64;
  m.Height = 48;
  const std::string light = dir / "night/Lights/l.fits";
  std::filesystem::create_directories(dir / "night/Lights/Dark");
  std::filesystem::create_directories(dir / "night/Lights/Flat");
  ASSERT_TRUE(SynthWriteCalibFrame(light, m, scfLight, 60, -10, 1));
  ASSERT_TRUE(SynthWriteCalibFrame(dir / "night/Lights/Dark/d.fits", m, scfDark, 60, -10, 2));
  const std::string cut = ReadAll(light).substr(0, 2880 + 100);
  for (const char* name : {"f1.fits", "f2.fits"})
    dir.Write("night/Lights/Flat/" + std::string(name), cut);
  Control<QPushButton>(*frame, "btJobNew")->click();
  io.OpenAnswers.push_back({light});
  Click("btImgAdd");
  Click("btImgCalib");
  EXPECT_TRUE(FileExists(Job().Masters[lckDark]));
  EXPECT_TRUE(Saved().HasMasters());
  EXPECT_TRUE(Logged("Job: no master made of the flat frames (see the report)"))
      << JoinText(log, "\n");
  EXPECT_NE(Control<QLabel>(*frame, "lbRunState")
                ->text()
                .toStdString()
                .find("no master made of the flat frames"),
            std::string::npos);
}

TEST_F(JobPrep, PreviewIsTheCalibratedPlane) {
  NewJob({3.0});
  Job().Masters[lckDark] = dir / "gone/master-dark-00000000.fits";
  TDoubleImage plane;
  double saturation = 0;
  std::string error;
  ASSERT_FALSE(LoadJobImagePlane(Job(), 0, true, plane, saturation, error));
  ASSERT_EQ(error.rfind("calibration: ", 0), 0u) << error;
  SelectRows({0});
  frame->Logic()->Images().Selected(0);
  auto* preview = Control<TJobPicture>(*frame, "imgJobFrame");
  TTaviMemoryPicture expected(preview->PictureWidth(), preview->PictureHeight());
  ShowMessagePicture(expected, error);
  EXPECT_EQ(preview->Picture(), expected.Picture);
}

TEST_F(JobPrep, TheStatusBarCountsTheQualityStepsWithThePage) {
  TTaviMainFormOptions options;
  options.Io = &io;
  TTaviMainForm form(options);
  ASSERT_NO_FATAL_FAILURE(NewJobThroughTheMenu(form, {3.0, 2.5, 2.8}));
  auto* line = Control<QLabel>(form, "lbRunState");
  auto* status = Control<TTaviElidedLabel>(form, "StatusActivity");
  TTexts onPage, inStatusBar;
  io.OnEvents = [&] {
    onPage.push_back(line->text().toStdString());
    inStatusBar.push_back(status->isHidden() ? "" : status->FullText().toStdString());
  };
  form.MenuAction(cmImgQuality)->trigger();
  EXPECT_EQ(onPage, (TTexts{"quality 1 / 3", "quality 2 / 3", "quality 3 / 3"}));
  EXPECT_EQ(inStatusBar, onPage);
  EXPECT_TRUE(status->isHidden());  // nothing runs any more
}

TEST_F(JobPrep, MainWindowRefusesToCloseWhileTheQualityRuns) {
  TTaviMainFormOptions options;
  options.Io = &io;
  TTaviMainForm form(options);
  ASSERT_NO_FATAL_FAILURE(NewJobThroughTheMenu(form, {3.0, 2.5}));
  std::vector<bool> closed, menuOn;
  io.OnEvents = [&] {
    closed.push_back(form.close());
    form.SyncMenu();
    menuOn.push_back(form.MenuAction(cmImgQuality)->isEnabled());
  };
  form.MenuAction(cmImgQuality)->trigger();
  EXPECT_EQ(closed, (std::vector<bool>{false, false}));
  EXPECT_EQ(io.StatusLines.back(),
            "Not closed: a long action of the page is still running - close again when it has "
            "ended");
  EXPECT_EQ(menuOn, (std::vector<bool>{false, false}));
  io.OnEvents = nullptr;
  form.SyncMenu();
  EXPECT_TRUE(form.MenuAction(cmImgQuality)->isEnabled());
  EXPECT_EQ(form.JobFrame()->Logic()->Job()->Images[1].Use, liuReference);
}
