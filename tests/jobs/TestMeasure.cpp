// The measurement with the capture program (its stand-in): the sequence,
// the frames collected and put into the job, the capture program ending
// early, and the capture folder kept the same in both programs.

#include <unistd.h>

#include "TaviFakeUserIo.h"
#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviCaptureSeq.h"
#include "jobs/TaviMeasure.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviRunner.h"

namespace {

// Test double for the page that the measurement and the batch talk to. It holds no logic: calls
// from the code under test land in public fields, and the tests set the same fields (captureDir,
// captureArgs, watch) to play the user's input before they start something.
class TFakeCaptureHost : public TTaviCaptureHost {
 public:
  TTaviJob* OpenJob() override { return job; }
  void Log(const std::string& line) override { log.push_back(line); }
  void JobChanged() override {}
  // Fixed to lmRonchi, the module for which HoldRonchiSet prepares the set, so a completed
  // measurement goes on to evaluate with TaviRonchi.
  bool ChosenModule(TTaviModuleId& m) override {
    m = lmRonchi;
    return true;
  }
  // Saves through the job pointer and drops the error text, so job has to be set before the code
  // under test saves; the fixture's constructor does that.
  bool SaveJob(bool) override {
    std::string error;
    return job->Save(error);
  }
  void ImagesChanged() override { ++listRefreshes; }
  void ResultChanged() override {}
  void RunChanged() override {}
  void ShowStatus(const std::string& text) override { status = text; }
  std::string CaptureFolder() override { return captureDir; }
  void CaptureFolderChanged(const std::string& folder) override { captureDir = folder; }
  std::string CaptureParameters() override { return captureArgs; }
  bool AddsNewImages() override { return watch; }
  void AddsNewImagesChanged(bool adds) override { watch = adds; }
  void CaptureRunningChanged(bool running) override { captureRunning = running; }

  // Compares whole lines. A test that knows only part of a line, for instance because it contains
  // a varying count, has to search log itself.
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TTaviJob* job = nullptr;
  std::vector<std::string> log;
  std::string status, captureDir, captureArgs;
  bool watch = false, captureRunning = false;
  int listRefreshes = 0;
};

// The smallest image that tells an exposure: 8 x 8 pixels and one EXPTIME card. %g writes 5.0 as
// "5". The generated sequence takes its exposure from this card.
std::string FitsWithExposure(double seconds) {
  TDoubleImage plane(8, 8);
  return FitsUInt16File(plane, {FitsValueCard("EXPTIME", Format("%g", seconds))});
}

// A complete measurement set-up around a temporary folder: real settings, runner, folder watch,
// batch and measurement, with a fake host and fake user dialogs. Programs are started as real
// processes, so the tests drive the page's ticks by hand and wait for the processes in real time.
struct TMeasureFixture {
  TMeasureFixture()
      : config("TAVI_CONFIG_DIR", (dir / "config").c_str()),
        quick("TAVI_SIM_DELAY_MS", "20"),
        frames("TAVI_SIM_FRAME_MS", "20"),
        grow("TAVI_SIM_GROW_MS", "5"),
        connect("TAVI_SIM_CONNECT", "sim"),
        settings(dir / "config/TaviAnalyser.cfg"),
        batch(host, settings, runner, io),
        measure(host, settings, runner, io, watch, batch) {
    // Limits the search for programs to the folder of the built binaries. DevRoot names a folder
    // that is not created and both other searches are off, so a copy installed on the machine
    // cannot be started by accident. This has to be set before LocateAll.
    runner.Locator().ExeDir = BinDir();
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    runner.LocateAll(nullptr);
    std::string error;
    EXPECT_TRUE(job.CreateFolder(dir / "data", "M1", error)) << error;
    // The extra entries CamId and McSeq are there to be dropped: when new images replace these
    // two, only the Focus lines may pass over to them.
    job.AddImage(dir.Write("img/a.fits", FitsWithExposure(5)), {"Focus=1", "CamId=X", "McSeq=3"});
    job.AddImage(dir.Write("img/b.fits", FitsWithExposure(5)), {"Focus=2"});
    host.job = &job;
    host.captureDir = dir / "capture";
    // Both clocks read now at the time of the call, so time stands still for the measurement and
    // the batch until a test advances the field. Limits such as the grace time can then be tested
    // to the exact step.
    batch.Clock = measure.Clock = [this] { return now; };
  }
  // Ends programs a test left running. The body runs before the members are destroyed, so the
  // runner and the temporary folder still exist here.
  ~TMeasureFixture() {
    for (int i = 0; i < kModuleCount; ++i) runner.Kill(static_cast<TTaviModuleId>(i));
  }
  // Gives the job a held set by writing one and reading it back into a copy. Only SetModule and
  // SetSections are taken from the copy, so the job's images and state stay as they were. A
  // failing ASSERT leaves this helper but not the calling test.
  void HoldRonchiSet() {
    std::string path, error;
    ASSERT_TRUE(WriteJobSet(job, lmRonchi, path, error)) << error;
    TTaviJob read = job;
    ASSERT_TRUE(ReadSet(read, path, error)) << error;
    job.SetModule = read.SetModule;
    job.SetSections = read.SetSections;
  }
  // One tick of the page, as the job page gives it.
  void Tick() {
    // The order matters to the tests: the batch is polled before the new images, so a batch
    // started by the last arriving image is still untouched when the tick returns, and a test can
    // check that it has just begun.
    measure.SyncCaptureFolder();
    measure.MeasureGuard();
    batch.PollRun();
    measure.PollNewImages();
  }
  // Waits without ticking, so the measurement sees none of the frames until the capture program
  // has written them all. After 20 s it gives up without reporting.
  void WaitForCaptureEnd() {
    uint64_t until = TickCountMs() + 20000;
    while (runner.IsRunning(lmTaviCapture) && TickCountMs() < until) ::usleep(10000);
  }
  // The timeout runs on the real clock, not on now, because it waits for real processes. The
  // condition is tested before a tick, so one that already holds costs none, and once more at the
  // end, so the result also counts what the last tick achieved.
  bool TickUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
    while (!done() && TickCountMs() < until) {
      Tick();
      ::usleep(20000);
    }
    return done();
  }

  // Members are built in this order and destroyed in reverse. dir comes first because the
  // variables and settings use its path; the environment is set before the settings and runner
  // exist; host, settings, runner, io and watch precede batch and measure, which are built from
  // them, and measure also needs batch.
  TTempDir dir;
  TScopedEnv config, quick, frames, grow, connect;
  TTaviSettings settings;
  TTaviRunner runner;
  TTaviFakeUserIo io;
  TFakeCaptureHost host;
  TTaviJob job;
  TTaviFolderWatch watch;
  TTaviBatchRun batch;
  TTaviMeasure measure;
  uint64_t now = 1000;
};

// Keeps the order of the job's images, so comparing the result checks their sequence as well as
// which files were taken.
std::vector<std::string> FileNames(const TTaviJob& job) {
  std::vector<std::string> names;
  for (size_t i = 0; i < job.Images.size(); ++i)
    names.push_back(ExtractFileName(job.ImagePath(static_cast<int>(i))));
  return names;
}

}  // namespace

TEST(Measure, FourImagesFromTheGeneratedSequenceAreEvaluated) {
  TMeasureFixture f;
  f.HoldRonchiSet();
  // Set before the start because a child process gets its environment when it is launched.
  TScopedEnv exitAfter("TAVI_SIM_EXIT_AFTER_SEQUENCE", "1");
  f.measure.StartMeasure(4);
  ASSERT_TRUE(f.measure.Measuring()) << JoinText(f.io.Texts(), "\n");
  const std::string sequence = f.job.Folder + "capture/measure.cvseq";
  std::vector<std::string> lines = SplitLines(ReadAll(sequence));
  // An ASSERT, since the fixed indexes below would otherwise read past the end of a shorter file.
  ASSERT_EQ(lines.size(), 46u);
  EXPECT_EQ(lines[2], "Target=M1");
  EXPECT_EQ(lines[41], "Exposure=5");
  EXPECT_EQ(lines[42], "Count=4");
  EXPECT_EQ(f.measure.Prefix(), "M1_Light_");
  EXPECT_EQ(f.runner.Process(lmTaviCapture).Args(),
            (std::vector<std::string>{"-capturedir", f.dir / "capture", "-sequence", sequence}));
  EXPECT_TRUE(f.host.Logged("measure: sequence " + sequence +
                            " - 4 light frame(s), exposure 5 s (from the images of the job)"));
  EXPECT_TRUE(f.host.Logged("measure started: 4 image(s) into the job, then TaviRonchi"));
  // The / of the path helper binds tighter than +, so the path is joined first and the text is put
  // in front of it.
  EXPECT_EQ(f.host.status, "Measure: 0 of 4 new image(s) in " + f.dir / "capture");
  // Other new files of the folder do not count.
  f.dir.Write("capture/other.fits", "x");
  // Starts with the expected prefix, unlike other.fits, yet is no frame of the sequence: the
  // prefix alone does not make a file count.
  f.dir.Write("capture/M1_Light_5s_snapshot.fits", "x");

  ASSERT_TRUE(f.TickUntil([&] { return !f.measure.Measuring(); }));
  EXPECT_TRUE(f.host.Logged("measure: 4 of 4 image(s)"));
  bool ignored = false;
  for (const std::string& l : f.host.log)
    ignored =
        ignored || l.find("other new file(s) in the capture folder ignored") != std::string::npos;
  EXPECT_TRUE(ignored);
  EXPECT_TRUE(f.host.Logged("measure: 4 image(s) put into the job, evaluation follows"));
  // Four and not six: the new images replace the two old ones instead of being added to them.
  ASSERT_EQ(f.job.Images.size(), 4u);
  for (const std::string& name : FileNames(f.job))
    EXPECT_TRUE(StartsWithText(name, "M1_Light_")) << name;
  // The new images take over the method settings of the ones they replace,
  // but not the camera facts of the old files.
  EXPECT_EQ(f.job.Images[0].Settings, (std::vector<std::string>{"Focus=1"}));
  EXPECT_EQ(f.job.Images[1].Settings, (std::vector<std::string>{"Focus=2"}));
  // Settings pass over by position. Only two images were replaced, so the third new one has no
  // predecessor to take any from.
  EXPECT_TRUE(f.job.Images[2].Settings.empty());
  // No tick has run since the one that ended the measurement, so the batch it started is still in
  // progress.
  EXPECT_EQ(f.batch.Mode(), rmBatch);
  ASSERT_TRUE(f.TickUntil([&] { return f.batch.Mode() == rmIdle; }));
  EXPECT_EQ(f.job.State, "done");
}

TEST(Measure, SixArrivingForFourTakesTheFirstFourInNaturalOrder) {
  TMeasureFixture f;
  f.HoldRonchiSet();
  std::string sequence = f.dir / "six.cvseq";
  ASSERT_TRUE(WriteFileBytes(sequence, MeasureSequenceText("Six", 1, 6)));
  // The user's own parameters already name a sequence, here for six frames. The quotes hold the
  // path together as one argument and are gone from the arguments below. No sequence is generated
  // then, and with no known file names the prefix stays empty.
  f.host.captureArgs = "-sequence \"" + sequence + "\"";
  TScopedEnv exitAfter("TAVI_SIM_EXIT_AFTER_SEQUENCE", "1");
  f.measure.StartMeasure(4);
  ASSERT_TRUE(f.measure.Measuring());
  EXPECT_FALSE(FileExists(f.job.Folder + "capture/measure.cvseq"));
  EXPECT_EQ(f.measure.Prefix(), "");
  EXPECT_EQ(f.runner.Process(lmTaviCapture).Args(),
            (std::vector<std::string>{"-sequence", sequence, "-capturedir", f.dir / "capture"}));
  // Ticking during the capture could complete the measurement at four files; waiting first makes
  // the six arrive together.
  f.WaitForCaptureEnd();
  f.Tick();  // all six seen
  f.Tick();  // all six complete in one tick
  EXPECT_FALSE(f.measure.Measuring());
  EXPECT_TRUE(f.host.Logged("measure: 6 of 4 image(s)"));
  // The surplus frames 5 and 6 stay out of the job.
  EXPECT_EQ(FileNames(f.job),
            (std::vector<std::string>{"Six_Light_1s_0001.fits", "Six_Light_1s_0002.fits",
                                      "Six_Light_1s_0003.fits", "Six_Light_1s_0004.fits"}));
  EXPECT_EQ(f.job.State, "running");  // the batch follows
}

TEST(Measure, TheCaptureProgramEndingEarlyStopsTheMeasurement) {
  TMeasureFixture f;
  f.measure.StartMeasure(4);
  ASSERT_TRUE(f.measure.Measuring());
  f.runner.Kill(lmTaviCapture);
  // The kill does not wait; the ticks see the end once it has happened.
  for (int i = 0; i < 2000 && f.runner.IsRunning(lmTaviCapture); ++i) ::usleep(5000);
  // Kept to show that a stopped measurement leaves the old images in place; they are replaced only
  // when it completes.
  const TTaviJobImages before = f.job.Images;
  // No tick has run since the start at 1000, so the grace time counts from there: at 11000 exactly
  // 10000 have passed and the measurement goes on, at 11001 it stops.
  f.now += 10000;
  f.Tick();
  EXPECT_TRUE(f.measure.Measuring());  // within the grace time
  f.now += 1;
  f.Tick();
  EXPECT_FALSE(f.measure.Measuring());
  EXPECT_EQ(f.host.status, "Measure stopped - TaviCapture is not running (0 of 4 images).");
  EXPECT_TRUE(f.host.Logged(f.host.status));
  EXPECT_EQ(f.job.Images, before);
  EXPECT_FALSE(f.watch.Active());
}

TEST(Measure, RefusalsAndAFailedStart) {
  TMeasureFixture f;
  // A folder of blanks counts as none chosen.
  f.host.captureDir = "  ";
  f.measure.StartMeasure(4);
  EXPECT_EQ(f.io.Texts().back(), "Choose the capture folder of TaviCapture first.");
  EXPECT_EQ(f.io.Last().Title, "Measure");
  // A plain file stands where a parent folder would be needed, so the capture folder below it
  // cannot be created.
  f.dir.Write("blocker", "x");
  f.host.captureDir = f.dir / "blocker/capture";
  f.measure.StartMeasure(4);
  EXPECT_EQ(f.io.Texts().back(), "Choose the capture folder of TaviCapture first.");

  // The capture program already runs: it is not started again; Stop ends.
  f.host.captureDir = f.dir / "capture";
  ASSERT_TRUE(f.measure.StartCapture({}));
  EXPECT_TRUE(f.host.watch);  // starting it checks "Add new images"
  f.measure.StartMeasure(4);
  EXPECT_TRUE(f.measure.Measuring());
  // The closing parenthesis is part of the text joined by /, which is evaluated before +; the
  // result is the path followed by ")".
  EXPECT_TRUE(
      f.host.Logged("measure: TaviCapture is already running - capture 4 image(s) there "
                    "(folder " +
                    f.dir / "capture)"));
  f.measure.StopMeasure("Measure stopped");
  EXPECT_FALSE(f.measure.Measuring());
  EXPECT_EQ(f.host.status, "Measure stopped (0 of 4 images).");
  EXPECT_TRUE(f.watch.Active());  // "Add new images" keeps watching
  EXPECT_FALSE(f.measure.StartCapture({}));
  EXPECT_EQ(f.io.Texts().back(), "TaviCapture is already running.");
  EXPECT_EQ(f.io.Last().Title, "Capture");
}

TEST(Measure, ASequenceThatCannotBeWrittenStartsTheCaptureWithoutOne) {
  TMeasureFixture f;
  f.job.Images.clear();
  // Occupies the name of the folder for the sequence with a file. The job's folder ends with a
  // separator, which has to go before its last part can be extracted.
  f.dir.Write("data/Jobs/" + ExtractFileName(ExcludeTrailingSeparator(f.job.Folder)) + "/capture",
              "a file where the folder should be");
  f.measure.StartMeasure(4);
  ASSERT_TRUE(f.measure.Measuring());
  const std::string sequence = f.job.Folder + "capture/measure.cvseq";
  EXPECT_TRUE(f.host.Logged("measure: sequence " + sequence + ": cannot create the folder " +
                            f.job.Folder + "capture - TaviCapture started without a sequence"));
  EXPECT_EQ(f.measure.Prefix(), "");
  EXPECT_EQ(f.runner.Process(lmTaviCapture).Args(),
            (std::vector<std::string>{"-capturedir", f.dir / "capture"}));
}

TEST(Measure, ExposureUnknownGivesTheDefault) {
  TMeasureFixture f;
  f.job.Images.clear();
  // The content is plain text, so no exposure can be read from it and the sequence falls back to
  // 0.1 s.
  f.job.AddImage(f.dir.Write("img/n.png", "no exposure"), {});
  std::string path;
  f.measure.StartMeasure(4);
  ASSERT_TRUE(f.measure.Measuring());
  path = f.job.Folder + "capture/measure.cvseq";
  EXPECT_EQ(SplitLines(ReadAll(path))[41], "Exposure=0.1");
  EXPECT_TRUE(f.host.Logged("measure: sequence " + path +
                            " - 4 light frame(s), exposure 0.1 s (the images of the job do not "
                            "tell it - change it in TaviCapture)"));
}

TEST(Measure, NewImagesOfTheFolderAreAddedWhileWatching) {
  TMeasureFixture f;
  ForceDirectories(f.dir / "capture");
  f.host.watch = true;
  f.measure.WatchChanged();
  EXPECT_TRUE(f.host.Logged("watching " + f.dir / "capture/"));
  EXPECT_TRUE(f.settings.CaptureWatch);
  // The names tell natural order from text order: by characters n10 would come before n2, by
  // number 2 comes before 10.
  f.dir.Write("capture/n2.fits", "x");
  f.dir.Write("capture/n10.fits", "x");
  // Two ticks are needed: the first notices the files, the second takes them.
  f.Tick();
  f.Tick();
  EXPECT_TRUE(f.host.Logged("2 new image(s) from the capture folder"));
  EXPECT_EQ(FileNames(f.job),
            (std::vector<std::string>{"a.fits", "b.fits", "n2.fits", "n10.fits"}));
  f.host.watch = false;
  f.measure.WatchChanged();
  EXPECT_FALSE(f.watch.Active());

  // A folder that does not exist unchecks the box.
  f.host.captureDir = f.dir / "none";
  f.host.watch = true;
  f.measure.WatchChanged();
  EXPECT_FALSE(f.host.watch);
  EXPECT_TRUE(f.host.Logged("capture folder not found: " + f.dir / "none"));
}

TEST(Measure, TheCaptureFolderIsKeptTheSameInBothPrograms) {
  TMeasureFixture f;
  // Has a leading comment and another section but no capture folder, to show below that writing
  // the folder keeps the comment line.
  std::string cfg = f.dir.Write("config/TaviCapture.cfg", "; TaviCapture\n[Camera]\nGain=1\n");
  EXPECT_EQ(f.measure.InitialCaptureDir(), "");  // no folder there: the settings'
  // Edited here: written there.
  f.host.captureDir = f.dir / "mine";
  f.measure.CaptureFolderEdited();
  EXPECT_TRUE(f.host.Logged("capture folder of TaviCapture set: " + f.dir / "mine"));
  TTaviIniFile ini;
  ini.LoadFile(cfg);
  EXPECT_EQ(ini.ReadString("Capture", "Folder"), f.dir / "mine");
  // rfind from position 0 can match only at the start of the text, so this tests that the file
  // still begins with its comment.
  EXPECT_EQ(ReadAll(cfg).rfind("; TaviCapture\n", 0), 0u);
  f.Tick();
  EXPECT_EQ(f.host.captureDir, f.dir / "mine");  // its own change is not taken back

  // Changed there: taken over on the next tick, and the watch moves along.
  ForceDirectories(f.dir / "mine");
  ForceDirectories(f.dir / "theirs");
  f.host.watch = true;
  f.measure.WatchChanged();
  ASSERT_EQ(f.watch.Folder(), f.dir / "mine/");
  // Plays the other program saving its settings: the whole file is replaced, with a new folder in
  // it.
  ASSERT_TRUE(
      WriteFileBytes(cfg, "[Capture]\nFolder=" + f.dir / "theirs" + "\n[Camera]\nGain=2\n"));
  f.Tick();
  EXPECT_EQ(f.host.captureDir, f.dir / "theirs");
  EXPECT_EQ(f.settings.CaptureDir, f.dir / "theirs");
  EXPECT_EQ(f.watch.Folder(), f.dir / "theirs/");
  EXPECT_TRUE(f.host.Logged("capture folder changed in TaviCapture: " + f.dir / "theirs"));
  EXPECT_EQ(f.measure.InitialCaptureDir(), f.dir / "theirs");

  // While the capture program runs the folder is changed there, not here.
  ASSERT_TRUE(f.measure.StartCapture({"-live"}));
  f.Tick();
  EXPECT_TRUE(f.host.captureRunning);
  f.host.captureDir = f.dir / "again";
  f.measure.CaptureFolderEdited();
  EXPECT_EQ(f.io.Texts().back(),
            "TaviCapture is running - change the capture folder in TaviCapture (both programs "
            "use the same folder).");
  // The refused edit is undone in the host as well, so the page shows the folder in use again.
  EXPECT_EQ(f.host.captureDir, f.dir / "theirs");
}
