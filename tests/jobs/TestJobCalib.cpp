// The job's calibration search on synthetic camera frames with known truth:
// the calibrated light against the noise-free sky, darks of another
// exposure, the library shared by two jobs, and bad input.

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "TaviCalibFrames.h"
#include "TaviTestSupport.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageStats.h"
#include "jobs/TaviJobCalib.h"
#include "jobs/TaviJobImageLoad.h"

namespace {

std::vector<std::string> Lines(const std::string& report) { return SplitLines(report); }

// FindJobCalibration's masters and report; true when it made any master.
bool FindMasters(const std::string& source, const std::string& light, const std::string& jobMasters,
                 const std::string& library, TTaviCalibMasterFiles& masters, std::string& report,
                 const TTaviCalibProgress& progress = nullptr) {
  const TTaviCalibSearch search = FindJobCalibration(source, light, jobMasters, library, progress);
  masters = search.Masters;
  report = search.Report;
  return search.AnyMaster();
}

void WriteSeries(const TSynthCalibModel& m, const std::string& folder, TSynthCalibFrame kind,
                 int count, double exposure, uint32_t seed, double temperature = -10) {
  ASSERT_TRUE(ForceDirectories(folder));
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(SynthWriteCalibFrame(folder + Format("/f%02d.fits", i), m, kind, exposure,
                                     temperature, seed + static_cast<uint32_t>(i)));
}

void Touch(const std::string& path, time_t seconds) {
  struct utimbuf t = {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

int FilesIn(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// The light's plane calibrated with the masters through the process's set.
TDoubleImage CalibratedLight(const std::string& light, const TTaviCalibMasterFiles& masters,
                             std::string& error) {
  TTaviJob job;
  job.Masters = masters;
  job.AddImage(light, {});
  TDoubleImage plane;
  double saturation = 0;
  if (!LoadJobImagePlane(job, 0, true, plane, saturation, error)) return TDoubleImage();
  return plane;
}

}  // namespace

TEST(JobCalibration, CalibratedLightRecoversTheNoiseFreeSky) {
  TTempDir dir;
  TSynthCalibModel m;  // 2000 x 1500
  m.DeadCorner = 10;
  const int darks = 8, flats = 6, flatDarks = 4, biases = 8;
  const std::string lights = dir / "Session/Lights/";
  const TDoubleImage sky = SynthSky(m);
  ForceDirectories(lights);
  ASSERT_TRUE(SynthWriteCalibFrame(lights + "light.fits", m, scfLight, 300, -10, 99, &sky));
  WriteSeries(m, lights + "Dark", scfDark, darks, 300, 100);
  WriteSeries(m, lights + "Flat", scfFlat, flats, 2, 200);
  WriteSeries(m, lights + "FlatDark", scfFlatDark, flatDarks, 2, 300);
  WriteSeries(m, dir / "Session/Bias", scfBias, biases, 0, 400);

  TTaviCalibMasterFiles masters;
  std::string report;
  ASSERT_TRUE(FindMasters(lights, lights + "light.fits", dir / "job/masters", dir / "data/Masters",
                          masters, report))
      << report;
  const std::vector<std::string> lines = Lines(report);
  ASSERT_EQ(lines.size(), 9u) << report;
  EXPECT_EQ(lines[0], "light: SynthCam 1 2000x1500 gain 120 -10.0 °C 300 s");
  EXPECT_EQ(lines[1], "dark folder: 8 of 8 frames");
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(
          R"(dark master of 8 frames \(sigma-clip, rejected 0\.\d\d %\) -> master-dark-[0-9a-f]{8}\.fits)")))
      << lines[2];
  EXPECT_EQ(lines[3], "bias folder: 8 of 8 frames");
  EXPECT_EQ(lines[5], "flat folder: 6 of 6 frames");
  EXPECT_EQ(lines[6], "flatdark folder: 4 of 4 frames");
  EXPECT_EQ(lines[7].rfind("flatdark master of 4 frames (median", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8].rfind("flat master of 6 frames (sigma-clip", 0), 0u) << lines[8];
  EXPECT_EQ(ExtractFileDir(masters[lckDark]), dir / "data/Masters");
  EXPECT_EQ(ExtractFileDir(masters[lckFlat]), dir / "job/masters");

  std::string error;
  const TDoubleImage c = CalibratedLight(lights + "light.fits", masters, error);
  ASSERT_FALSE(c.Empty()) << error;
  const TTaviCalibMasters& set = ProcessCalibMasters();
  EXPECT_EQ(set.FlatUncorrected, 100);  // the corner beyond the light cone
  EXPECT_NE(set.Description.find("flat (1 file, flat dark 1 file), 100 flat pixels not corrected"),
            std::string::npos)
      << set.Description;

  // Truth: the sky through the flat's median level; the residual against it
  // should be the noise of the light and of the masters, nothing more.
  const TDoubleImage v = SynthVignetting(m), rate = SynthDarkRate(m, -10);
  const double level = MedianLevel(v);
  TDoubleImage dark;
  TDoubleImage flat;
  EffectiveDark(set, lcLuminance, 300, dark, flat);
  const double pedestal = Percentile(dark, 50);
  const double rn2 = m.ReadNoise * m.ReadNoise + 1.0 / 12;
  double sum = 0, sum2 = 0, expected = 0;
  long n = 0;
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x) {
      if (x < 10 && y < 10) continue;
      const double truth = sky[y][x] * level;
      const double r = c[y][x] - pedestal - truth;
      const double gainOfPixel = level / v[y][x];
      const double varLight = (sky[y][x] * v[y][x] + rate[y][x] * 300) / m.Gain + rn2;
      const double varDark = ((rate[y][x] * 300) / m.Gain + rn2) / darks;
      const double flatSignal = m.FlatLevel * v[y][x];
      const double varFlat = (flatSignal / m.Gain + 2 * rn2) / (flatSignal * flatSignal) / flats;
      expected += (varLight + varDark) * gainOfPixel * gainOfPixel + truth * truth * varFlat;
      sum += r;
      sum2 += r * r;
      ++n;
    }
  const double rms = std::sqrt(sum2 / n), expectedRms = std::sqrt(expected / n);
  std::printf("calibrated light: residual mean %.3f ADU, rms %.3f ADU, expected rms %.3f ADU\n",
              sum / n, rms, expectedRms);
  EXPECT_LT(std::fabs(sum / n), 0.1 * expectedRms);
  EXPECT_LT(rms, 1.03 * expectedRms);
  EXPECT_GT(rms, 0.97 * expectedRms);
}

TEST(JobCalibration, DarksOfAnotherExposureAreScaledOverTheBiasOrReported) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 400;
  m.Height = 300;
  m.HotFraction = 2e-3;
  const std::string lights = dir / "s/Lights/";
  const TDoubleImage sky = SynthSky(m);
  ForceDirectories(lights);
  ASSERT_TRUE(SynthWriteCalibFrame(lights + "light.fits", m, scfLight, 300, -10, 5, &sky));
  WriteSeries(m, lights + "Darks", scfDark, 5, 600, 10);
  TTaviCalibMasterFiles masters;
  std::string report;
  ASSERT_TRUE(FindMasters(lights, lights + "light.fits", dir / "job/masters", dir / "data/Masters",
                          masters, report));
  EXPECT_EQ(Lines(report).back(),
            "warning: dark 600 s, light 300 s and no bias - the dark is not scaled (add bias "
            "frames, or darks of 300 s)");

  // With a bias the thermal part is halved: hot pixels come out right.
  WriteSeries(m, lights + "Bias", scfBias, 5, 0, 20);
  ASSERT_TRUE(FindMasters(lights, lights + "light.fits", dir / "job/masters", dir / "data/Masters",
                          masters, report));
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  std::string error;
  const TDoubleImage c = CalibratedLight(lights + "light.fits", masters, error);
  ASSERT_FALSE(c.Empty()) << error;
  const TDoubleImage rate = SynthDarkRate(m, -10), v = SynthVignetting(m);
  TDoubleImage dark, flat;
  EffectiveDark(ProcessCalibMasters(), lcLuminance, 300, dark, flat);
  const double pedestal = Percentile(dark, 50);
  double hotError = 0;
  int hot = 0;
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x)
      if (rate[y][x] >= m.HotRate) {
        hotError += c[y][x] - pedestal - sky[y][x] * v[y][x];
        ++hot;
      }
  ASSERT_GT(hot, 100);
  // Unscaled, each would be 900 ADU too dark; the noise of one is about 25 ADU.
  EXPECT_LT(std::fabs(hotError / hot), 10.0) << hotError / hot;
}

TEST(JobCalibration, TheLibraryIsSharedByJobsAndFollowsTheFrames) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 64;
  m.Height = 48;
  for (const char* job : {"A", "B"}) {
    ForceDirectories(dir / job);
    ASSERT_TRUE(SynthWriteCalibFrame(dir / job + "/light.fits", m, scfLight, 120, -10, 1));
  }
  WriteSeries(m, dir / "Darks", scfDark, 5, 120, 50);
  const std::string library = dir / "data/Masters";
  TTaviCalibMasterFiles first, second;
  std::string report;
  std::vector<std::string> progress;
  ASSERT_TRUE(FindMasters(dir / "A", dir / "A/light.fits", dir / "A/masters", library, first,
                          report, [&](const std::string& line) { progress.push_back(line); }));
  // Every report line reaches the progress as it is made, the build announced before it.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[2], "dark: making the master of 5 frames");
  progress.erase(progress.begin() + 2);
  EXPECT_EQ(progress, Lines(report));
  ASSERT_TRUE(
      FindMasters(dir / "B", dir / "B/light.fits", dir / "B/masters", library, second, report));
  EXPECT_EQ(second[lckDark], first[lckDark]);
  EXPECT_EQ(Lines(report)[2],
            "dark master of 5 frames reused (" + ExtractFileName(first[lckDark]) + ")");
  EXPECT_EQ(FilesIn(library), 1);

  // No darks beside a third job: the library gives its master.
  ForceDirectories(dir / "far/away/C");
  ASSERT_TRUE(SynthWriteCalibFrame(dir / "far/away/C/light.fits", m, scfLight, 60, -10, 1));
  TTaviCalibMasterFiles third;
  ASSERT_TRUE(FindMasters(dir / "far/away/C", dir / "far/away/C/light.fits", dir / "C/masters",
                          library, third, report));
  EXPECT_EQ(third[lckDark], first[lckDark]);
  EXPECT_EQ(Lines(report).size(), 3u) << report;
  // The library dark's own line says it is used unscaled, the warning what to add.
  EXPECT_TRUE(Lines(report)[1].starts_with("dark: library " + ExtractFileName(first[lckDark]) +
                                           " (SynthCam 1 64x48 gain 120 -10.0 °C 120 s)"))
      << Lines(report)[1];
  EXPECT_TRUE(Lines(report)[1].ends_with(", unscaled")) << Lines(report)[1];
  EXPECT_EQ(Lines(report)[2],
            "warning: dark 120 s, light 60 s and no bias - the dark is not scaled (add bias "
            "frames, or darks of 60 s)");

  // The master set loads the masters once while they stay unchanged.
  TTaviCalibMasters set;
  TTaviCalibFiles files;
  files.Files[lckDark] = {first[lckDark]};
  ASSERT_EQ(PrepareCalibration(files, set), "");
  const int64_t loaded = set.FilesLoaded;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PrepareCalibration(files, set), "");
  EXPECT_EQ(set.FilesLoaded, loaded);

  // A touched frame makes a new master beside the old one.
  Touch(dir / "Darks/f03.fits", 1700000000);
  ASSERT_TRUE(
      FindMasters(dir / "A", dir / "A/light.fits", dir / "A/masters", library, first, report));
  EXPECT_NE(first[lckDark], second[lckDark]);
  EXPECT_EQ(FilesIn(library), 2);
}

TEST(JobCalibration, BadInputIsReportedAndTheJobKeepsItsCalibration) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 64;
  m.Height = 48;
  ForceDirectories(dir / "L");
  ASSERT_TRUE(SynthWriteCalibFrame(dir / "L/light.fits", m, scfLight, 60, -10, 1));
  dir.Write("L/broken.fits", "SIMPLE  = T");
  TTaviCalibMasterFiles masters;
  std::string report;
  EXPECT_FALSE(
      FindMasters(dir / "L", dir / "L/broken.fits", dir / "j", dir / "lib", masters, report));
  EXPECT_EQ(report, "cannot read the light frame broken.fits");

  // Frames of another size and camera, an unreadable one, a library folder that is a file.
  WriteSeries(m, dir / "L/Dark", scfDark, 2, 60, 1);
  TSynthCalibModel other = m;
  other.Width = 60;
  ASSERT_TRUE(SynthWriteCalibFrame(dir / "L/Dark/small.fits", other, scfDark, 60, -10, 3));
  const TDoubleImage frame = SynthCalibFrame(m, scfDark, 60, -10, 4);
  ASSERT_TRUE(
      SynthWriteFile(dir / "L/Dark/z-cam.fits",
                     SynthFits16(frame, SynthCameraCards("Dark Frame", 60, -10, 120, "Other"))));
  dir.Write("L/Dark/zz.fits", "garbage");
  const std::string libraryFile = dir.Write("libfile", "not a folder");
  EXPECT_FALSE(
      FindMasters(dir / "L", dir / "L/light.fits", dir / "j", libraryFile, masters, report));
  const std::vector<std::string> lines = Lines(report);
  // The frames were found: the report says why they gave no master, not that there were none.
  ASSERT_EQ(lines.size(), 3u) << report;
  EXPECT_EQ(lines[1],
            "dark folder: 2 of 5 frames (3 left out: 1 size 60x48, 1 camera Other, 1 unreadable)");
  EXPECT_EQ(lines[2].rfind("dark: no master (cannot create the folder ", 0), 0u) << lines[2];

  // The job's command keeps the previous masters when nothing is found.
  TTaviJob job;
  job.Folder = dir / "job/";
  job.AddImage(dir / "L/light.fits", {});
  job.Masters[lckDark] = "/old/master-dark-00000000.fits";
  job.CalibInfo = "old";
  std::filesystem::remove_all(dir / "L/Dark");
  EXPECT_FALSE(RunJobCalibration(job, dir / "data").AnyMaster());
  EXPECT_EQ(job.Masters[lckDark], "/old/master-dark-00000000.fits");
  EXPECT_EQ(job.CalibInfo, "old");
  WriteSeries(m, dir / "L/Dark", scfDark, 2, 60, 1);
  const TTaviCalibSearch search = RunJobCalibration(job, dir / "data");
  EXPECT_TRUE(search.AnyMaster());
  EXPECT_EQ(ExtractFileDir(job.Masters[lckDark]), dir / "data/Masters");
  EXPECT_EQ(job.CalibInfo, search.Report);
}

TEST(JobCalibration, ColourCameraMastersAreReducedLikeTheLight) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 320;
  m.Height = 240;
  m.BayerPattern = "RGGB";
  const std::string lights = dir / "s/Lights/";
  ForceDirectories(lights);
  ASSERT_TRUE(SynthWriteCalibFrame(lights + "light.fits", m, scfLight, 300, -10, 5));
  WriteSeries(m, lights + "Dark", scfDark, 5, 300, 10);
  WriteSeries(m, lights + "Flat", scfFlat, 5, 2, 20);
  WriteSeries(m, dir / "s/Bias", scfBias, 5, 0, 30);
  TTaviCalibMasterFiles masters;
  std::string report, error;
  ASSERT_TRUE(FindMasters(lights, lights + "light.fits", dir / "job/masters", dir / "data/Masters",
                          masters, report))
      << report;
  EXPECT_EQ(Lines(report)[0], "light: SynthCam 1 320x240 RGGB gain 120 -10.0 °C 300 s");
  const TDoubleImage c = CalibratedLight(lights + "light.fits", masters, error);
  ASSERT_FALSE(c.Empty()) << error;
  const TTaviCalibMasters& set = ProcessCalibMasters();
  EXPECT_TRUE(set.Dark.IsColour && set.Bias.IsColour && set.Flat.IsColour);
  EXPECT_NE(set.Description.find("flat (1 file, minus bias)"), std::string::npos)
      << set.Description;
  TDoubleImage dark, flat;
  EffectiveDark(set, lcLuminance, 300, dark, flat);
  // The sky, flat-fielded to the flat's median level, under the stars' few pixels.
  const double sky = Percentile(c, 50) - Percentile(dark, 50);
  EXPECT_NEAR(sky, m.Sky * MedianLevel(SynthVignetting(m)), 3.0);
  // Flat-fielded: the vignetted corner shows the sky of the centre.
  auto boxMedian = [&](int x0, int y0) {
    std::vector<double> v;
    for (int y = y0; y < y0 + 30; ++y)
      for (int x = x0; x < x0 + 30; ++x) v.push_back(c[y][x]);
    std::nth_element(v.begin(), v.begin() + 450, v.end());
    return v[450];
  };
  EXPECT_NEAR(boxMedian(2, 2), boxMedian(145, 105), 6.0);
}

// Lights at -10 °C, flats and their flat darks at +15 °C, no bias: the flat
// darks belong to the flats and are subtracted from them; matched against the
// light they were all left out, and the vignetting stayed under-corrected.
TEST(JobCalibration, FlatDarksAreChosenForTheFlatsNotTheLight) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 400;
  m.Height = 300;
  m.DustSpots = 0;
  m.StarAmplitude = 0;  // an even sky: the flat-fielded light is flat
  const std::string lights = dir / "s/Lights/";
  const TDoubleImage sky = SynthSky(m);
  ForceDirectories(lights);
  ASSERT_TRUE(SynthWriteCalibFrame(lights + "light.fits", m, scfLight, 300, -10, 5, &sky));
  WriteSeries(m, lights + "Dark", scfDark, 5, 300, 10);
  WriteSeries(m, lights + "Flat", scfFlat, 6, 2, 20, 15);
  WriteSeries(m, lights + "FlatDark", scfFlatDark, 4, 2, 30, 15);
  TTaviCalibMasterFiles masters;
  std::string report, error;
  ASSERT_TRUE(FindMasters(lights, lights + "light.fits", dir / "job/masters", dir / "data/Masters",
                          masters, report))
      << report;
  const std::vector<std::string> lines = Lines(report);
  ASSERT_EQ(lines.size(), 7u) << report;
  EXPECT_EQ(lines[3], "flat folder: 6 of 6 frames");
  EXPECT_EQ(lines[4], "flatdark folder: 4 of 4 frames");
  EXPECT_TRUE(lines[5].starts_with("flatdark master of 4 frames (")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("flat master of 6 frames (")) << lines[6];
  ASSERT_FALSE(masters[lckFlatDark].empty());

  const TDoubleImage c = CalibratedLight(lights + "light.fits", masters, error);
  ASSERT_FALSE(c.Empty()) << error;
  const TTaviCalibMasters& set = ProcessCalibMasters();
  EXPECT_EQ(set.Description.find("WARNING"), std::string::npos) << set.Description;
  // The sky of a corner against the centre's, both above the pedestal: 1
  // when the vignetting is corrected (0.986 with the flat's bias left in).
  TDoubleImage dark, flat;
  EffectiveDark(set, lcLuminance, 300, dark, flat);
  const double pedestal = Percentile(dark, 50);
  auto boxMedian = [&](int x0, int y0) {
    std::vector<double> v;
    for (int y = y0; y < y0 + 30; ++y)
      for (int x = x0; x < x0 + 30; ++x) v.push_back(c[y][x] - pedestal);
    std::nth_element(v.begin(), v.begin() + 450, v.end());
    return v[450];
  };
  const double residual = boxMedian(5, 5) / boxMedian(185, 135);
  std::printf("residual vignetting of the corner: %.4f\n", residual);
  EXPECT_NEAR(residual, 1.0, 0.004);
}

// Each search keeps what it does not make again, and says so; a kind whose
// frames give no master is named as failed.
TEST(JobCalibration, ASecondSearchKeepsTheMastersOfKindsItDoesNotMakeAgain) {
  TTempDir dir;
  TSynthCalibModel m;
  m.Width = 64;
  m.Height = 48;
  const std::string lights = dir / "s/Lights/";
  ForceDirectories(lights);
  ASSERT_TRUE(SynthWriteCalibFrame(lights + "light.fits", m, scfLight, 60, -10, 1));
  WriteSeries(m, lights + "Dark", scfDark, 3, 60, 10);
  WriteSeries(m, lights + "Flat", scfFlat, 3, 2, 20);
  WriteSeries(m, lights + "FlatDark", scfFlatDark, 3, 2, 30);
  TTaviJob job;
  job.Folder = dir / "job/";
  job.AddImage(lights + "light.fits", {});
  TTaviCalibSearch search = RunJobCalibration(job, dir / "data");
  ASSERT_TRUE(search.AnyMaster() && search.Failed.empty()) << search.Report;
  const TTaviJobMasters first = job.Masters;
  ASSERT_FALSE(first[lckFlat].empty() || first[lckFlatDark].empty());

  // The flats are gone from the folder: the job keeps their masters.
  std::filesystem::remove_all(lights + "Flat");
  std::filesystem::remove_all(lights + "FlatDark");
  search = RunJobCalibration(job, dir / "data");
  EXPECT_TRUE(search.Failed.empty());
  EXPECT_EQ(job.Masters, first);
  std::vector<std::string> lines = Lines(search.Report);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "flat: no new master, the job keeps " + ExtractFileName(first[lckFlat]));
  EXPECT_EQ(lines.back(),
            "flatdark: no new master, the job keeps " + ExtractFileName(first[lckFlatDark]));
  EXPECT_EQ(job.CalibInfo, search.Report);

  // Flats that cannot be read: no master of them, the kind failed, the earlier one kept.
  ForceDirectories(lights + "Flat");
  for (const char* name : {"a.fits", "b.fits"})
    dir.Write("s/Lights/Flat/" + std::string(name),
              ReadAll(lights + "Dark/f00.fits").substr(0, 2880 + 100));
  search = RunJobCalibration(job, dir / "data");
  EXPECT_EQ(search.Failed, std::vector<TTaviCalibKind>{lckFlat});
  EXPECT_EQ(search.FailureText(), "no master made of the flat frames (see the report)");
  EXPECT_NE(search.Report.find("flat: no master (0 of 2 frames usable: a.fits (Unexpected end of "
                               "FITS data.), b.fits (Unexpected end of FITS data.))"),
            std::string::npos)
      << search.Report;
  EXPECT_EQ(job.Masters[lckFlat], first[lckFlat]);

  // A master file that is gone is not kept, and the report says so.
  std::filesystem::remove_all(lights + "Flat");
  ASSERT_TRUE(DeleteFileIfExists(first[lckFlat]));
  search = RunJobCalibration(job, dir / "data");
  EXPECT_TRUE(job.Masters[lckFlat].empty());
  EXPECT_NE(search.Report.find("flat: the job's earlier master " + ExtractFileName(first[lckFlat]) +
                               " is gone, dropped"),
            std::string::npos)
      << search.Report;
}
