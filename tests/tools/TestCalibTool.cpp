// tavi-tool job calib and calibrate on a job of synthetic frames, and a
// master build killed at random moments.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "TaviTestSupport.h"
#include "calibration/TaviCalibLib.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJob.h"

namespace {

std::string Tool() { return BinDir() + "tavi-tool"; }

std::vector<std::string> ToolRun(const std::vector<std::string>& args, int expectedExit) {
  std::string output;
  EXPECT_EQ(RunProgram(Tool(), args, &output), expectedExit) << output;
  return SplitLines(output);
}

std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (NameOfLine(line) == key) out.push_back(ValueOfLine(line));
  return out;
}

// A job of synthetic lights with Dark, Flat, FlatDark beside them and Bias a
// level up; the job folder.
std::string MakeJob(const TTempDir& dir, const std::string& size, int lights = 3) {
  std::string output;
  EXPECT_EQ(RunProgram(BinDir() + "tavi_test_make_calib_job",
                       {dir / "frames", "--lights", std::to_string(lights), "--size", size,
                        "--data", dir / "data"},
                       &output),
            0)
      << output;
  const std::vector<std::string> job = Values(SplitLines(output), "job");
  return job.empty() ? std::string() : job[0];
}

std::vector<std::string> Masters(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    files.push_back(it->path().string());
  return files;
}

bool AnyTemp(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    for (const std::string& file : Masters(folder))
      if (EndsWithText(file, ".tmp")) return true;
  return false;
}

// A master under its final name is whole: readable, and its CALSIG is its name's.
void ExpectWholeMaster(const std::string& file) {
  if (EndsWithText(file, ".tmp")) return;
  TDoubleImage plane;
  TFitsHeader header;
  EXPECT_NO_THROW(ReadFitsPlane(file, plane, header)) << file;
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(file, cards)) << file;
  std::string sig;
  for (const std::string& c : cards)
    if (NameOfLine(c) == "CALSIG") sig = ValueOfLine(c);
  const std::string name = ExtractFileName(file);
  EXPECT_EQ(name.substr(name.size() - 13, 8), sig) << file;
}

}  // namespace

TEST(CalibTool, JobCalibStoresTheMastersAndCalibrateAppliesThem) {
  TTempDir dir;
  const std::string folder = MakeJob(dir, "320x240");
  ASSERT_FALSE(folder.empty());
  const std::vector<std::string> out = ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0);
  const std::vector<std::string> report = Values(out, "report");
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[0], "light: SynthCam 1 320x240 gain 120 -10.0 °C 300 s");
  EXPECT_EQ(report[3], "bias folder: 8 of 8 frames");
  const std::vector<std::string> masters = Values(out, "master");
  ASSERT_EQ(masters.size(), 4u);

  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(folder, error)) << error;
  EXPECT_EQ(job.Masters[lckDark], masters[0]);
  EXPECT_EQ(job.Masters[lckBias], masters[3]);
  EXPECT_EQ(SplitLines(job.CalibInfo), report);

  const std::string light = dir / "frames/Lights/light_01.fits";
  const std::vector<std::string> cal =
      ToolRun({"calibrate", light, "--dark", masters[0], "--flat", masters[1], "--flatdark",
               masters[2], "--bias", masters[3], "-o", dir / "cal.fits"},
              0);
  EXPECT_EQ(Values(cal, "masters")[0],
            "dark (1 file), bias (1 file), flat (1 file, flat dark 1 file)");
  EXPECT_EQ(Values(cal, "exposure")[0], "300");
  TTaviRawImage image;
  ASSERT_TRUE(LoadRawImage(dir / "cal.fits", image, error)) << error;
  EXPECT_EQ(image.Planes[0].Width(), 320);

  ToolRun({"calibrate", light, "--dark", dir / "none.fits", "-o", dir / "x.fits"}, 1);
  ToolRun({"calibrate", light, "-o", dir / "x.fits"}, 1);
  ToolRun({"calibrate", dir / "none.fits", "--dark", masters[0], "-o", dir / "x.fits"}, 1);
  EXPECT_FALSE(FileExists(dir / "x.fits"));
}

TEST(CalibTool, UnreadableLightOrJobFails) {
  TTempDir dir;
  const std::string folder =
      Values(ToolRun({"job", "new", dir / "data", "empty"}, 0), "folder").at(0);
  const std::string light = dir.Write("img/light.fits", ReadAll(SourceDir() + "/README.md"));
  ToolRun({"job", "add", folder, light}, 0);
  const std::vector<std::string> out = ToolRun({"job", "calib", folder, "--data", dir / "data"}, 1);
  EXPECT_EQ(Values(out, "report").at(0), "cannot read the light frame light.fits");
  ToolRun({"job", "calib", dir / "nojob", "--data", dir / "data"}, 1);
}

TEST(CalibTool, KilledMasterBuildsNeverLeaveAHalfMasterUnderItsName) {
  TTempDir dir;
  const std::string folder = MakeJob(dir, "1200x900", 1);
  ASSERT_FALSE(folder.empty());
  const std::string library = dir / "data/Masters", own = folder + "masters";
  const std::vector<std::string> args = {"job", "calib", folder, "--data", dir / "data"};
  auto clear = [&] {
    std::filesystem::remove_all(library);
    std::filesystem::remove_all(own);
  };
  const auto start = std::chrono::steady_clock::now();
  ToolRun(args, 0);
  const double fullMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  clear();

  std::mt19937 rng(16);
  std::uniform_real_distribution<double> moment(0, 0.9 * fullMs);
  int killedRunning = 0, midWrite = 0;
  for (int attempt = 0; attempt < 40 && killedRunning < 20; ++attempt) {
    clear();  // every build starts from nothing; the last one's leftovers meet the final run
    TTestChild child(Tool(), args);
    if (attempt % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(1000 * moment(rng))));
    } else {  // while a master is being written
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
      while (!AnyTemp({library, own}) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(moment(rng))));
    }
    child.Signal(SIGKILL);
    int code = 0;
    ASSERT_TRUE(child.Wait(10000, code));
    if (code == -SIGKILL) ++killedRunning;
    bool temp = false;
    for (const std::string& folderOfMasters : {library, own})
      for (const std::string& file : Masters(folderOfMasters)) {
        ExpectWholeMaster(file);
        temp = temp || EndsWithText(file, ".tmp");
      }
    if (temp && code == -SIGKILL) ++midWrite;
  }
  std::printf(
      "a full run takes %.0f ms; %d kills hit a running build, %d of them while a "
      "master was being written\n",
      fullMs, killedRunning, midWrite);
  EXPECT_EQ(killedRunning, 20);
  const std::vector<std::string> out = ToolRun(args, 0);
  for (const std::string& master : Values(out, "master")) ExpectWholeMaster(master);
  EXPECT_EQ(Values(out, "master").size(), 4u);
}

TEST(CalibTool, MastersPassFitsverifyAndOpenInAstropy) {
  const bool fitsverify = FileExists("/usr/bin/fitsverify");
  const bool astropy = RunProgram("/usr/bin/python3", {"-c", "import astropy.io.fits"}) == 0;
  if (!fitsverify && !astropy) GTEST_SKIP() << "neither fitsverify nor astropy is installed";
  TTempDir dir;
  const std::string folder = MakeJob(dir, "96x64", 1);
  const std::vector<std::string> masters =
      Values(ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0), "master");
  ASSERT_EQ(masters.size(), 4u);
  for (const std::string& master : masters) {
    std::string output;
    if (fitsverify) {
      EXPECT_EQ(RunProgram("/usr/bin/fitsverify", {"-q", master}, &output), 0) << output;
      EXPECT_NE(output.find("verification OK"), std::string::npos) << output;
    }
    if (!astropy) continue;
    // The cards after the writer's own, in their order, and the data's shape.
    const std::string script =
        "import sys\n"
        "from astropy.io import fits\n"
        "h = fits.open(sys.argv[1])[0]\n"
        "print(' '.join(list(h.header.keys())[5:]), h.data.shape, h.data.dtype.name)\n";
    ASSERT_EQ(RunProgram("/usr/bin/python3", {"-c", script, master}, &output), 0) << output;
    const bool flat = master.find("master-flat-") != std::string::npos;
    EXPECT_EQ(Trim(output), std::string("INSTRUME IMAGETYP GAIN CCD-TEMP EXPTIME CALKIND CALFRAMS "
                                        "CALMETH CALSIG") +
                                (flat ? " CALSUB" : "") + " (64, 96) float32")
        << master;
  }
  // A calibrated light with the long warning of a flat alone stays valid FITS too.
  const std::vector<std::string> cal = ToolRun({"calibrate", dir / "frames/Lights/light_01.fits",
                                                "--flat", masters[1], "-o", dir / "flat-only.fits"},
                                               0);
  EXPECT_NE(Values(cal, "masters").at(0).find("WARNING: flat without flat dark or bias"),
            std::string::npos);
  std::string output;
  if (fitsverify) {
    EXPECT_EQ(RunProgram("/usr/bin/fitsverify", {"-q", dir / "flat-only.fits"}, &output), 0)
        << output;
  }
}
