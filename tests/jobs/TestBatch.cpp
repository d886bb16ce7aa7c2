// Batch and interactive evaluation against the module stand-ins (and small
// scripts where a module must misbehave precisely): command lines, output
// folders and their moves, failures that keep an earlier result, time
// limits on a shortened clock, the take-over of results and sets.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviBatch.h"
#include "jobs/TaviJobResults.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviRunner.h"
#include "results/TaviDraw.h"
#include "results/TaviProtocol.h"

namespace {

// The page's side of a run, recorded.
class TFakeHost : public TTaviRunHost {
 public:
  TTaviJob* OpenJob() override { return job; }
  void Log(const std::string& line) override { log.push_back(line); }
  // Besides counting, this freezes how many "Done: " lines existed when the host was told of the
  // change, so a test can check that results were taken over before the set. A later call
  // overwrites the number; -1 means no call came.
  void JobChanged() override {
    ++refreshes;
    doneAtRefresh = StatusesStartingWith("Done: ");
  }
  bool ChosenModule(TTaviModuleId& m) override {
    m = module;
    return true;
  }
  // The flag is ignored and the error text dropped; the caller learns only whether the job file
  // was written.
  bool SaveJob(bool) override {
    std::string error;
    return job->Save(error);
  }
  void ImagesChanged() override {}
  void ResultChanged() override { ++resultsShown; }
  void RunChanged() override {}
  void ShowStatus(const std::string& text) override { status.push_back(text); }

  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test without a scan of the whole line.
  int StatusesStartingWith(const std::string& prefix) const {
    return static_cast<int>(std::count_if(status.begin(), status.end(), [&](const std::string& s) {
      return s.rfind(prefix, 0) == 0;
    }));
  }

  // Null until the fixture sets it; RefusalsBeforeAStart sets it back to null to act as a page
  // without an open job.
  TTaviJob* job = nullptr;
  TTaviModuleId module = lmRonchi;
  std::vector<std::string> log, status;
  int refreshes = 0, resultsShown = 0;
  int doneAtRefresh = -1;  // results taken over when the set was
};

// A job with two images in its own data folder, the stand-ins found beside
// the test programs, settings and a fake user, and a clock the test moves.
struct TBatchFixture {
  explicit TBatchFixture(const std::string& appDir = BinDir())
      : config("TAVI_CONFIG_DIR", (dir / "config").c_str()),
        quick("TAVI_SIM_DELAY_MS", "50"),
        settings(dir / "config/TaviAnalyser.cfg"),
        batch(host, settings, runner, io) {
    // The search is narrowed before LocateAll runs: only the given program folder counts. The
    // development tree points to a folder not created here, and installed modules and the search
    // path are off, so a module found elsewhere on the machine cannot change a test.
    runner.Locator().ExeDir = appDir;
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    runner.LocateAll(nullptr);
    std::string error;
    EXPECT_TRUE(job.CreateFolder(dir / "data", "J", error)) << error;
    // The images exist as files because a start checks them; RefusalsBeforeAStart deletes one to
    // bring up the warning.
    job.AddImage(dir.Write("img/a.fits", "first"), {"Focus=1"});
    job.AddImage(dir.Write("img/b.fits", "second"), {"Focus=2"});
    host.job = &job;
    // The clock reads the member at each call, so a test moves time just by assigning "now". It
    // captures this fixture's address, so the fixture must stay where it was built.
    batch.Clock = [this] { return now; };
  }
  ~TBatchFixture() {
    for (int i = 0; i < kModuleCount; ++i) runner.Kill(static_cast<TTaviModuleId>(i));
  }
  // The job holds the stored set of a module, as after "From set".
  void HoldSetOf(TTaviModuleId module) {
    // The set goes out to a file and back into a copy of the job. Only the two set members are
    // copied over, so whatever else ReadSet changes in the copy does not reach the job under test.
    // A failed ASSERT here leaves this helper, not the calling test.
    std::string path, error;
    ASSERT_TRUE(WriteJobSet(job, module, path, error)) << error;
    TTaviJob read = job;
    ASSERT_TRUE(ReadSet(read, path, error)) << error;
    job.SetModule = read.SetModule;
    job.SetSections = read.SetSections;
  }
  // Ticks (the clock standing still) until the run is over.
  bool PollUntilIdle(int timeoutMs = 20000) {
    // The limit counts real time and not the fixture's "now". With a standing clock a run that
    // never ends would otherwise loop forever; this way the result is false after 20 s.
    uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
    while (batch.Mode() != rmIdle && TickCountMs() < until) {
      batch.PollRun();
      ::usleep(10000);
    }
    return batch.Mode() == rmIdle;
  }
  std::string J() const { return job.Folder; }

  // Members are built in the order of declaration, and the order matters: the folder must exist
  // before the variables and the settings path that point into it, and the batch comes last
  // because it is constructed from the host, settings, runner and user before it.
  TTempDir dir;
  TScopedEnv config, quick;
  TTaviSettings settings;
  TTaviRunner runner;
  TTaviFakeUserIo io;
  TFakeHost host;
  TTaviJob job;
  TTaviBatchRun batch;
  uint64_t now = 1000;
};

// A module stand-in of our own: a shell script installed where the locator
// finds a bundled module.
std::string InstallScript(const TTempDir& dir, TTaviModuleId module, const std::string& body) {
  const TTaviModuleDef& def = ModuleDef(module);
  // The script lies at app/modules/<Name>/<program name>. The chmod below is needed because a
  // freshly written text file has no execute permission and could not be started as a module.
  std::string path =
      dir.Write("app/modules/" + def.Name + "/" + ModuleExeName(def), "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  // This is the program folder to hand to the fixture. The TTempDir belongs to the test and has to
  // be declared before the fixture, so that the script is still there while the module runs.
  return dir / "app/";
}

// The "--out=" folder of the script's command line in $OUT.
const char* kOutOfArgs =
    "for a in \"$@\"; do case \"$a\" in --out=*) OUT=\"${a#--out=}\";; esac; done\n";

}  // namespace

TEST(Batch, RonchiBatchMovesItsOutputsIntoTheOutputFolder) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  // Write takes a path relative to the temporary folder, while J() is absolute and ends in a
  // separator. The separator is stripped first, as the file name after it would be empty:
  // ".../Jobs/X/" gives "X", and the file lands in data/Jobs/X/out/TaviRonchi/.
  f.dir.Write("data/Jobs/" + ExtractFileName(ExcludeTrailingSeparator(f.J())) +
                  "/out/TaviRonchi/earlier.txt",
              "outputs of an earlier run");
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.batch.Mode(), rmBatch) << JoinText(f.io.Texts(), "\n");
  // A batch writes into the work folder "TaviRonchi.run" and not into the final one, so the
  // earlier outputs stay untouched until the new ones are known to be good. The parent process is
  // this test program itself.
  EXPECT_EQ(f.runner.Process(lmRonchi).Args(),
            (std::vector<std::string>{"--job=" + f.J() + "sets/job.ronchiset",
                                      "--out=" + f.J() + "out/TaviRonchi.run", "--batch",
                                      "--parent-pid=" + std::to_string(::getpid())}));
  EXPECT_EQ(f.job.State, "running");
  EXPECT_EQ(f.host.status.back(), "Evaluating in TaviRonchi ...");
  EXPECT_TRUE(f.host.Logged("batch in TaviRonchi (Ronchi test): " + f.J() +
                            "sets/job.ronchiset -> " + f.J() + "out/TaviRonchi/"));
  ASSERT_TRUE(f.PollUntilIdle());

  const std::string out = f.J() + "out/TaviRonchi/";
  // After a good run the state points to the final folder, no longer to the work folder. The
  // earlier outputs are replaced as a whole, not mixed with the new ones, and neither the work
  // folder nor the ".old" one is left behind.
  EXPECT_EQ(f.batch.State().RunDir, out);
  EXPECT_TRUE(FileExists(out + "result.ini"));
  EXPECT_FALSE(FileExists(out + "earlier.txt"));
  EXPECT_FALSE(PathExists(f.J() + "out/TaviRonchi.run"));
  EXPECT_FALSE(PathExists(f.J() + "out/TaviRonchi.old"));
  EXPECT_EQ(f.job.State, "done");
  EXPECT_EQ(LineListValue(f.job.Result, "Module"), "TaviRonchi");
  EXPECT_EQ(LineListValue(f.job.Result, "ExitCode"), "0");
  EXPECT_EQ(LineListValue(f.job.Result, "Status"), "ok");
  // The job stores output paths relative to its own folder; ResultPath turns them into paths that
  // can be opened.
  EXPECT_EQ(ExtractFilePath(LineListValue(f.job.Result, "Wft")), "out/TaviRonchi/");
  EXPECT_TRUE(FileExists(f.job.ResultPath("Wft")));
  EXPECT_TRUE(FileExists(f.job.ResultPath("Protocol")));
  EXPECT_FALSE(LineListValue(f.job.Result, "Line1").empty());
  EXPECT_EQ(ParseDateTimeText(LineListValue(f.job.Result, "Time")) > 0, true);
  EXPECT_EQ(f.host.status.back(), "Done: " + LineListValue(f.job.Result, "Summary"));
  // Saved: the file holds the same result.
  TTaviJob saved;
  std::string error;
  ASSERT_TRUE(saved.Load(f.J(), error)) << error;
  EXPECT_EQ(saved.Result, f.job.Result);
  EXPECT_EQ(saved.State, "done");
}

// The result keeps the profile it was computed with: a profile typed after
// the evaluation neither changes what the result shows nor its PSF scale,
// and the result says that the job's profile has changed since.
TEST(Batch, AResultKeepsTheProfileItWasComputedWith) {
  TBatchFixture f;
  f.job.Profile.DiameterMm = 300;
  f.job.Profile.FocalMm = 1500;
  f.HoldSetOf(lmRonchi);
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  ASSERT_EQ(f.job.State, "done");
  // The evaluation copies the job's profile into the result as "Profile." lines; these are what
  // LoadResult goes by further down.
  EXPECT_EQ(LineListValue(f.job.Result, "Profile.DiameterMm"), "300");
  EXPECT_EQ(LineListValue(f.job.Result, "Profile.ConicTarget"), "-1");

  // From here the job says 310 and the result 300, so each value below shows which of the two was
  // used.
  f.job.Profile.DiameterMm = 310;
  std::string error;
  ASSERT_TRUE(f.job.Save(error)) << error;
  TTaviResult r;
  ASSERT_TRUE(LoadResult(f.J(), r, error)) << error;
  EXPECT_DOUBLE_EQ(r.Wft.Diameter, 300);  // the module's map says so too
  EXPECT_DOUBLE_EQ(r.Profile.DiameterMm, 300);
  EXPECT_EQ(r.ProfileNote, "profile changed since the evaluation: D 300 -> 310");
  EXPECT_DOUBLE_EQ(PsfScaleOf(r).DiameterMm, 300);
  std::vector<std::string> lines;
  BuildSummaryProtocol(r, nullptr, TTaviComparison(), lines);
  const auto optics = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("Optics:", 0) == 0; });
  ASSERT_NE(optics, lines.end());
  // The first 34 characters are the label column of 14 and the 20 of "Default, D 300.0 mm,". What
  // follows on the line is left open. The note comes on the next line, indented by the same 14
  // blanks.
  EXPECT_EQ(optics->substr(0, 34), "Optics:       Default, D 300.0 mm,");
  EXPECT_EQ(*(optics + 1), "              profile changed since the evaluation: D 300 -> 310");

  // A job file from before results kept their profile: the job's, said so.
  f.job.Result.erase(
      std::remove_if(f.job.Result.begin(), f.job.Result.end(),
                     [](const std::string& l) { return l.rfind("Profile.", 0) == 0; }),
      f.job.Result.end());
  ASSERT_TRUE(f.job.Save(error)) << error;
  ASSERT_TRUE(LoadResult(f.J(), r, error)) << error;
  EXPECT_DOUBLE_EQ(r.Profile.DiameterMm, 310);
  EXPECT_EQ(r.ProfileNote, "the job's present profile - the job file kept none with this result");
}

TEST(Batch, AContractOfZeroCountsAsMissing) {
  TTempDir scripts;
  // Everything but the contract looks like success here: Status is ok, a value is given and the
  // script exits with 0. Only "Contract=0" can therefore be the cause of the failure.
  std::string app = InstallScript(
      scripts, lmRonchi,
      std::string(kOutOfArgs) +
          "mkdir -p \"$OUT\"\nprintf '[Result]\\nContract=0\\nStatus=ok\\nRmsNm=20\\n' > "
          "\"$OUT/result.ini\"\nprintf 'Wavefront RMS: 20 nm\\n' > \"$OUT/a-protocol.txt\"\n"
          "exit 0\n");
  TBatchFixture f(app);
  f.HoldSetOf(lmRonchi);
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_TRUE(f.host.Logged("TaviRonchi: the batch ended without result.ini - taken as failed"));
  EXPECT_EQ(f.job.State, "failed");
  // The script ended with 0, but a batch without a readable result is recorded as exit code 1, so
  // the stored code never says success for a failed job.
  EXPECT_EQ(LineListValue(f.job.Result, "ExitCode"), "1");
  EXPECT_EQ(LineListValue(f.job.Result, "Status"), "");  // no contract was read
  // The outputs of a failed run stay in the work folder and are read there.
  EXPECT_EQ(f.batch.State().RunDir, f.J() + "out/TaviRonchi.run/");
  // The script's result.ini names no protocol, so the file is found by looking into the work
  // folder itself.
  EXPECT_EQ(LineListValue(f.job.Result, "Protocol"), "out/TaviRonchi.run/a-protocol.txt");
  EXPECT_EQ(f.host.status.back().rfind("Failed (exit code 1): ", 0), 0u) << f.host.status.back();
}

TEST(Batch, AFailedRerunKeepsTheEarlierResult) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  ASSERT_EQ(f.job.State, "done");
  // These are copies, not references: the second run works on the same job, and comparing the job
  // with itself would prove nothing.
  const std::vector<std::string> earlier = f.job.Result;
  const std::string wft = f.job.ResultPath("Wft");
  const std::string wftBytes = ReadAll(wft);

  // Set only after the first batch has ended, so that one succeeds and only the module started
  // next sees the variable.
  TScopedEnv fail("TAVI_SIM_STATUS", "failed");
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.batch.Mode(), rmBatch);
  // Noted at the start of the run, while the job still shows its earlier result; at the end it
  // decides between "failed" and a return to "done".
  EXPECT_TRUE(f.batch.State().HadResult);
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_EQ(f.job.State, "done");
  EXPECT_EQ(f.job.Result, earlier);
  // The map has to be intact too, not only the lines in the job. It is, because the failed run
  // wrote to the work folder and that was never moved over the final one.
  EXPECT_EQ(ReadAll(wft), wftBytes);
  const std::string status = f.host.status.back();
  EXPECT_EQ(status.rfind("Failed (exit code 1): failed", 0), 0u) << status;
  EXPECT_NE(status.find(" - the previous result kept"), std::string::npos) << status;
  EXPECT_TRUE(
      f.host.Logged("TaviRonchi: " + status + " (outputs in " + f.J() + "out/TaviRonchi.run/)"));
  EXPECT_TRUE(FileExists(f.J() + "out/TaviRonchi.run/result.ini"));
  TTaviJob saved;
  std::string error;
  ASSERT_TRUE(saved.Load(f.J(), error));
  EXPECT_EQ(saved.State, "done");
}

TEST(Batch, ElapsedTimeOfTheStatusLine) {
  struct {
    uint64_t Ms;
    const char* Text;
  } cases[] = {
      {0, "0:00"}, {999, "0:00"}, {42000, "0:42"}, {725000, "12:05"}, {3723000, "1:02:03"}};
  // Seconds are cut off, not rounded, so 999 ms is still 0:00. 725000 ms are 725 s, that is 12:05.
  // Hours appear only when there are some, and then the minutes get two digits: 3723 s give
  // 1:02:03.
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.Ms), c.Text) << c.Ms;
  // 20 s have passed since the stop request, with only 10 s allowed. The rest is shown as 0 s and
  // does not become negative.
  EXPECT_EQ(BatchStatusText("TaviIF", 5000, true, 20000, false, 10),
            "Stopping TaviIF ... 0:05 - asked to stop; ended in 0 s unless it stops");
  EXPECT_EQ(BatchStatusText("TaviIF", 5000, true, 20000, true, 10),
            "Stopping TaviIF ... 0:05 - ended, waiting for it to go");
}

TEST(Batch, TimeLimitStopsAndTheCloseTimeEnds) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  f.settings.BatchTimeoutMin = 1;
  f.settings.CloseTimeoutSec = 10;
  TScopedEnv hang("TAVI_SIM_HANG", "1");
  // The start falls on 0, so from here "now" is also the time elapsed in the run.
  f.now = 0;
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.batch.Mode(), rmBatch);
  const std::string stop = f.J() + "out/TaviRonchi.run/stop";
  // The limit is exclusive: exactly 60000 ms are still within 1 min, and the stop comes with the
  // first poll past it, at 60001.
  f.now = 60000;
  f.batch.PollRun();
  EXPECT_FALSE(FileExists(stop));
  EXPECT_EQ(f.host.status.back(), "Evaluating in TaviRonchi ... 1:00 - the module runs");
  f.now = 60001;
  f.batch.PollRun();
  // The module is asked to stop by a file named "stop" in its output folder, which for a batch is
  // the work folder. The process itself is not touched yet.
  EXPECT_TRUE(FileExists(stop));
  EXPECT_EQ(ReadAll(stop), "stop\n");
  EXPECT_TRUE(f.host.Logged("batch: time limit 1 min exceeded"));
  EXPECT_TRUE(f.host.Logged("stop requested: " + stop));
  EXPECT_EQ(f.host.status.back(), "Stopping ...");
  // Stop pressed again later: the kill deadline still counts from the first request.
  f.now = 65000;
  // While a batch runs, the same call acts as the Stop button. The first request at 60001 stays
  // the start of the countdown; otherwise repeated presses would put off the forced end again and
  // again.
  f.batch.EvaluateBatch();
  EXPECT_EQ(f.batch.State().StopTick, 60001u);
  f.now = 67000;
  f.batch.PollRun();
  // 67000 - 60001 = 6999 ms have passed since the request. Of the 10 s, 3001 ms remain, shown as 4
  // s, while the 1:07 counts from the start of the run.
  EXPECT_EQ(f.host.status.back(),
            "Stopping TaviRonchi ... 1:07 - asked to stop; ended in 4 s unless it stops");
  // 70001 - 60001 is exactly 10000 ms and still within the close time; one millisecond later the
  // module is ended.
  f.now = 70001;
  f.batch.PollRun();
  EXPECT_TRUE(f.runner.IsRunning(lmRonchi));
  EXPECT_FALSE(f.batch.State().Killed);
  f.now = 70002;
  f.batch.PollRun();
  EXPECT_TRUE(f.batch.State().Killed);
  EXPECT_TRUE(f.host.Logged("TaviRonchi (Ronchi test) did not stop within 10 s - ended"));
  // Ending the process does not finish the run. A later poll has to see that it is gone, and only
  // then does the job get its final state.
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_EQ(f.job.State, "failed");
  EXPECT_EQ(LineListValue(f.job.Result, "ExitCode"), "1");
}

TEST(Batch, WithoutATimeLimitABatchIsNeverStopped) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  // Zero switches the limit off instead of meaning "at once". After the poll, StopTick must still
  // be 0, its value when no stop was requested, and no stop file may exist.
  f.settings.BatchTimeoutMin = 0;
  TScopedEnv hang("TAVI_SIM_HANG", "1");
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.batch.Mode(), rmBatch);
  f.now = 1000u * 3600 * 24 * 365;
  f.batch.PollRun();
  EXPECT_EQ(f.batch.State().StopTick, 0u);
  EXPECT_FALSE(FileExists(f.J() + "out/TaviRonchi.run/stop"));
  EXPECT_EQ(f.batch.Mode(), rmBatch);
}

TEST(Batch, InteractiveRunTakesOverEachResultAndTheSavedSet) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  TScopedEnv session("TAVI_SIM_INTERACTIVE", "1");
  TScopedEnv results("TAVI_SIM_RESULTS", "2");
  // The fixture's 50 is raised to 400, long against the 10 ms between polls, since the first
  // result must be seen before the second replaces it.
  TScopedEnv slow("TAVI_SIM_DELAY_MS", "400");
  f.batch.OpenInModule(false);
  ASSERT_EQ(f.batch.Mode(), rmInteractive) << JoinText(f.io.Texts(), "\n");
  // Unlike a batch, an interactive run gets no "--batch" and writes straight into the final
  // folder, so there is no work folder to move at the end.
  EXPECT_EQ(f.runner.Process(lmRonchi).Args(),
            (std::vector<std::string>{"--job=" + f.J() + "sets/job.ronchiset",
                                      "--out=" + f.J() + "out/TaviRonchi",
                                      "--parent-pid=" + std::to_string(::getpid())}));
  EXPECT_EQ(f.host.status.back(), "Open in TaviRonchi (Save set there to keep the changes)");
  EXPECT_TRUE(f.host.Logged("opened in TaviRonchi (Ronchi test): " + f.J() + "sets/job.ronchiset"));
  ASSERT_TRUE(f.PollUntilIdle());
  // Both results were taken over while the module ran; at its end the saved
  // set is taken over and the job keeps the last result (nothing is taken
  // over again).
  EXPECT_TRUE(f.host.Logged("set taken over from " + f.J() + "sets/job.ronchiset"));
  // Both results were already reported when the job was refreshed for the set. This fixes the
  // order: results while the module runs, the set only at its end.
  EXPECT_EQ(f.host.doneAtRefresh, 2);
  EXPECT_EQ(f.host.StatusesStartingWith("Done: "), 2);
  EXPECT_EQ(f.host.status.back(), "TaviRonchi closed");
  EXPECT_EQ(f.job.State, "done");
  EXPECT_EQ(ExtractFilePath(LineListValue(f.job.Result, "Wft")), "out/TaviRonchi/");
  EXPECT_EQ(LineListValue(f.job.Result, "Profile.DiameterMm"), "200");
}

TEST(Batch, ASetSavedWithoutANewResultKeepsTheJobsResult) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  ASSERT_EQ(f.job.State, "done");
  const std::vector<std::string> evaluated = f.job.Result;
  // Opened again in the module, the set is saved there, no analysis is made.
  TScopedEnv session("TAVI_SIM_INTERACTIVE", "1");
  // The session makes no result, yet the folder still holds result.ini from the batch above. That
  // old file must not be taken for a new result when the module closes.
  TScopedEnv none("TAVI_SIM_RESULTS", "0");
  f.batch.OpenInModule(false);
  ASSERT_EQ(f.batch.Mode(), rmInteractive);
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_TRUE(f.host.Logged("set taken over from " + f.J() + "sets/job.ronchiset"));
  EXPECT_EQ(f.job.State, "done");
  EXPECT_EQ(f.job.Result, evaluated);
  TTaviJob saved;
  std::string error;
  ASSERT_TRUE(saved.Load(f.J(), error)) << error;
  EXPECT_EQ(saved.Result, evaluated);
  // Opening the module uses the same output folder, so this also shows that it was not emptied:
  // the kept result still points to an existing map.
  EXPECT_TRUE(FileExists(saved.ResultPath("Wft")));
}

TEST(Batch, InteractiveResultsAreNotTakenOverAgainAtClose) {
  TTempDir scripts;
  // Each result is written to r.tmp and then renamed, so a poll never reads a half-written
  // result.ini. The pause lets the polls see 20 before 30 replaces it. The script makes no folder
  // itself and relies on the output folder being there at its start.
  std::string app = InstallScript(
      scripts, lmRonchi,
      std::string(kOutOfArgs) +
          "for rms in 20 30; do\n"
          "  printf '[Result]\\nContract=1\\nStatus=ok\\nRmsNm=%s\\n' $rms > \"$OUT/r.tmp\"\n"
          "  mv \"$OUT/r.tmp\" \"$OUT/result.ini\"\n  sleep 0.4\ndone\nexit 0\n");
  TBatchFixture f(app);
  f.HoldSetOf(lmRonchi);
  f.batch.OpenInModule(false);
  ASSERT_EQ(f.batch.Mode(), rmInteractive);
  ASSERT_TRUE(f.PollUntilIdle());
  // The whole list is compared, so a third "Done: " line at the close would fail here.
  EXPECT_EQ(f.host.status, (std::vector<std::string>{
                               "Open in TaviRonchi (Save set there to keep the changes)",
                               "Done: RMS 20.0 nm", "Done: RMS 30.0 nm", "TaviRonchi closed"}));
  EXPECT_EQ(LineListValue(f.job.Result, "RmsNm"), "30");
  EXPECT_EQ(f.host.refreshes, 0);  // the set was not changed
}

TEST(Batch, AnotherModulesSetAsksBeforeTheModuleOpensToCompleteIt) {
  TBatchFixture f;
  f.HoldSetOf(lmIF);
  // No has to leave everything as it was: no run and no process.
  f.io.Answers = {TTaviAnswer::No};
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.io.Shown.size(), 1u);
  EXPECT_EQ(f.io.Last().Title, "Evaluate");
  EXPECT_EQ(f.io.Last().Kind, TTaviMessageKind::Confirmation);
  EXPECT_EQ(f.io.Last().Text,
            "The job has the settings of the method of TaviIF, not of TaviRonchi. TaviRonchi opens "
            "to complete its settings (they replace those of TaviIF when the module is closed). "
            "Continue?");
  EXPECT_EQ(f.batch.Mode(), rmIdle);
  EXPECT_FALSE(f.runner.IsRunning(lmRonchi));

  // Yes opens the module with "--setup".
  TScopedEnv session("TAVI_SIM_INTERACTIVE", "1");
  f.io.Answers = {TTaviAnswer::Yes};
  f.batch.EvaluateBatch();
  ASSERT_EQ(f.batch.Mode(), rmInteractive);
  // The stored set belongs to TaviIF, so TaviRonchi cannot run a batch with it. It opens
  // interactively instead, and the job's set changes module only after the close, as the last
  // check shows.
  EXPECT_EQ(f.runner.Process(lmRonchi).Args().back(), "--setup");
  EXPECT_EQ(f.host.status.back(),
            "Complete the test parameters in TaviRonchi and Analyze there - the set is taken over "
            "when the module is closed");
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_EQ(f.job.SetModule, "TaviRonchi");
}

TEST(Batch, AJobWithoutAStoredSetOpensTheModuleToCompleteIt) {
  TBatchFixture f;
  TScopedEnv session("TAVI_SIM_INTERACTIVE", "1");
  f.batch.EvaluateBatch();
  // There is no stored set that could be replaced, so nothing is asked and the module opens
  // directly.
  EXPECT_TRUE(f.io.Shown.empty());
  ASSERT_EQ(f.batch.Mode(), rmInteractive);
  EXPECT_EQ(f.runner.Process(lmRonchi).Args().back(), "--setup");
  EXPECT_TRUE(
      f.host.Logged("the job has no settings of the method: TaviRonchi (Ronchi test) "
                    "opened to complete them: " +
                    f.J() + "sets/job.ronchiset"));
  ASSERT_TRUE(f.PollUntilIdle());
}

TEST(Batch, OutputsThatCannotReplaceTheFolderGoToATimeStampedOne) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  const std::string out = f.J() + "out/TaviRonchi";
  // Write wants a path below the temporary folder, so the leading part of the absolute path is cut
  // off.
  f.dir.Write(out.substr(f.dir.Path().size()) + "/earlier.txt", "kept");
  // The folder is held open elsewhere: it cannot be moved away.
  f.batch.MoveFolder = [&](const std::string& from, const std::string& to) {
    // Only moving the final folder away fails; other moves are really made, including the one from
    // the work folder to the stamped name. The error_code form of rename reports a failure as a
    // value, so nothing is thrown through the batch.
    if (from == out) return false;
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec;
  };
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_EQ(ReadAll(out + "/earlier.txt"), "kept");
  const std::string runDir = f.batch.State().RunDir;
  EXPECT_EQ(runDir.rfind(out + "-", 0), 0u) << runDir;
  EXPECT_EQ(runDir.size(), out.size() + 1 + 13 + 1) << runDir;  // "-yyMMdd-HHmmss/"
  EXPECT_TRUE(FileExists(runDir + "result.ini"));
  EXPECT_FALSE(PathExists(f.J() + "out/TaviRonchi.run"));
  EXPECT_TRUE(f.host.Logged("outputs not moved into " + out + "/ - taken over from " + runDir));
  EXPECT_EQ(f.job.State, "done");
  EXPECT_EQ(ExtractFilePath(f.job.ResultPath("Wft")), runDir);
}

TEST(Batch, OutputsPutBackWhenTheNewOnesCannotMoveIn) {
  TBatchFixture f;
  f.HoldSetOf(lmRonchi);
  const std::string out = f.J() + "out/TaviRonchi";
  f.dir.Write(out.substr(f.dir.Path().size()) + "/earlier.txt", "kept");
  f.batch.MoveFolder = [&](const std::string& from, const std::string& to) {
    // This refuses the second step instead of the first. The earlier folder goes to ".old", the
    // new one is refused, and only the move back from ".old" is let through. Without that
    // exception the earlier outputs could not return to their place.
    if (to == out && from != out + ".old") return false;
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec;
  };
  f.batch.EvaluateBatch();
  ASSERT_TRUE(f.PollUntilIdle());
  EXPECT_EQ(ReadAll(out + "/earlier.txt"), "kept");
  EXPECT_FALSE(PathExists(out + ".old"));
  EXPECT_EQ(f.batch.State().RunDir.rfind(out + "-", 0), 0u) << f.batch.State().RunDir;
}

TEST(Batch, RefusalsBeforeAStart) {
  TTempDir empty;
  // The program folder does not exist, so no module is found; job, set and images are all in order
  // at first.
  TBatchFixture f(empty / "app/");
  f.HoldSetOf(lmRonchi);
  f.batch.EvaluateBatch();
  EXPECT_EQ(f.io.Texts().back(), "TaviRonchi (Ronchi test) was not found (page Modules).");
  EXPECT_EQ(f.io.Last().Kind, TTaviMessageKind::Error);
  EXPECT_EQ(f.io.Last().Title, "Job");

  // Missing images: No ends; Yes goes on.
  std::filesystem::remove(f.dir / "img/a.fits");
  // The module is still missing in this fixture, yet the question about the images comes up. So
  // the images are checked before the module is looked for.
  f.io.Answers = {TTaviAnswer::No};
  f.batch.EvaluateBatch();
  EXPECT_EQ(f.io.Texts().back(), "Some images are missing or changed. Continue?");
  EXPECT_EQ(f.io.Last().Kind, TTaviMessageKind::Warning);
  EXPECT_EQ(f.batch.Mode(), rmIdle);

  f.host.job = nullptr;
  f.batch.EvaluateBatch();
  EXPECT_EQ(f.io.Texts().back(), "Create or open a job first (New, Open, From set).");
  EXPECT_EQ(f.io.Last().Kind, TTaviMessageKind::Information);
}

TEST(Batch, ClosingDuringABatchMarksTheJob) {
  for (bool hadResult : {false, true}) {
    TBatchFixture f;
    f.HoldSetOf(lmRonchi);
    if (hadResult) {
      f.job.State = "done";
      f.job.Result = {"Module=TaviRonchi", "Summary=RMS 1 nm"};
    }
    // The batch must still be running when the job is marked, so the module is kept from ending by
    // itself.
    TScopedEnv hang("TAVI_SIM_HANG", "1");
    f.batch.EvaluateBatch();
    ASSERT_EQ(f.batch.Mode(), rmBatch);
    f.batch.MarkInterrupted();
    // An earlier result remains valid when a new run is cut short, so the job stays "done"; only a
    // job without one becomes "interrupted".
    EXPECT_EQ(f.job.State, hadResult ? "done" : "interrupted");
  }
}

TEST(Batch, FolderTimeStamp) {
  TTaviDateParts parts{2024, 5, 1, 21, 7, 33, 0};
  double t = 0;
  ASSERT_TRUE(TryEncodeDateTime(parts, t));
  // Two digits are used for each part: 2024 gives 24, month 5 gives 05 and minute 7 gives 07. Such
  // names sort by time within a century.
  EXPECT_EQ(FolderTimeStamp(t), "240501-210733");
}
