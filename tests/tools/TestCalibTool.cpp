// tavi-tool job calib and calibrate on a job of synthetic frames, one light
// in the three camera formats, and a master build killed at random moments.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "calibration/TaviCalibLib.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobImageLoad.h"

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

// One camera's noise-free frames on a 64 x 48 RGGB mosaic: a bias of 100,
// a hot red site at (20, 10) that gathers 1000 per minute, a sky of 200 +
// 2 x per light and an even flat field. Beside the lights: Dark (60 s),
// Bias and Flat.
constexpr int kHotX = 20, kHotY = 10;

TDoubleImage ExposureFrame(double bias, double hotPerMinute, double seconds, double sky) {
  TDoubleImage f(64, 48, bias);
  for (int y = 0; y < f.Height(); ++y)
    for (int x = 0; x < f.Width(); ++x) f[y][x] += sky > 0 ? sky + 2 * x : 0;
  f[kHotY][kHotX] += hotPerMinute * seconds / 60;
  return f;
}

void WriteCalibFolders(const TTempDir& dir, const std::string& lights) {
  TFrameFacts dark, bias, flat;
  dark.Exposure = 60;
  bias.Exposure = 0;
  flat.Exposure = 2;
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i) + ".fits";
    dir.Write(lights + "Dark/dark" + n, FitsFrameBytes(ExposureFrame(100, 1000, 60, 0), dark));
    dir.Write(lights + "Bias/bias" + n, FitsFrameBytes(ExposureFrame(100, 0, 0, 0), bias));
    dir.Write(lights + "Flat/flat" + n, FitsFrameBytes(TDoubleImage(64, 48, 10000.0), flat));
  }
}

}  // namespace

// A 120 s light with a 60 s dark over a bias is calibrated alike whatever
// format holds it: the dark is scaled by the light's own exposure, so the hot
// pixel leaves the sky and bias level (340 there) and nothing else.
TEST(CalibTool, LightsOfEveryFormatAreCalibratedWithTheirOwnExposure) {
  TTempDir dir;
  const std::string lights = "frames/Lights/";
  WriteCalibFolders(dir, lights);
  const TDoubleImage light = ExposureFrame(100, 1000, 120, 200);
  std::vector<std::string> files = {dir.Write(lights + "light.fits", FitsFrameBytes(light, {})),
                                    dir.Write(lights + "light.xisf", XisfFrameBytes(light, {}))};
  if (LoadLibRaw())
    files.push_back(dir.Write(lights + "light.dng", DngFrameBytes(light, {})));
  else
    std::printf("camera RAW left out: %s\n", LibRawStatusText().c_str());

  std::vector<std::string> masters, qualities;
  std::vector<TDoubleImage> viaTool, viaJob;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    const std::string folder =
        Values(ToolRun({"job", "new", dir / "data", name, "--channel", "red"}, 0), "folder").at(0);
    ToolRun({"job", "add", folder, file}, 0);
    const std::vector<std::string> calib =
        ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0);
    EXPECT_EQ(Values(calib, "report").at(0), "light: Tavi TestCam 64x48 RGGB 120 s") << name;
    masters = Values(calib, "master");
    ASSERT_EQ(masters.size(), 3u) << name;  // dark, flat, bias
    qualities.push_back(Values(ToolRun({"job", "quality", folder}, 0), "image1.quality").at(0));

    const std::vector<std::string> cal =
        ToolRun({"calibrate", file, "--dark", masters[0], "--flat", masters[1], "--bias",
                 masters[2], "--channel", "red", "-o", dir / (name + ".cal.fits")},
                0);
    EXPECT_EQ(Values(cal, "exposure").at(0), "120") << name;
    TTaviRawImage out;
    std::string error;
    ASSERT_TRUE(LoadRawImage(dir / (name + ".cal.fits"), out, error)) << error;
    viaTool.push_back(out.Planes[0]);
    TTaviJob job;
    ASSERT_TRUE(job.Load(folder, error)) << error;
    TDoubleImage plane;
    double saturation = 0;
    ASSERT_TRUE(LoadJobImagePlane(job, 0, true, plane, saturation, error)) << error;
    viaJob.push_back(plane);
  }
  // Truth: the red sites keep the sky and bias level, the hot one included.
  EXPECT_EQ(viaTool[0][kHotY][kHotX], 300 + 2 * kHotX);
  EXPECT_EQ(viaTool[0][30][40], 300 + 2 * 40);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = ExtractFileName(files[i]);
    EXPECT_EQ(viaTool[i], viaTool[0]) << name << ": hot pixel " << viaTool[i][kHotY][kHotX];
    EXPECT_EQ(viaJob[i], viaTool[0]) << name << ": hot pixel " << viaJob[i][kHotY][kHotX];
    EXPECT_EQ(qualities[i], qualities[0]) << name;
  }
}

TEST(CalibTool, JobCalibStoresTheMastersAndCalibrateAppliesThem) {
  TTempDir dir;
  const std::string folder = MakeJob(dir, "320x240");
  ASSERT_FALSE(folder.empty());
  const std::vector<std::string> out = ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0);
  const std::vector<std::string> report = Values(out, "report");
  ASSERT_EQ(report.size(), 9u);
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

  // Several lights in one run (the masters prepared once) are written into
  // the folder as they are one by one; an unreadable one fails alone.
  const std::vector<std::string> all = {"--dark",     masters[0], "--flat", masters[1],
                                        "--flatdark", masters[2], "--bias", masters[3]};
  std::vector<std::string> args = {"calibrate",       light, dir / "frames/Lights/light_02.fits",
                                   dir / "none.fits", "-o",  dir / "out"};
  args.insert(args.end(), all.begin(), all.end());
  const std::vector<std::string> run = ToolRun(args, 1);
  ASSERT_EQ(run.size(), 5u);
  EXPECT_EQ(run[2],
            light + "\toutput=" + dir / "out/c_light_01.fits" + " exposure=300 channel=luminance");
  EXPECT_EQ(run[4].rfind(dir / "none.fits" + "\terror=", 0), 0u) << run[4];
  EXPECT_EQ(ReadAll(dir / "out/c_light_01.fits"), ReadAll(dir / "cal.fits"));
  std::vector<std::string> second = {"calibrate", dir / "frames/Lights/light_02.fits", "-o",
                                     dir / "two.fits"};
  second.insert(second.end(), all.begin(), all.end());
  ToolRun(second, 0);
  EXPECT_EQ(ReadAll(dir / "out/c_light_02.fits"), ReadAll(dir / "two.fits"));
  // An output that would replace a light is refused before anything is written.
  std::filesystem::copy_file(light, dir / "out/light_01.fits");
  std::vector<std::string> over = {"calibrate", dir / "out/light_01.fits",
                                   dir / "out/c_light_01.fits", "-o", dir / "out"};
  over.insert(over.end(), all.begin(), all.end());
  EXPECT_EQ(ToolRun(over, 1).size(), 0u);
}

// The lights of a run are read, calibrated and written band by band: the
// output is the whole-image calibration's, byte for byte, and a light that
// has no values fails alone and leaves no file (nor a temporary) behind.
TEST(CalibTool, LightsCalibratedByBandsMatchTheWholeImageAndFailAlone) {
  TTempDir dir;
  TDoubleImage dark(300, 200), flat(300, 200), light(300, 200), empty(300, 200, kNaN);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      dark[y][x] = 100 + (x * 7 + y * 3) % 13;
      flat[y][x] = 20000 + 40 * ((x + 2 * y) % 50);
      light[y][x] = 1000 + (x * x + 3 * y) % 997 + 0.25;
    }
  const std::string darkFile = dir.Write("dark.fits", FitsFloatBytes(dark, {}));
  const std::string flatFile = dir.Write("flat.fits", FitsFloatBytes(flat, {}));
  const std::string a = dir.Write("a.fits", FitsFloatBytes(light, {}));
  const std::string nan = dir.Write("nan.fits", FitsFloatBytes(empty, {}));
  const std::vector<std::string> run =
      ToolRun({"calibrate", a, nan, "--dark", darkFile, "--flat", flatFile, "-o", dir / "out"}, 1);
  ASSERT_EQ(run.size(), 4u);
  EXPECT_EQ(run[3], nan +
                        "\terror=calibration: the image has no values: every pixel is NaN or "
                        "infinite");
  EXPECT_FALSE(PathExists(dir / "out/c_nan.fits") || PathExists(dir / "out/c_nan.fits.tmp"));

  TTaviCalibFiles files;
  files.Files[lckDark] = {darkFile};
  files.Files[lckFlat] = {flatFile};
  TTaviCalibMasters masters;
  ASSERT_EQ(PrepareCalibration(files, masters), "");
  TTaviRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(a, image, error)) << error;
  ASSERT_TRUE(ApplyCalibration(image.Planes[0], masters, image, lcLuminance, error)) << error;
  const std::string card = FitsCardText("CALIBRAT", masters.Description.substr(0, 60));
  EXPECT_EQ(ReadAll(dir / "out/c_a.fits"), FitsFloatBytes(image.Planes[0], {card}));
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

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A shell command line run to its end, standard error with standard output.
int Shell(const std::string& script, std::string& output) {
  return RunProgram("/bin/sh", {"-c", script + " 2>&1"}, &output);
}

std::string ToolLine(const std::vector<std::string>& args) {
  std::string line = "exec " + Quoted(Tool());
  for (const std::string& a : args) line += " " + Quoted(a);
  return line;
}

// Runs tavi-tool with the folders on a full disk: a 4 KB tmpfs over each, in
// a user and mount namespace (no root needed), or, where none can be
// mounted, a file size limit of 8 KB. reason: what the system then says.
int OnFullDisk(const std::vector<std::string>& folders, const std::vector<std::string>& args,
               std::string& output, std::string& reason) {
  std::string mounts;
  for (const std::string& f : folders) {
    ForceDirectories(f);
    mounts += "mount -t tmpfs -o size=4k tmpfs " + Quoted(f) + " && ";
  }
  std::string probe;
  if (Shell("unshare -rm sh -c \"" + mounts + "true\"", probe) == 0) {
    reason = std::strerror(ENOSPC);
    return Shell("unshare -rm sh -c \"" + mounts + ToolLine(args) + "\"", output);
  }
  std::printf("no tmpfs can be mounted (%s): a file size limit stands in\n", probe.c_str());
  reason = std::strerror(EFBIG);
  return Shell("/bin/bash -c \"trap '' XFSZ; ulimit -f 8; " + ToolLine(args) + "\"", output);
}

}  // namespace

// Masters that cannot be written fail the command with the system's reason;
// the masters that were written are kept in the job.
TEST(CalibTool, MastersOnAFullDiskFailTheCommandWithTheSystemsReason) {
  TTempDir dir;
  const std::string folder = MakeJob(dir, "64x48", 1);
  ASSERT_FALSE(folder.empty());
  // The library's dark and bias are made first; then the job's own masters
  // meet the full disk.
  ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0);
  std::filesystem::remove_all(folder + "masters");
  std::string output, reason;
  const int code = OnFullDisk({folder + "masters"},
                              {"job", "calib", folder, "--data", dir / "data"}, output, reason);
  EXPECT_EQ(code, 1) << output;
  const std::vector<std::string> lines = SplitLines(output);
  const std::vector<std::string> report = Values(lines, "report");
  int unwritten = 0;
  for (const std::string& line : report)
    if (line.find("no master (master not written: cannot write " + folder + "masters/master-") !=
            std::string::npos &&
        line.ends_with(".fits.tmp: " + reason + ")"))
      ++unwritten;
  EXPECT_EQ(unwritten, 2) << output;  // the flat dark and the flat
  EXPECT_NE(output.find("tavi-tool job: no master made of the flatdark and flat frames (see the "
                        "report)"),
            std::string::npos)
      << output;
  // The library's dark and bias are stored; no temporary is left.
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(folder, error)) << error;
  EXPECT_TRUE(FileExists(job.Masters[lckDark]) && FileExists(job.Masters[lckBias]));
  EXPECT_TRUE(job.Masters[lckFlat].empty() && job.Masters[lckFlatDark].empty());
  EXPECT_FALSE(AnyTemp({folder + "masters"}));
}

// A relative data folder, a bad frame among the darks, flats no longer
// found, and a master without values.
TEST(CalibTool, JobCalibStoresAbsoluteMastersAndReportsWhatItLeftOut) {
  TTempDir dir;
  const std::string folder = MakeJob(dir, "64x48", 2);
  ASSERT_FALSE(folder.empty());
  const std::string darks = dir / "frames/Lights/Dark/";
  dir.Write("frames/Lights/Dark/dark_09.fits", ReadAll(darks + "dark_01.fits").substr(0, 4000));
  std::string output;
  ASSERT_EQ(Shell("cd " + Quoted(dir.Path()) + " && " +
                      ToolLine({"job", "calib", folder, "--data", "data"}),
                  output),
            0)
      << output;
  const std::vector<std::string> report = Values(SplitLines(output), "report");
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[1], "dark folder: 9 of 9 frames");
  EXPECT_TRUE(report[2].starts_with("dark master of 8 frames (")) << report[2];
  EXPECT_TRUE(report[2].ends_with("; 1 left out: dark_09.fits (Unexpected end of FITS data.)"))
      << report[2];
  const std::string ini = ReadAll(folder + "job.ini");
  for (const char* key : {"Dark=/", "Bias=/", "Flat=/", "FlatDark=/"})
    EXPECT_NE(ini.find(std::string("\n") + key), std::string::npos) << key << "\n" << ini;
  // Another folder reads the same masters.
  ASSERT_EQ(Shell("cd / && " + ToolLine({"job", "quality", folder}), output), 0) << output;
  EXPECT_NE(output.find("log=quality of 2 image(s) evaluated\n"), std::string::npos) << output;

  // The flats are gone from the folder: the job keeps their masters and says so.
  std::filesystem::remove_all(dir / "frames/Lights/Flat");
  const std::vector<std::string> again =
      ToolRun({"job", "calib", folder, "--data", dir / "data"}, 0);
  EXPECT_EQ(Values(again, "master").size(), 4u);
  EXPECT_TRUE(
      Values(again, "report").back().starts_with("flatdark: no new master, the job keeps "));

  // A dark without values is no master: calibrate fails and writes nothing.
  TTempDir other;
  std::string error;
  ASSERT_TRUE(WriteFitsFloat(other / "nan.fits", TDoubleImage(64, 48, kNaN), {}, error));
  std::string result;
  EXPECT_EQ(RunProgram(Tool(),
                       {"calibrate", dir / "frames/Lights/light_01.fits", "--dark",
                        other / "nan.fits", "-o", other / "out.fits"},
                       &result),
            1);
  EXPECT_FALSE(FileExists(other / "out.fits"));

  // The usage asks for any of the masters, none of them required.
  ASSERT_EQ(Shell(ToolLine({"--help"}), output), 0);
  EXPECT_NE(output.find("calibrate LIGHT... [--dark F] [--flat F] [--bias F] [--flatdark F]"),
            std::string::npos)
      << output;
}
