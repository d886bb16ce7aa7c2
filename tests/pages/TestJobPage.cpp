// The job page's decisions without widgets: the page logic driven through a
// scripted view (what the user typed, which rows are selected) and the
// scripted user, checking what the page shows, asks and stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "TaviFakeUserIo.h"
#include "TaviGuiTestApp.h"
#include "TaviImageFixtures.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "modules/TaviRunner.h"
#include "pages/TaviJobPage.h"
#include "results/TaviDraw.h"

namespace {

// The widgets as plain values: the test types into the fields and selects
// rows; the page's setters land here.
class TFakeJobView : public TTaviJobPageView {
 public:
  TTaviProfileTexts ProfileFields() override { return fields; }
  // The typed name is put aside before the assignment overwrites it and comes back when the
  // incoming texts have no name, so showing a nameless profile does not wipe what the test typed.
  void ShowProfileFields(const TTaviProfileTexts& texts) override {
    std::string name = fields.Name;
    fields = texts;
    if (texts.Name.empty()) fields.Name = name;
  }
  void SetProfileNames(const std::vector<std::string>& names) override { profileNames = names; }
  void SetProfileName(const std::string& name) override { fields.Name = name; }
  void MarkProfileField(TTaviProfileField field) override { marked = field; }
  std::string JobNameText() override { return jobName; }
  void SetJobNameText(const std::string& text) override { jobName = text; }
  // Keeps the first text and drops the second argument; the tests read the shown folder from it.
  void SetJobFolder(const std::string& text, const std::string&) override { folder = text; }
  int ModuleIndex() override { return module; }
  void SetModuleIndex(int index) override { module = index; }
  void SetImageRows(const std::vector<TTaviImageRow>& r) override { rows = r; }
  std::vector<int> SelectedImages() override { return selected; }
  // The page writes into the same vector the tests fill, so a test sets its selection right before
  // the click that reads it.
  void SelectImages(const std::vector<int>& indexes) override { selected = indexes; }
  int KeepPercent() override { return keepPercent; }
  int StackMethodIndex() override { return stackMethod; }
  bool TrailsChecked() override { return trails; }
  void SetImageCount(const std::string& text) override { count = text; }
  void SetCamerasVisible(bool visible) override { cameras = visible; }
  void SetResultLines(const std::vector<std::string>& lines) override { result = lines; }
  void AddResultLine(const std::string& line) override { result.push_back(line); }
  TTaviPictureControl& MapPicture() override { return map; }
  TTaviPictureControl& FramePicture() override { return preview; }
  // A null QImage is the empty state; the tests tell it from a drawn picture by isNull().
  void ClearMapPicture() override { map.SetPicture(QImage()); }
  void SetRunState(const std::string& text) override { runState = text; }
  void SetButtons(const TTaviJobButtons& b) override { buttons = b; }
  std::string CaptureDirText() override { return captureDir; }
  void SetCaptureDirText(const std::string& text) override { captureDir = text; }
  std::string CaptureArgsText() override { return captureArgs; }
  void SetCaptureArgsText(const std::string& text) override { captureArgs = text; }
  bool WatchChecked() override { return watch; }
  void SetWatchChecked(bool checked) override { watch = checked; }
  int MeasureCount() override { return 4; }
  void ShowCaptureRunning(bool) override {}

  TTaviProfileTexts fields;
  TTaviProfileField marked = pfNone;
  std::vector<std::string> profileNames;
  std::string jobName, folder, count, runState, captureDir, captureArgs;
  // -1 stands for no module chosen. The tests set 2 and 4, which the job stores by name as
  // TaviSHartman and TaviRoddier.
  int module = -1;
  std::vector<TTaviImageRow> rows;
  std::vector<int> selected;
  bool cameras = false, watch = false;
  int keepPercent = 80, stackMethod = 0;
  bool trails = true;
  std::vector<std::string> result;
  // Pictures held in memory at a fixed 200 x 200, so the page can draw and a test can look at the
  // result without a window.
  TTaviMemoryPicture map{200, 200}, preview{200, 200};
  TTaviJobButtons buttons;
};

// A page with its own settings, runner, scripted user and view, all kept inside one temporary
// folder. A test changes the view or queues an answer in io, calls the page's click method, then
// compares the view, io, the log and the files on disk.
class JobPage : public ::testing::Test {
 protected:
  // The program lookup is pointed at folders that no test makes and both searches are switched
  // off, so the outcome does not depend on what is installed on the machine. The page member is
  // already constructed when this body runs; InitPage comes last because it needs the data folder,
  // the locator and the Qt application set up above it.
  JobPage() : settings(dir / "cfg/TaviAnalyser.cfg") {
    settings.DataDir = dir / "data/";
    runner.Locator().ExeDir = dir / "no-programs/";
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    EnsureGuiApplication();
    page.InitPage();
  }

  // Writes n frames of 8 x 8 pixels, each with its own constant level (100, 101, 102 for n = 3),
  // and returns their paths. The names start at f1.fits in every call, so a second call writes the
  // same files again.
  std::vector<std::string> ImageFiles(int n) {
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i)
      files.push_back(dir.Write("img/f" + std::to_string(i + 1) + ".fits",
                                FitsUInt16File(TDoubleImage(8, 8, 100.0 + i))));
    return files;
  }
  // Goes through the same click as the user. The assertion leaves this helper but not the test
  // that called it, so its message carries the texts the page showed, which tell why no job was
  // made.
  void NewJob(const std::string& name) {
    view.jobName = name;
    page.JobNewClick();
    ASSERT_NE(page.Job(), nullptr) << JoinText(io.Texts(), "\n");
  }

  // Members are constructed in this order and destroyed in reverse. The folder comes first because
  // the members below build their paths from it, and it goes last, after everything that may still
  // use its files.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TTaviSettings settings;
  TTaviRunner runner;
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  TFakeJobView view;
  // Declared last because it is given the view, settings, runner and io, and its log callback
  // writes into the log member; all of them have to exist before the page and outlast it.
  TTaviJobPage page{view, settings, runner, io, [this](const std::string& l) { log.push_back(l); }};
};

TEST_F(JobPage, StartsWithoutAJobAndAsksForOneBeforeImages) {
  EXPECT_EQ(view.folder, "no job - New, Open or From set");
  EXPECT_TRUE(view.buttons.JobNew);
  EXPECT_FALSE(view.buttons.JobSave);
  EXPECT_FALSE(view.buttons.ImgAdd);
  EXPECT_EQ(view.fields.Diameter, "200");  // the default profile is shown

  // The refusal comes before the file dialog: the last thing shown is the message, not a dialog.
  page.ImgAddClick();
  EXPECT_EQ(io.Last().Text, "Create or open a job first (New, Open, From set).");
  EXPECT_TRUE(io.OpenAnswers.empty());
}

TEST_F(JobPage, NewJobTakesTheTypedProfileAndRefusesAWrongField) {
  view.jobName = "M1";
  view.fields.Diameter = "abc";
  page.JobNewClick();
  EXPECT_EQ(page.Job(), nullptr);
  EXPECT_EQ(io.Last().Title, "New job");
  // rfind with position 0 can match at the very start only, so this is a "begins with" test; the
  // wording after the prefix is left open.
  EXPECT_EQ(io.Last().Text.rfind("Profile: ", 0), 0u) << io.Last().Text;
  EXPECT_FALSE(DirectoryExists(dir / "data/Jobs/M1"));

  view.fields.Diameter = "250";
  // Set in the view without telling the page, so the page has to read the module when the job is
  // made.
  view.module = 4;  // Roddier
  NewJob("M1");
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(page.Job()->Folder + "job.ini"));
  EXPECT_EQ(ini.ReadString("Profile", "DiameterMm"), "250");
  EXPECT_EQ(ini.ReadString("Job", "Module"), "TaviRoddier");
  EXPECT_NE(view.folder.find("-M1"), std::string::npos) << view.folder;
  EXPECT_TRUE(view.buttons.JobSave);
  EXPECT_TRUE(view.buttons.ImgAdd);
  // The job's Folder ends with a separator, which is why "job.ini" can be appended to it directly;
  // the remembered last job is stored without one.
  EXPECT_EQ(settings.LastJob, ExcludeTrailingSeparator(page.Job()->Folder));
}

TEST_F(JobPage, ImagesAddedRemovedAndClearedThroughTheList) {
  NewJob("Imgs");
  // Each element queued here answers one dialog, and the element itself is the list of files
  // chosen in it.
  io.OpenAnswers.push_back(ImageFiles(3));
  page.ImgAddClick();
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[2].Index, 2);
  EXPECT_TRUE(view.buttons.ImgRemove);

  // Two rows that are not neighbours: once row 0 is out, the old row 2 is row 1, so a removal that
  // ignored the shift would run past the end of the two images left. Right is that f2.fits
  // remains.
  view.selected = {0, 2};
  page.ImgRemoveClick();
  ASSERT_EQ(page.Job()->Images.size(), 1u);
  EXPECT_EQ(ExtractFileName(page.Job()->ImagePath(0)), "f2.fits");
  EXPECT_EQ(log.back(), "Job: 2 image(s) removed from the job (the files stay)");
  EXPECT_TRUE(FileExists(dir / "img/f1.fits"));

  // Clearing asks first. The No keeps the one image, and only the Yes of the second click empties
  // the list.
  io.Answers.push_back(TTaviAnswer::No);
  page.ImgClearClick();
  EXPECT_EQ(page.Job()->Images.size(), 1u);
  io.Answers.push_back(TTaviAnswer::Yes);
  page.ImgClearClick();
  EXPECT_TRUE(page.Job()->Images.empty());
  EXPECT_TRUE(view.rows.empty());

  // Stored: a reopened job has no images either.
  TTaviJob again;
  std::string error;
  ASSERT_TRUE(again.Load(page.Job()->Folder, error)) << error;
  EXPECT_TRUE(again.Images.empty());
}

TEST_F(JobPage, PreviewFollowsTheSelectedImageAndGoesWithIt) {
  NewJob("Preview");
  io.OpenAnswers.push_back(ImageFiles(2));
  page.ImgAddClick();
  // Zero-based, so this is the second file. It sets the image of the preview, while the removal
  // below reads the rows selected in the view; the test has to set both.
  page.Images().Selected(1);
  EXPECT_EQ(page.Images().SelectedImage(), 1);
  EXPECT_FALSE(view.preview.Picture.isNull());

  view.selected = {1};
  page.ImgRemoveClick();
  EXPECT_EQ(page.Images().SelectedImage(), -1);
  EXPECT_TRUE(view.preview.Picture.isNull());
}

TEST_F(JobPage, TheImageDialogOpensWhereTheLastImagesWereChosen) {
  // Queues one answer, clicks Add and returns the folder the dialog was opened with, which is the
  // one known before this answer counted. It relies on the dialog being the last thing shown, so
  // adding the files must not bring up a message.
  auto dialogFolder = [this](const std::vector<std::string>& answer) {
    io.OpenAnswers.push_back(answer);
    page.ImgAddClick();
    return io.Last().Dialog.InitialDir;
  };
  view.captureDir = dir / "capture";  // not made yet
  NewJob("First");
  EXPECT_EQ(dialogFolder(ImageFiles(2)), "");  // nothing known yet
  EXPECT_EQ(settings.LastImageDir, dir / "img/");
  const std::string other = dir.Write("night 2/n1.fits", FitsUInt16File(TDoubleImage(8, 8, 9.0)));
  // This dialog still opens in img/, the folder of the call before; the file chosen in it moves
  // the remembered folder to "night 2" for the next one.
  EXPECT_EQ(dialogFolder({other}), dir / "img/");
  // The folder of the last images, not the job's first image folder, and
  // in a new job too; a cancelled dialog keeps it.
  EXPECT_EQ(dialogFolder({}), dir / "night 2/");
  NewJob("Second");
  EXPECT_EQ(dialogFolder({}), dir / "night 2/");
  EXPECT_EQ(settings.LastImageDir, dir / "night 2/");

  // Folders that are gone are passed over: the job's image folder, else
  // the capture folder.
  std::filesystem::remove_all(dir / "night 2");
  // All three sources fail here: the remembered folder was just deleted, the second job has no
  // images because its dialogs were cancelled, and the capture folder is not made yet.
  EXPECT_EQ(dialogFolder({}), "");
  ASSERT_TRUE(ForceDirectories(view.captureDir));
  EXPECT_EQ(dialogFolder({}), view.captureDir);
  EXPECT_EQ(dialogFolder(ImageFiles(1)), view.captureDir);
  // The job now holds f1.fits from the call above, so its img/ folder wins over the capture folder
  // although that one exists too.
  settings.LastImageDir = dir / "gone/";
  EXPECT_EQ(dialogFolder({}), dir / "img/");
}

TEST_F(JobPage, OpeningAnotherJobSavesTheOpenOneFirst) {
  NewJob("First");
  // Copied, because page.Job() stands for another job after the next New.
  std::string first = page.Job()->Folder;
  NewJob("Second");
  std::string second = page.Job()->Folder;
  // Nothing tells the page about this change, so it can reach the disk only if the page reads the
  // view again when it saves the second job before opening the first.
  view.module = 2;  // an unsaved change of the open job
  io.FolderAnswers.push_back(first);
  page.JobOpenClick();
  ASSERT_NE(page.Job(), nullptr);
  EXPECT_EQ(page.Job()->Folder, first);
  EXPECT_EQ(log.back(), "Job: job opened " + first);
  TTaviJob stored;
  std::string error;
  ASSERT_TRUE(stored.Load(second, error)) << error;
  EXPECT_EQ(stored.Module, "TaviSHartman");
}

TEST_F(JobPage, ReopeningTheOpenJobKeepsItsEdits) {
  NewJob("Same");
  const std::string folder = page.Job()->Folder;
  view.fields.Diameter = "250";  // typed, not saved
  page.Profile().FieldChanged();
  // The dialog's folder comes without the trailing separator that Folder has. A plain comparison
  // would take it for another job, and loading that from disk would bring back the diameter 200.
  io.FolderAnswers.push_back(ExcludeTrailingSeparator(folder));
  page.JobOpenClick();
  ASSERT_NE(page.Job(), nullptr);
  EXPECT_EQ(page.Job()->Folder, folder);
  EXPECT_EQ(view.fields.Diameter, "250");
  EXPECT_EQ(page.Job()->Profile.DiameterMm, 250);
  page.JobSaveClick();
  TTaviJob stored;
  std::string error;
  ASSERT_TRUE(stored.Load(folder, error)) << error;
  EXPECT_EQ(stored.Profile.DiameterMm, 250);
}

TEST_F(JobPage, AFieldThatIsNotWhollyANumberIsRefusedWhereItWasTyped) {
  NewJob("Typed");
  const std::string folder = page.Job()->Folder;
  // Typed key by key: "2" alone would be a 2 mm mirror.
  for (const char* text : {"2", "2O", "2OO"}) {
    // The three texts arrive as they would from the keyboard, with a field change after each; the
    // last two have the letter O in place of a zero.
    view.fields.Diameter = text;
    page.Profile().FieldChanged();
  }
  EXPECT_EQ(view.marked, pfDiameter);
  EXPECT_NE(view.runState.find("  The diameter \"2OO\" is not a number - correct the marked "
                               "field (the job keeps its profile until then)"),
            std::string::npos)
      << view.runState;
  // The job ends with 200, the value from before the typing, although "2" on the way was a number
  // by itself.
  EXPECT_EQ(page.Job()->Profile.DiameterMm, 200);
  // Neither the save nor an evaluation takes anything from it.
  page.JobSaveClick();
  page.RunBatchClick();
  EXPECT_EQ(view.fields.Diameter, "2OO");  // left for the user to correct
  EXPECT_EQ(view.marked, pfDiameter);
  EXPECT_EQ(page.Batch().Mode(), rmIdle);
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(folder + "job.ini"));
  EXPECT_EQ(ini.ReadString("Profile", "DiameterMm"), "200");
  // The whole log is searched, not its last line, because the evaluation clicked after the save
  // may have added lines of its own.
  EXPECT_NE(
      std::find(log.begin(), log.end(), "Job: job not saved: profile: diameter: not a number"),
      log.end());

  // A decimal comma is accepted in the field; the job file below gets the value with a point,
  // "200.5".
  view.fields.Diameter = "200,5";
  page.Profile().FieldChanged();
  EXPECT_EQ(view.marked, pfNone);
  EXPECT_EQ(view.runState, "");
  EXPECT_EQ(page.Job()->Profile.DiameterMm, 200.5);  // a whole number reaches the job at once
  page.JobSaveClick();
  ASSERT_TRUE(ini.LoadFile(folder + "job.ini"));
  EXPECT_EQ(ini.ReadString("Profile", "DiameterMm"), "200.5");
}

TEST_F(JobPage, TheProfileNamesAReferenceMapChosenOrTyped) {
  NewJob("Stand");
  // A file that is no map is refused and changes nothing.
  io.OpenAnswers = {{dir.Write("notes.wft", "not a map")}};
  page.RunCommand(cmProfileReference);
  EXPECT_EQ(io.Last().Title, "Reference map");
  EXPECT_EQ(io.Last().Text, "notes.wft: not a .wft file");
  EXPECT_EQ(view.fields.Reference, "");
  EXPECT_EQ(page.Job()->Profile.ReferenceMap, "");

  // A map is taken with the date of its file; the job has it at once.
  const std::string stand = dir.Write("stand/astigmatism.wft", ResultWftText(32, ZernikeWaves(5)));
  io.OpenAnswers = {{stand}};
  page.RunCommand(cmProfileReference);
  // The last thing shown is the dialog itself, so no message followed it as it did for the refused
  // file above.
  EXPECT_EQ(io.Shown.back().Dialog.Title, "Reference map");
  EXPECT_EQ(view.fields.Reference, stand);
  // The first ten characters of the date text are the day, in the same form as "2026-03-01" below;
  // the time of day is cut off.
  EXPECT_EQ(view.fields.ReferenceDate, DateTimeText(FileDateTime(stand)).substr(0, 10));
  EXPECT_EQ(page.Job()->Profile.ReferenceMap, stand);
  // The date as the user knows it; saved with the job and with the profile.
  view.fields.ReferenceDate = "2026-03-01";
  page.Profile().FieldChanged();
  page.JobSaveClick();
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(page.Job()->Folder + "job.ini"));
  EXPECT_EQ(ini.ReadString("Profile", "ReferenceMap"), stand);
  EXPECT_EQ(ini.ReadString("Profile", "ReferenceDate"), "2026-03-01");
  view.fields.Name = "Stand A";
  // Saved under the name now in the field, then loaded by that name into a fresh profile, so the
  // check reads what was stored and not the page's own copy.
  page.ProfileSaveClick();
  TTaviProfile saved;
  ASSERT_TRUE(LoadProfile("Stand A", saved));
  EXPECT_EQ(saved.ReferenceMap, stand);
  // The next choice starts in the reference's folder; an empty field names none.
  io.OpenAnswers = {{}};
  // One answer with no files in it: the user cancels, and just the folder the dialog opened in is
  // of interest.
  page.RunCommand(cmProfileReference);
  EXPECT_EQ(io.Shown.back().Dialog.InitialDir, dir / "stand");
  // Blanks count as an empty field, and the reference is removed from the job at once.
  view.fields.Reference = "  ";
  page.Profile().FieldChanged();
  EXPECT_EQ(page.Job()->Profile.ReferenceMap, "");
}

TEST_F(JobPage, WhileTheWindowClosesTheTickStartsNothing) {
  NewJob("Closing");
  const std::string capture = dir / "capture";
  ASSERT_TRUE(ForceDirectories(capture));
  view.captureDir = capture;
  view.watch = true;
  page.WatchChanged();
  ASSERT_TRUE(page.Watch().Active());
  // The frame arrives after the watch has become active, so it counts as a new one.
  dir.Write("capture/new_0001.fits", FitsUInt16File(TDoubleImage(8, 8, 100.0)));
  // The same number of ticks as in the loop below, which shows that three are enough to take the
  // file. The empty list is therefore due to the closing and not to too few ticks.
  for (int i = 0; i < 3; ++i) page.ClosingTick();
  EXPECT_TRUE(page.Job()->Images.empty());
  for (int i = 0; i < 3; ++i) page.Tick();  // the same ticks outside the closing do
  EXPECT_EQ(page.Job()->Images.size(), 1u);
}

TEST_F(JobPage, ItsOwnProblemsStayInTheStatusLineUntilTheNextAction) {
  NewJob("Problems");
  io.OpenAnswers.push_back(ImageFiles(1));
  page.ImgAddClick();
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].Hint, dir / "img/f1.fits");  // the whole path as the row's hint
  EXPECT_EQ(page.Activity(), "");                     // nothing runs
  // The status line begins with the time and two blanks. regex_match has to cover the whole text,
  // so nothing may stand before the time.
  const std::regex timed(R"(\d\d:\d\d:\d\d  .*)");

  size_t logged = log.size();
  view.fields.Diameter = "12,5,1";
  page.Profile().FieldChanged();
  EXPECT_TRUE(std::regex_match(view.runState, timed)) << view.runState;
  EXPECT_NE(view.runState.find("  The diameter \"12,5,1\" is not a number"), std::string::npos)
      << view.runState;
  EXPECT_EQ(log.size(), logged);  // shown, not logged key by key
  view.fields.Diameter = "12,5";
  page.Profile().FieldChanged();
  EXPECT_EQ(view.runState, "");

  // The file is spoilt after it was added: the job still lists it, and the failure shows up when
  // the preview reads it. Unlike a wrong field, this problem is logged as well.
  WriteFileBytes(dir / "img/f1.fits", "not a FITS file");
  page.Images().Selected(0);
  EXPECT_TRUE(std::regex_match(view.runState, timed)) << view.runState;
  EXPECT_NE(view.runState.find("  preview of #1: f1.fits"), std::string::npos) << view.runState;
  EXPECT_EQ(log.back().rfind("Job: preview of #1: f1.fits", 0), 0u) << log.back();
  page.BeginAction();
  EXPECT_EQ(view.runState, "");
}

// The menu, the shortcuts and the buttons run the page's actions by command;
// without a job each action shows what it shows first.
TEST_F(JobPage, EachCommandEndsAShownProblemAndRunsItsOwnAction) {
  view.fields.Diameter = "abc";
  page.ProfileFieldChanged();
  ASSERT_NE(view.runState, "");
  struct TCase {
    TTaviCommandId Command;
    const char* What;
    const char* Title;
  };
  // Without a job, the commands that need one end in a message titled "Job"; opening a job, making
  // one from a set and choosing the capture folder go straight to their dialog.
  const TCase cases[] = {
      {cmJobSave, "message", "Job"},
      {cmImgAdd, "message", "Job"},
      {cmRunOpen, "message", "Job"},
      {cmRunBatch, "message", "Job"},
      {cmRunTakeOver, "message", "Job"},
      {cmMeasure, "message", "Job"},
      {cmJobOpen, "folder", "Job folder"},
      {cmJobFromSet, "open", "Set of a module"},
      {cmCaptureDir, "folder", "Capture folder"},
  };
  // Two folder answers for cmJobOpen and cmCaptureDir, and one file answer for cmJobFromSet.
  io.FolderAnswers = {"", ""};  // cancelled
  io.OpenAnswers = {{}};
  for (const TCase& c : cases) {
    // Emptied for each command, so that a size of 1 proves a single dialog or message; a cancelled
    // dialog must not be followed by a message.
    io.Shown.clear();
    EXPECT_TRUE(page.RunCommand(c.Command)) << c.Command;
    EXPECT_EQ(view.runState, "") << c.Command;
    ASSERT_EQ(io.Shown.size(), 1u) << c.Command;
    EXPECT_EQ(io.Last().What, c.What) << c.Command;
    EXPECT_EQ(io.Last().Title, c.Title) << c.Command;
  }
  // The field still holds "abc" from the start, and a profile with a wrong field could not be
  // saved.
  view.fields.Diameter = "200";
  EXPECT_TRUE(page.RunCommand(cmProfileSave));
  EXPECT_EQ(log.back().rfind("Job: profile saved: ", 0), 0u) << log.back();
  // Another page's commands are not this page's.
  io.Shown.clear();
  for (TTaviCommandId other : {cmImgOpen, cmResSave, cmModStart, cmExit})
    EXPECT_FALSE(page.RunCommand(other)) << other;
  EXPECT_TRUE(io.Shown.empty());
}

TEST_F(JobPage, ANewJobLeavesTheOpenJobItsName) {
  NewJob("First");
  std::string first = page.Job()->Folder;
  // The name field already says "Second" while the first job is still open. Were the open job
  // saved from the view at this point with its name, the first job would be stored as "Second".
  NewJob("Second");
  TTaviJob stored;
  std::string error;
  ASSERT_TRUE(stored.Load(first, error)) << error;
  EXPECT_EQ(stored.Name, "First");
  EXPECT_EQ(page.Job()->Name, "Second");
}

}  // namespace
