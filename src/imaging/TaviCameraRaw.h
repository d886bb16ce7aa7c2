#pragma once
// Camera RAW files through LibRaw, loaded at run time (the program works
// without it). A Bayer sensor gives its undemosaiced mosaic and 2 x 2
// pattern; other sensors give LibRaw's linear 16-bit RGB.

#include <cstdint>
#include <string>
#include <vector>

#include "common/TaviTypes.h"

struct TTaviCameraRaw {
  bool IsBayer = false;  // Cfa holds the mosaic
  TDoubleImage Cfa;
  TDoubleImage Red, Green, Blue;  // processed planes of a non-Bayer file
  std::string Pattern;            // of the top-left corner, e.g. "RGGB"
  double MaxValue = 0;            // LibRaw's colour maximum; 65535 processed
  double Exposure = kNaN;         // seconds; NaN when not positive
  double Iso = kNaN;              // NaN when not positive
  std::string Camera;             // make + " " + model
  int32_t Width = 0, Height = 0;
};

// LibRaw loaded from the first of the candidate paths that the dynamic loader
// accepts (a candidate with a folder is tried only when the file exists).
// The library is never unloaded: LibRaw's worker threads outlive a close.
// The process keeps one of these (LoadLibRaw); tests make their own.
class TTaviLibRaw {
 public:
  explicit TTaviLibRaw(const std::vector<std::string>& candidates);
  TTaviLibRaw(const TTaviLibRaw&) = delete;
  TTaviLibRaw& operator=(const TTaviLibRaw&) = delete;

  bool Loaded() const { return api_ != nullptr; }
  // The path + " (LibRaw " + version + ")", or the failure text.
  std::string StatusText() const;

  [[nodiscard]] bool Read(const std::string& fileName, TTaviCameraRaw& raw,
                          std::string& error) const;
  [[nodiscard]] bool Info(const std::string& fileName, TTaviCameraRaw& raw,
                          std::string& error) const;

  struct TApi;

 private:
  const TApi* api_ = nullptr;
  std::string path_, version_, failure_;
  bool raiseFailure_ = false;  // a library without an entry point
};

// The process's library, from the program's candidate paths; tried once.
const TTaviLibRaw& ProcessLibRaw();

// Loads the library once per process; later calls give the first outcome.
bool LoadLibRaw();
// The library's path + " (LibRaw " + version + ")", or the failure text.
std::string LibRawStatusText();

[[nodiscard]] bool ReadCameraRaw(const std::string& fileName, TTaviCameraRaw& raw,
                                 std::string& error);
// Metadata, size and pattern only, without unpacking.
[[nodiscard]] bool CameraRawInfo(const std::string& fileName, TTaviCameraRaw& raw,
                                 std::string& error);
bool CameraRawInfo(const std::string& fileName, TTaviCameraRaw& raw);
