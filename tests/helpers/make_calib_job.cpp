// Writes a folder of synthetic camera frames for calibration walks and
// tests: star lights in FOLDER/Lights, beside them the folders Dark, Flat and
// FlatDark, and a folder Bias one level up. With --data DATADIR a job of the
// lights is made in that data folder; its folder is printed as job=PATH.
//
//   tavi_test_make_calib_job FOLDER [--lights N] [--size WxH] [--data DATADIR]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/TaviCalibFrames.h"
#include "common/TaviFiles.h"
#include "jobs/TaviJob.h"

namespace {

// Folder is kept with a trailing separator, because the subfolder names are appended to it
// directly.
struct TOptions {
  std::string Folder, DataDir;
  int Lights = 12;
  TSynthCalibModel Model;
};

// An option that lacks its value matches none of the option branches and is refused at the end,
// since a name starting with "--" is not taken as the folder. A second plain argument is refused
// as well.
bool ParseOptions(int argc, char* argv[], TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--lights" && hasValue)
      o.Lights = std::atoi(argv[++i]);
    else if (a == "--size" && hasValue)
      std::sscanf(argv[++i], "%dx%d", &o.Model.Width, &o.Model.Height);
    else if (a == "--data" && hasValue)
      o.DataDir = argv[++i];
    else if (o.Folder.empty() && a.rfind("--", 0) != 0)
      o.Folder = IncludeTrailingSeparator(ExpandFileName(a));
    else
      return false;
  }
  // Also catches a count that is no number, for which atoi gives 0.
  return !o.Folder.empty() && o.Lights > 0 && o.Model.Width > 16 && o.Model.Height > 16;
}

// Writes count frames named like dark_01.fits and stops at the first failure. Each frame gets its
// own seed, the base plus its number: light 12 uses 1012 and dark 1 uses 2001, so the noise can be
// repeated but differs between frames.
bool WriteSeries(const TOptions& o, const std::string& folder, const char* name,
                 TSynthCalibFrame kind, int count, double exposure, uint32_t seed,
                 const TDoubleImage* sky = nullptr) {
  if (!ForceDirectories(folder)) return false;
  for (int i = 1; i <= count; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%02d.fits", name, i);
    if (!SynthWriteCalibFrame(folder + file, o.Model, kind, exposure, o.Model.RefTemperature,
                              seed + static_cast<uint32_t>(i), sky))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  TOptions o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tavi_test_make_calib_job FOLDER [--lights N] [--size WxH] "
                 "[--data DATADIR]\n");
    return 2;
  }
  const std::string lights = o.Folder + "Lights/";
  const TDoubleImage sky = SynthSky(o.Model);
  // Darks share the 300 of the lights and flat darks the 2 of the flats, so each pair matches in
  // exposure. Only the lights receive the sky. The chain ends at the first series that fails.
  const bool written = WriteSeries(o, lights, "light", scfLight, o.Lights, 300, 1000, &sky) &&
                       WriteSeries(o, lights + "Dark/", "dark", scfDark, 8, 300, 2000) &&
                       WriteSeries(o, lights + "Flat/", "flat", scfFlat, 6, 2, 3000) &&
                       WriteSeries(o, lights + "FlatDark/", "flatdark", scfFlatDark, 6, 2, 4000) &&
                       WriteSeries(o, o.Folder + "Bias/", "bias", scfBias, 8, 0, 5000);
  if (!written) {
    std::fprintf(stderr, "cannot write the frames in %s\n", o.Folder.c_str());
    return 1;
  }
  std::printf("lights=%s\n", lights.c_str());
  if (o.DataDir.empty()) return 0;
  TTaviJob job;
  std::string error;
  if (!job.CreateFolder(o.DataDir, "Calibration demo", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  job.SourceDir = lights;
  for (int i = 1; i <= o.Lights; ++i) {
    char file[64];
    // Must follow the name format in WriteSeries, or the job would list files that do not exist.
    std::snprintf(file, sizeof file, "light_%02d.fits", i);
    job.AddImage(lights + file, {});
  }
  if (!job.Save(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Printed only after the job is saved, so a caller that finds this line can open the folder.
  std::printf("job=%s\n", job.Folder.c_str());
  return 0;
}
