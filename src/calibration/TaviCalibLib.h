#pragma once
// Calibration frames without naming them: the key every frame carries (size,
// binning, camera, pattern, gain, offset, temperature, exposure, filter), the
// rules by which a frame fits a light, the calibration folders beside the
// images or one level up, the choice of frames, the signature that names a
// master after its frames, and the search of the shared master library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TaviTypes.h"

enum TTaviCalibKind { lckDark, lckFlat, lckFlatDark, lckBias };
inline constexpr int kCalibKindCount = 4;
inline constexpr std::array<TTaviCalibKind, kCalibKindCount> kCalibKinds = {lckDark, lckFlat,
                                                                            lckFlatDark, lckBias};

using TStringArray = std::vector<std::string>;

// "dark", "flat", "flatdark", "bias": file names, cards and report lines.
std::string CalibKindName(TTaviCalibKind kind);
// "Dark", "Flat", "Flat dark", "Bias (offset)": messages.
std::string KindLabel(TTaviCalibKind kind);
// "Dark", "Flat", "FlatDark", "Bias": the state key of the master set.
std::string KindStateLabel(TTaviCalibKind kind);

// "120 s"; "- s" for an unknown (NaN) exposure.
std::string SecondsText(double seconds);

// One frame's calibration key; NaN marks an unknown number, which never
// causes a misfit.
struct TTaviFrameKey {
  bool Valid = false;
  std::string Camera;
  std::string Bayer;  // upper case; "RGB" for a colour image without pattern
  std::string Filter;
  std::string RowOrder;  // upper case
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Binning = 1;
  double Gain = kNaN;
  double Offset = kNaN;
  double Temperature = kNaN;  // degrees C
  double Exposure = kNaN;     // seconds
};

struct TTaviCalibFiles {
  std::array<TStringArray, kCalibKindCount> Files;
};

// The full path of the master of each kind; empty where there is none.
using TTaviCalibMasterFiles = std::array<std::string, kCalibKindCount>;

// From the FITS / XISF cards, else the camera RAW metadata, else the loaded
// image's size.
TTaviFrameKey ReadFrameKey(const std::string& fileName);
// "Cam 1 4144x2822 RGGB gain 120 -10.0 °C 300 s"
std::string FrameKeyText(const TTaviFrameKey& key);
// Size, binning, camera, Bayer, gain, offset and (when asked) temperature, in
// this order; reason describes the first misfit by the frame's own value.
[[nodiscard]] bool FrameKeysMatch(const TTaviFrameKey& frame, const TTaviFrameKey& light,
                                  bool checkTemperature, std::string& reason);
// |ln(a / b)|; 0 when both are unknown, 1e6 when only one is. Two exposures
// are the same below kSameExposure.
double ExposureDistance(double a, double b);
inline constexpr double kSameExposure = 0.02;

// The kind a folder name stands for ("Flat-Darks", "dark_flat", "Offsets").
bool CalibFolderKind(std::string_view folderName, TTaviCalibKind& kind);
bool IsCalibImageFile(const std::string& fileName);
// The calibration folders in folder and in its parent; a kind found beside
// the images wins over one a level up, an empty folder hides nothing.
TTaviCalibFiles FindCalibFolders(const std::string& folder);
// The frames that fit the light; darks and flat darks are held to one
// exposure (the reference, or the most frequent one when it is NaN). text is
// "5 of 11 frames (6 left out: 4 binning 2, 2 exposure 120 s)", each reason
// with its count.
TStringArray SelectCalibFrames(const TStringArray& files, TTaviCalibKind kind,
                               const TTaviFrameKey& light, double referenceExposure,
                               std::string& text);
// FNV-1a over the kind, the subtracted master's name and the frames' paths,
// sizes and last-write times.
uint32_t MasterSignature(TTaviCalibKind kind, const TStringArray& files,
                         const std::string& subtractedMaster);
std::string MasterSignatureText(TTaviCalibKind kind, const TStringArray& files,
                                const std::string& subtractedMaster);
// "master-dark-0a1b2c3d.fits"
std::string MasterFileName(TTaviCalibKind kind, uint32_t signature);
// The best-fitting dark or bias master of the library; empty when none.
std::string FindLibraryMaster(const std::string& libraryFolder, TTaviCalibKind kind,
                              const TTaviFrameKey& light, std::string& text);
