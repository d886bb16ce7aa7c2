#pragma once
// How the simulated evaluation modules read their set files: the profile
// keys and the image list of each module's own layout, read the way the
// module programs read them (independently of the analyser's set writer).

#include <string>
#include <utility>
#include <vector>

#include "common/TaviIni.h"
#include "common/TaviTypes.h"

struct TSimProfile {
  std::string Title;
  double DiameterMm = 200;
  double FocalMm = 1000;
  double RocMm = 0;  // 0: twice the focal length
  double ConicTarget = -1;
  double ObstructionRatio = 0;
  double WavelengthNm = 550;
  double PixelUm = 0;
  int TestType = 0;  // 0 single pass, 1 autocollimation, 2 centre of curvature
  std::string Channel = "auto";

  double EffectiveRocMm() const { return RocMm > 0 ? RocMm : 2 * FocalMm; }
};

struct TSimImage {
  std::string File;  // absolute
  std::vector<std::pair<std::string, std::string>> Settings;
};

struct TSimSet {
  TTaviModuleId Module = lmRonchi;
  std::string Path;  // absolute
  TTaviIniFile Ini;
  TSimProfile Profile;
  std::vector<TSimImage> Images;
};

// A key of the module's profile that the module's window lets the user edit.
struct TSimEditKey {
  const char* Section;
  const char* Key;
  const char* Label;
};
const std::vector<TSimEditKey>& SimEditKeys(TTaviModuleId module);

// The section that holds "Count" of the module's images.
std::string SimImagesSection(TTaviModuleId module);

// Reads a set of that module; false with an error for a missing file or a
// file of another module.
bool ReadSimSet(TTaviModuleId module, const std::string& path, TSimSet& set, std::string& error);
// The profile and the images of an INI already in memory.
void ParseSimSet(TTaviModuleId module, TSimSet& set);
// Image files given on the command line instead of a set.
void SetSimImages(TSimSet& set, const std::vector<std::string>& files);

// Applies "Section/Key=Value" edits separated by ";" to the set's INI.
void ApplySimEdits(TSimSet& set, const std::string& edits);
// Writes the set's INI back to its file (through a temporary file).
bool SaveSimSet(const TSimSet& set, std::string& error);

// The calibration masters the set asks to apply ("dark, flat"; "" for none):
// [Dark] Enabled=1 with File, Flat1, FlatDark1, Bias1, or for the Roddier
// module [Calibration] Dark1 ... with [Registration] PhotometricCalibration=1.
std::string SimCalibration(const TSimSet& set);
// The image is calibrated already (its section holds Calibrated=1): the
// set's calibration is not applied to it.
bool SimImageCalibrated(const TSimImage& image);

// What the evaluation must refuse ("" when the set can be evaluated).
std::string SimSetProblem(const TSimSet& set);
