// A set written from a job, evaluated by the module program (the suite's
// stand-ins), and its outputs read back.

#include <cmath>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviModules.h"
#include "results/TaviRunResult.h"

namespace {

std::string ModuleExe(TTaviModuleId module) {
  const TTaviModuleDef& def = ModuleDef(module);
  return BinDir() + "modules/" + def.Name + "/" + ModuleExeName(def);
}

// Runs the module on the set; its exit code.
int RunModule(TTaviModuleId module, const std::vector<std::string>& args,
              std::vector<std::string> env = {}) {
  // The environment is taken by value, so these entries are added to a copy. The offscreen
  // platform lets a Qt program run without a display.
  env.push_back("TAVI_SIM_DELAY_MS=10");
  env.push_back("QT_QPA_PLATFORM=offscreen");
  TTestChild child(ModuleExe(module), args, TTestChild::TOptions{env});
  // A start value that differs from a normal exit with 0. The timeout is reported by the check on
  // Wait, because a caller that expects a failure would accept -100 too.
  int code = -100;
  EXPECT_TRUE(child.Wait(30000, code)) << ModuleDef(module).Name << " did not end";
  return code;
}

TTaviJob JobFor(const TTempDir& dir, TTaviModuleId module) {
  TTaviJob job;
  job.Folder = dir / "job/";
  job.Name = "run";
  job.Module = ModuleDef(module).Name;
  job.Profile.DiameterMm = 203;
  job.Profile.FocalMm = 1200;
  job.Profile.ObstructionRatio = 0.2;
  job.Profile.PixelUm = 3.75;
  // WriteSet refuses a test type the module cannot evaluate: Foucault needs the centre of
  // curvature, while Ronchi and Roddier refuse it.
  job.Profile.TestType = module == lmFoucault || module == lmSH ? lttCoc : lttAutocollimation;
  // The two sides share a PairId because a Roddier set needs an INTRA and an EXTRA image; the
  // other modules get the same images.
  job.AddImage(dir.Write("img/intra.fits", "intra"), {"Side=intra", "PairId=1"});
  job.AddImage(dir.Write("img/extra.fits", "extra"), {"Side=extra", "PairId=1"});
  job.AddImage(dir.Write("img/bad.fits", "bad"), {});
  job.Images[2].Use = liuRejectedQuality;  // never given to the module
  return job;
}

}  // namespace

TEST(SetModuleRun, EveryModuleEvaluatesItsSetAndTheOutputsAreRead) {
  for (TTaviModuleId module : {lmRonchi, lmIF, lmSH, lmFoucault, lmRoddier}) {
    const std::string name = ModuleDef(module).Name;
    ASSERT_TRUE(FileExists(ModuleExe(module))) << ModuleExe(module);
    TTempDir dir;
    TTaviJob job = JobFor(dir, module);
    std::string set, error;
    ASSERT_TRUE(WriteJobSet(job, module, set, error)) << name << ": " << error;
    std::string out = job.OutFolder(name);
    EXPECT_EQ(RunModule(module, {"--job=" + set, "--out=" + out, "--batch"}), 0) << name;

    TTaviRunResult r = ReadRunResult(out);
    EXPECT_TRUE(r.Ok) << name;
    EXPECT_TRUE(r.ContractRead) << name;
    EXPECT_EQ(r.Status, "ok") << name;
    EXPECT_EQ(ExtractFilePath(r.WftFile), out) << name;
    EXPECT_EQ(ExtractFileExt(r.WftFile), ".wft") << name;
    EXPECT_TRUE(EndsWithText(r.ProtocolFile, "protocol.txt")) << name;
    // The figures are checked for plausibility, not for exact values: a peak-to-valley cannot be
    // smaller than the RMS of the same wavefront, and a Strehl ratio lies above 0 and at most at
    // 1.
    EXPECT_TRUE(std::isfinite(r.RmsNm) && r.RmsNm > 0) << name;
    EXPECT_TRUE(std::isfinite(r.PvNm) && r.PvNm >= r.RmsNm) << name;
    EXPECT_TRUE(r.Strehl > 0 && r.Strehl <= 1) << name;
    EXPECT_FALSE(r.ValueLines.empty()) << name;
    // The protocol carries the same figures as the contract.
    std::vector<std::string> lines = SplitLines(ReadAll(r.ProtocolFile));
    // ProtocolValue gets two labels to look for, and the result may differ from the contract by
    // 0.05 nm.
    EXPECT_NEAR(ProtocolValue(lines, {"RMS [nm]", "Wavefront RMS"}), r.RmsNm, 0.05) << name;
    EXPECT_EQ(RunResultText(r).rfind("RMS ", 0), 0u) << RunResultText(r);
  }
}

TEST(SetModuleRun, AFailedEvaluationGivesItsStatus) {
  TTempDir dir;
  TTaviJob job = JobFor(dir, lmIF);
  std::string set, error;
  ASSERT_TRUE(WriteJobSet(job, lmIF, set, error)) << error;
  std::string out = job.OutFolder("TaviIF");
  EXPECT_NE(RunModule(lmIF, {"--job=" + set, "--out=" + out, "--batch"},
                      {"TAVI_SIM_STATUS=failed", "TAVI_SIM_WARNINGS=no fringes"}),
            0);
  TTaviRunResult r = ReadRunResult(out);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.ContractRead);
  EXPECT_EQ(RunResultText(r), "failed: no fringes");
}

TEST(SetModuleRun, ASetSavedInTheModuleIsTakenOverWithItsOptions) {
  struct TPage : TTaviTakeOverContext {
    TTaviJob* Job = nullptr;
    std::vector<std::string> Lines;
    TTaviJob* OpenJob() override { return Job; }
    void Log(const std::string& line) override { Lines.push_back(line); }
    void JobChanged() override {}
  };
  TTempDir dir;
  TTaviJob job = JobFor(dir, lmSH);
  std::string set, error;
  ASSERT_TRUE(WriteJobSet(job, lmSH, set, error)) << error;
  EXPECT_EQ(RunModule(lmSH, {"--job=" + set, "--out=" + job.OutFolder("TaviSHartman")},
                      {"TAVI_SIM_INTERACTIVE=1",
                       "TAVI_SIM_EDIT=Sensor/WavelengthNm=632.8;Lenslets/Pitch=0.15"}),
            0);
  TPage page;
  page.Job = &job;
  ASSERT_TRUE(TakeOverSet(page, set));
  EXPECT_EQ(page.Lines.back(), "set taken over from " + set);
  EXPECT_EQ(job.Profile.WavelengthNm, 632.8);
  // The job has FocalMm 1200 and RocMm 0, which stands for a radius of 2 * 1200 = 2400. The set
  // carries that 2400, and because it equals the job's effective radius the take-over leaves RocMm
  // at 0 instead of fixing it.
  EXPECT_EQ(job.Profile.FocalMm, 1200);  // the radius 2400 in the set is the job's own
  EXPECT_EQ(job.Profile.RocMm, 0);
  // The set names two images; the rejected third one is merged back from the job.
  ASSERT_EQ(job.Images.size(), 3u);
  EXPECT_EQ(job.Images[2].Use, liuRejectedQuality);

  ASSERT_TRUE(WriteJobSet(job, lmSH, set, error)) << error;
  TTaviIniFile again;
  ASSERT_TRUE(again.LoadFile(set));
  // The pitch is no profile key, so it travels in the job's stored copy of the set, while the
  // wavelength travels through the profile. Both must reach the next set.
  EXPECT_EQ(again.ReadString("Lenslets", "Pitch"), "0.15");
  EXPECT_EQ(again.ReadString("Sensor", "WavelengthNm"), "632.8");
  EXPECT_EQ(again.ReadString("Images", "Count"), "2");
}

// What the module is told of the calibration: the job's masters for the raw
// images, none for a stack of calibrated frames (its file says CALSTAT).
TEST(SetModuleRun, TheModuleCalibratesOnlyImagesThatAreNotCalibratedYet) {
  // These two modules cover both places where masters are written: the Dark section and the
  // Calibration section.
  for (TTaviModuleId module : {lmIF, lmRoddier}) {
    const std::string name = ModuleDef(module).Name;
    TTempDir dir;
    TTaviJob job = JobFor(dir, module);
    const std::string calibrated =
        FitsFloatBytes(TDoubleImage(8, 8, 1.0), {FitsCardText("CALSTAT", "DF")});
    const std::string stack = dir.Write("job/stack/stack-1.fits", calibrated);
    job.Images[0].File = stack;
    // The order is dark, flat, flat dark, bias; an empty entry means there is no such master.
    job.Masters = {dir / "lib/master-dark-1.fits", dir / "job/masters/master-flat-2.fits", "", ""};
    // Captures by reference, so the second call writes and evaluates the job as changed in
    // between.
    auto protocol = [&]() {
      std::string set, error;
      EXPECT_TRUE(WriteJobSet(job, module, set, error)) << name << ": " << error;
      const std::string out = job.OutFolder(name);
      EXPECT_EQ(RunModule(module, {"--job=" + set, "--out=" + out, "--batch"}), 0) << name;
      return ReadAll(ReadRunResult(out).ProtocolFile);
    };
    std::string text = protocol();
    // The line break in the pattern pins the end of the list, so a further master named there
    // would fail the test.
    EXPECT_NE(text.find("Calibration: dark, flat\n"), std::string::npos) << name << "\n" << text;
    EXPECT_NE(text.find(stack + " (calibrated already)\n"), std::string::npos) << text;
    // The line break directly after the path shows that the raw image carries no calibrated mark.
    EXPECT_NE(text.find(dir / "img/extra.fits\n"), std::string::npos) << text;

    // Now both used images are calibrated. The masters stay in the job, yet the module must not be
    // told to apply them again.
    job.Images[1].File = dir.Write("job/stack/stack-2.fits", calibrated);
    text = protocol();
    EXPECT_NE(text.find("Calibration: none\n"), std::string::npos) << name << "\n" << text;
  }
}
