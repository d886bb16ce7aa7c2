// The simulated evaluation modules, run as real processes through the
// runner: sets of each module's layout, batch outputs, the stop file, the
// misbehaviours tests can ask for, and the scripted session by hand.

#include <cmath>
#include <csignal>

#include "ModuleTestSupport.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "modules/TaviRunner.h"
#include "results/TaviContract.h"
#include "results/TaviResult.h"
#include "results/TaviRunResult.h"
#include "results/TaviWftMap.h"
#include "results/TaviZernike.h"

namespace {

const char* kRonchiSet =
    "[Set]\nVersion=1\nCount=2\n"
    "[Instrument]\nApertureMm=250\nFocalLengthMm=1200\nObstructionPct=20\nWavelengthNm=550\n"
    "DoublePass=0\n"
    "[Image1]\nFile=../img/a.fits\nChannel=green\nLines=100\n"
    "[Image2]\nFile=../img/b.fits\nChannel=green\n"
    "[Grating]\nLinesPerMm=10\n";

// A job-like folder with two images and a Ronchi set that links them.
struct TRonchiJob {
  TRonchiJob() {
    dir.Write("img/a.fits", "first image");
    dir.Write("img/b.fits", "second image");
    set = dir.Write("sets/job.ronchiset", kRonchiSet);
    out = dir / "out/TaviRonchi.run";
  }
  TTempDir dir;
  std::string set, out;
};

// Runs a module through the runner (found bundled beside the test programs)
// and waits for its end; returns its exit code, or -1000 when it hung.
int RunModule(TTaviModuleId id, const std::vector<std::string>& args, int timeoutMs = 20000,
              std::string* log = nullptr) {
  // Tests want no simulated evaluation time unless they ask for one.
  const char* asked = std::getenv("TAVI_SIM_DELAY_MS");
  std::string delay = asked ? asked : "0";
  TScopedEnv quick("TAVI_SIM_DELAY_MS", delay.c_str());
  TTaviRunner runner;
  std::vector<std::string> lines;
  runner.OnLog = [&lines](const std::string& line) { lines.push_back(line); };
  runner.LocateAll(nullptr);
  EXPECT_EQ(runner.ModuleInfo(id).Source, lsProgramFolder);
  std::string message;
  if (!runner.Start(id, args, message)) {
    ADD_FAILURE() << message;
    return -1000;
  }
  uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (runner.IsRunning(id) && TickCountMs() < until) ::usleep(5000);
  if (runner.IsRunning(id)) {
    runner.Kill(id);
    return -1000;
  }
  runner.Poll();
  if (log) *log = JoinText(lines, "\n");
  return runner.Process(id).ExitCode();
}

// The stand-ins' version: the project's with build number 0.
std::string SuiteVersion() {
  std::string v = TAVI_VERSION_TEXT;
  return v.substr(0, v.rfind('.')) + ".0";
}

std::vector<std::string> BatchArgs(const std::string& set, const std::string& out) {
  return {"--job=" + set, "--out=" + out, "--batch", "--parent-pid=" + std::to_string(::getpid())};
}

// Checks a map file of DFTFringe's text layout; returns its samples.
std::vector<double> ReadWftSamples(const std::string& path, std::vector<std::string>& trailer) {
  std::vector<std::string> lines = SplitLines(ReadAll(path));
  EXPECT_GE(lines.size(), 3u);
  if (lines.size() < 3) return {};
  int w = 0, h = 0;
  EXPECT_TRUE(TryParseInt(lines[0], w) && TryParseInt(lines[1], h));
  EXPECT_EQ(w, h);
  size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  EXPECT_GE(lines.size(), n + 2);
  if (lines.size() < n + 2) return {};
  std::vector<double> samples;
  for (size_t i = 0; i < n; ++i) samples.push_back(ParseFloatText(lines[i + 2], kNaN));
  trailer.assign(lines.begin() + static_cast<long>(n) + 2, lines.end());
  return samples;
}

}  // namespace

TEST(StandInModule, RonchiBatchLeavesMapProtocolAndContract) {
  TRonchiJob job;
  std::string log;
  ASSERT_EQ(RunModule(lmRonchi, BatchArgs(job.set, job.out), 20000, &log), 0);
  EXPECT_NE(log.find("TaviRonchi (Ronchi test) ended (exit code 0)"), std::string::npos) << log;

  TTaviIniFile contract;
  ASSERT_TRUE(contract.LoadFile(job.out + "/result.ini"));
  EXPECT_EQ(contract.ReadInteger("Result", "Contract", 0), 1);
  EXPECT_EQ(contract.ReadString("Result", "Status"), "ok");
  EXPECT_EQ(contract.ReadString("Result", "Module"), "TaviRonchi");
  EXPECT_EQ(contract.ReadString("Result", "Version"), SuiteVersion());
  EXPECT_EQ(contract.ReadFloat("Result", "DiameterMm", 0), 250);
  EXPECT_EQ(contract.ReadString("Result", "Set"), job.set);
  std::string wft = contract.ReadString("Files", "Wft");
  std::string protocol = contract.ReadString("Files", "Protocol");
  ASSERT_TRUE(FileExists(job.out + "/" + wft)) << wft;
  ASSERT_TRUE(EndsWithText(protocol, "protocol.txt")) << protocol;

  // The map: samples in waves inside the pupil, 0 outside and in the
  // 20 % obstruction, and DFTFringe's trailer lines (not a raw map: no null).
  std::vector<std::string> trailer;
  std::vector<double> samples = ReadWftSamples(job.out + "/" + wft, trailer);
  ASSERT_FALSE(samples.empty());
  int size = static_cast<int>(std::lround(std::sqrt(double(samples.size()))));
  double c = (size - 1) / 2.0;
  EXPECT_EQ(samples[0], 0) << "corner outside the pupil";
  EXPECT_EQ(samples[static_cast<size_t>(size) * (size / 2) + size / 2], 0) << "obstruction";
  EXPECT_NE(samples[static_cast<size_t>(size) * (size / 2) + size / 8], 0) << "inside the pupil";
  EXPECT_EQ(trailer, (std::vector<std::string>{
                         Format("outside ellipse %g %g %g %g", c, c, c, c),
                         Format("obstruction ellipse %g %g %g %g", c, c, c * 0.2, c * 0.2),
                         "DIAM 250", "ROC 2400", "Lambda 550", "Do not use null"}));

  // The protocol carries the contract's figures under the labels the
  // analyser reads.
  std::vector<std::string> lines = SplitLines(ReadAll(job.out + "/" + protocol));
  EXPECT_NE(lines[0].find("simulator"), std::string::npos);
  double rms = ProtocolValue(lines, {"Wavefront RMS"});
  double pv = ProtocolValue(lines, {"Wavefront PV"});
  double strehl = ProtocolValue(lines, {"Strehl (PSF)"});
  EXPECT_EQ(rms, contract.ReadFloat("Result", "RmsNm", kNaN));
  EXPECT_EQ(pv, contract.ReadFloat("Result", "PvNm", kNaN));
  EXPECT_EQ(strehl, contract.ReadFloat("Result", "Strehl", kNaN));
  EXPECT_GT(rms, 1);
  EXPECT_GT(pv, rms);
  EXPECT_GT(strehl, 0);
  EXPECT_LT(strehl, 1);

  // And the analyser's own readers agree.
  TTaviRunResult r = ReadRunResult(job.out);
  EXPECT_TRUE(r.Ok);
  EXPECT_TRUE(r.ContractRead);
  EXPECT_EQ(r.RmsNm, rms);
  EXPECT_EQ(r.WftFile, IncludeTrailingSeparator(job.out) + wft);
  TTaviWftData map;
  std::string error;
  ASSERT_TRUE(ReadWftMap(r.WftFile, 0, 0, map, error)) << error;
  EXPECT_EQ(map.GridSize, 128);
  EXPECT_EQ(map.Wavelength, 550);
  EXPECT_EQ(map.Diameter, 250);
  EXPECT_EQ(map.Roc, 2400);
  EXPECT_EQ(map.Null.State, lnsDoNotUse);
  EXPECT_NEAR(map.ObstructionRatio, 0.2, 1e-9);
  // The figures are those the analyser shows of the map, to the rounding
  // of the protocol.
  TTaviResult shown;
  ASSERT_TRUE(ReadWftMap(r.WftFile, kResultGrid, kResultZernikeOrder, shown.Wft, error)) << error;
  ComputeMapFigures(shown);
  EXPECT_NEAR(shown.MapRms, rms, 0.006);
  EXPECT_NEAR(shown.MapPv, pv, 0.006);
  EXPECT_NEAR(shown.Optics.Strehl, strehl, 6e-5);
}

TEST(StandInModule, TheMapFollowsTheSetDeterministically) {
  TRonchiJob job;
  auto mapOf = [&job](const std::string& out) {
    EXPECT_EQ(RunModule(lmRonchi, BatchArgs(job.set, job.dir / out)), 0);
    return ReadAll(job.dir / (out + "/job.wft"));
  };
  std::string first = mapOf("run1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(mapOf("run2"), first);
  job.dir.Write("img/b.fits", "another second image");
  std::string otherImage = mapOf("run3");
  EXPECT_NE(otherImage, first);
  std::string set = ReadAll(job.set);
  job.dir.Write("sets/job.ronchiset",
                set.replace(set.find("FocalLengthMm=1200"), 18, "FocalLengthMm=900"));
  EXPECT_NE(mapOf("run4"), otherImage);
}

TEST(StandInModule, EachModuleReadsItsOwnSetLayout) {
  struct Case {
    TTaviModuleId id;
    std::string set;
  } cases[] = {
      {lmRonchi,
       "[Set]\nCount=1\n[Instrument]\nApertureMm=123\nWavelengthNm=633\n[Image1]\nFile=a.fits\n"},
      {lmIF,
       "[IFSet]\nVersion=1\n[Images]\nCount=1\n[Optics]\nDiameterMm=123\nWavelengthNm=633\n"
       "[Image1]\nFile=a.fits\n"},
      {lmSH,
       "[SHSet]\nVersion=1\n[Images]\nCount=1\n[System]\nDiameterMm=123\n[Sensor]\n"
       "WavelengthNm=633\n[Image1]\nFile=a.fits\n"},
      {lmFoucault,
       "[FoucaultSet]\nVersion=1\n[Images]\nCount=1\n[Mirror]\nDiameterMm=123\nRocMm=2000\n"
       "WavelengthNm=633\n[Image1]\nFile=a.fits\n"},
      {lmRoddier,
       "[Set]\nFormat=TaviRoddierSet\nVersion=1\n[Images]\nCount=2\n[Instrument]\nApertureMm=123\n"
       "PixelSizeUm=3.76\nWavelengthNm=633\n[Image1]\nFile=a.fits\nSide=intra\n"
       "[Image2]\nFile=b.fits\nSide=extra\n"},
  };
  for (const Case& c : cases) {
    TTempDir dir;
    dir.Write("a.fits", "a");
    dir.Write("b.fits", "b");
    std::string set = dir.Write("job" + ModuleDef(c.id).SetExt, c.set);
    ASSERT_EQ(RunModule(c.id, BatchArgs(set, dir / "out")), 0) << ModuleDef(c.id).Name;
    TTaviContractResult contract;
    ASSERT_TRUE(ReadContract(dir / "out", contract));
    EXPECT_EQ(contract.Module, ModuleDef(c.id).Name);
    EXPECT_EQ(contract.Status, "ok") << contract.Warnings;
    EXPECT_EQ(contract.DiameterMm, 123) << contract.Module;
    EXPECT_EQ(contract.WavelengthNm, 633) << contract.Module;
  }
}

TEST(StandInModule, StopFileAndCloseRequestEndASlowBatch) {
  for (bool byStopFile : {true, false}) {
    TRonchiJob job;
    TScopedEnv delay("TAVI_SIM_DELAY_MS", "600000");
    TTaviRunner runner;
    runner.LocateAll(nullptr);
    std::string message;
    ASSERT_TRUE(runner.Start(lmRonchi, BatchArgs(job.set, job.out), message)) << message;
    // The module makes its output folder when it begins.
    uint64_t until = TickCountMs() + 10000;
    while (!DirectoryExists(job.out) && TickCountMs() < until) ::usleep(5000);
    ASSERT_TRUE(DirectoryExists(job.out));
    if (byStopFile)
      job.dir.Write("out/TaviRonchi.run/stop", "stop\n");
    else
      runner.RequestClose(lmRonchi, 0);
    until = TickCountMs() + 10000;
    while (runner.IsRunning(lmRonchi) && TickCountMs() < until) ::usleep(5000);
    ASSERT_FALSE(runner.IsRunning(lmRonchi)) << "did not stop";
    EXPECT_EQ(runner.Process(lmRonchi).State(), psEnded);
    EXPECT_EQ(runner.Process(lmRonchi).ExitCode(), 5);
    TTaviContractResult contract;
    EXPECT_TRUE(ReadContract(job.out, contract));
    EXPECT_EQ(contract.Status, "stopped");
    EXPECT_EQ(contract.Warnings, byStopFile ? "stopped (stop file)" : "stopped (close request)");
    EXPECT_FALSE(FileExists(job.out + "/job.wft"));
  }
}

TEST(StandInModule, MisbehaviourOnRequest) {
  struct Case {
    const char* name;
    const char* value;
    int exitCode;
    bool contract;
    const char* status;
    bool map;
  } cases[] = {
      {"TAVI_SIM_FAIL", "4", 4, false, "", false},
      {"TAVI_SIM_NO_CONTRACT", "1", 0, false, "", true},
      {"TAVI_SIM_STATUS", "failed", 1, true, "failed", true},
      {"TAVI_SIM_EXIT_CODE", "9", 9, true, "ok", true},
  };
  for (const Case& c : cases) {
    TRonchiJob job;
    TScopedEnv env(c.name, c.value);
    EXPECT_EQ(RunModule(lmRonchi, BatchArgs(job.set, job.out)), c.exitCode) << c.name;
    TTaviContractResult contract;
    EXPECT_EQ(ReadContract(job.out, contract), c.contract) << c.name;
    if (c.contract) {
      EXPECT_EQ(contract.Status, c.status) << c.name;
    }
    EXPECT_EQ(FileExists(job.out + "/job.wft"), c.map) << c.name;
  }
}

TEST(StandInModule, AHangIgnoresTheCloseRequestUntilKilled) {
  TRonchiJob job;
  TScopedEnv hang("TAVI_SIM_HANG", "1");
  TTaviRunner runner;
  std::vector<std::string> log;
  runner.OnLog = [&log](const std::string& line) { log.push_back(line); };
  runner.LocateAll(nullptr);
  std::string message;
  ASSERT_TRUE(runner.Start(lmRonchi, BatchArgs(job.set, job.out), message));
  // Its output folder appears once it ignores SIGTERM; then it must not end.
  uint64_t ready = TickCountMs() + 10000;
  while (!DirectoryExists(job.out) && TickCountMs() < ready) ::usleep(5000);
  runner.RequestClose(lmRonchi, 300);
  ::usleep(100000);
  EXPECT_TRUE(runner.IsRunning(lmRonchi));
  uint64_t until = TickCountMs() + 10000;
  while (!runner.Poll() && TickCountMs() < until) ::usleep(10000);
  EXPECT_EQ(runner.Process(lmRonchi).State(), psKilled);
  EXPECT_EQ(runner.Process(lmRonchi).ExitCode(), 1);
  EXPECT_EQ(log.back(), "TaviRonchi (Ronchi test) killed after the time limit");
}

TEST(StandInModule, BadSetsAndCommandLinesAreRefused) {
  TRonchiJob job;
  std::string missing = job.dir / "sets/none.ronchiset";
  EXPECT_EQ(RunModule(lmRonchi, BatchArgs(missing, job.out)), 2);
  TTaviContractResult contract;
  EXPECT_TRUE(ReadContract(job.out, contract));
  EXPECT_EQ(contract.Status, "failed");
  EXPECT_EQ(contract.Warnings, "set not found: " + missing);

  DeleteFileIfExists(job.dir / "img/b.fits");
  std::string out2 = job.dir / "out2";
  EXPECT_EQ(RunModule(lmRonchi, BatchArgs(job.set, out2)), 1);
  EXPECT_TRUE(ReadContract(out2, contract));
  EXPECT_EQ(contract.Status, "failed");
  EXPECT_EQ(contract.Warnings, "image not found: " + job.dir / "img/b.fits");
  EXPECT_FALSE(FileExists(out2 + "/job.wft"));

  EXPECT_EQ(RunModule(lmRonchi, {"--jobs=x", "--batch"}), 2);
  EXPECT_EQ(RunModule(lmRonchi, {"--batch"}), 2);
  EXPECT_EQ(RunModule(lmIF, BatchArgs(job.set, job.dir / "out3")), 2) << "a Ronchi set";
  EXPECT_EQ(RunModule(lmRoddier, {"--test-set=" + job.set + ";" + job.dir / "out4"}), 2);
  EXPECT_EQ(RunModule(lmRoddier, {"image.fits"}), 2);
}

TEST(StandInModule, TestSetRunsABatchOfTheSet) {
  TRonchiJob job;
  ASSERT_EQ(RunModule(lmRonchi, {"--test-set=" + job.set + ";" + job.out}), 0);
  TTaviContractResult contract;
  EXPECT_TRUE(ReadContract(job.out, contract));
  EXPECT_EQ(contract.Status, "ok");
}

TEST(StandInModule, ScriptedSessionSavesTheSetAndWritesResults) {
  TRonchiJob job;
  TScopedEnv interactive("TAVI_SIM_INTERACTIVE", "1");
  TScopedEnv edit("TAVI_SIM_EDIT", "Instrument/WavelengthNm=633; Grating/LinesPerMm=13");
  std::string out = job.dir / "out/TaviRonchi";
  ASSERT_EQ(RunModule(lmRonchi, {"--job=" + job.set, "--out=" + out, "--parent-pid=1"}), 0);
  TTaviIniFile set;
  ASSERT_TRUE(set.LoadFile(job.set));
  EXPECT_EQ(set.ReadString("Instrument", "WavelengthNm"), "633");
  EXPECT_EQ(set.ReadString("Grating", "LinesPerMm"), "13");
  // What the session did not touch stays as it was.
  EXPECT_EQ(set.ReadString("Image1", "Lines"), "100");
  EXPECT_EQ(set.ReadString("Image1", "File"), "../img/a.fits");
  EXPECT_FALSE(FileExists(job.set + ".tmp"));
  TTaviContractResult contract;
  EXPECT_TRUE(ReadContract(out, contract));
  EXPECT_EQ(contract.WavelengthNm, 633);

  // Without edits it still saves (a key of its own) and may write no result.
  TScopedEnv noEdit("TAVI_SIM_EDIT", nullptr);
  TScopedEnv noResult("TAVI_SIM_RESULTS", "0");
  std::string out2 = job.dir / "out/second";
  ASSERT_EQ(RunModule(lmRonchi, {"--job=" + job.set, "--out=" + out2, "--setup"}), 0);
  ASSERT_TRUE(set.LoadFile(job.set));
  EXPECT_EQ(set.ReadInteger("Simulator", "Saves", 0), 1);
  EXPECT_FALSE(FileExists(out2 + "/result.ini"));
}

TEST(StandInModule, WindowClosesOnTheCloseRequest) {
  TRonchiJob job;
  TTestChild::TOptions options;
  options.Env = {"QT_QPA_PLATFORM=offscreen"};
  options.BlockTermSignals = true;  // delivered once the window listens
  TTestChild child(BinDir() + "modules/TaviRonchi/TaviRonchi", {"--job=" + job.set}, options);
  child.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(child.Wait(20000, code));
  EXPECT_EQ(code, 0);
}
