#pragma once
// The job: a folder in the data folder whose "job.ini" holds the job's name,
// its instrument profile, the linked camera images with their method settings,
// use and quality, the calibration masters, the stored copy of the last module
// set and the result of the last evaluation. Images are linked, never copied.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TaviFrameQuality.h"
#include "common/TaviTypes.h"
#include "config/TaviProfile.h"

enum TTaviImageState : int32_t { lisOk, lisMissing, lisChanged };

struct TTaviJobImage {
  std::string File;    // relative to the job's SourceDir when inside it, else absolute
  int64_t Size = -1;   // bytes when added; -1 = unknown
  double TimeUtc = 0;  // last-write time (UTC) when added; 0 = unknown
  std::vector<std::string> Settings;  // key=value settings of the evaluation method
  TTaviImageState State = lisOk;      // result of the last file check; not stored
  TTaviImageUse Use = liuUsed;
  TTaviFrameQuality Quality;

  bool operator==(const TTaviJobImage&) const = default;
};
using TTaviJobImages = std::vector<TTaviJobImage>;

// Section names of a stored module set compare without regard to case.
struct TTaviNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using TTaviSetSections = std::map<std::string, std::vector<std::string>, TTaviNoCaseLess>;

// The job's calibration masters, indexed like the calibration kinds:
// Dark, Flat, FlatDark, Bias.
using TTaviJobMasters = std::array<std::string, 4>;
// The most images a job file may declare.
inline constexpr int kMaxJobImages = 100000;
// The key of each master in job files and sets: "Dark", "Flat", "FlatDark", "Bias".
const std::array<const char*, 4>& MasterKindKeys();

class TTaviJob {
 public:
  TTaviJob() { Clear(); }

  std::string Folder;  // absolute, with a trailing separator; empty before CreateFolder
  std::string Name;
  double Created = 0;
  std::string Module;     // name of the module chosen for the job
  std::string SetModule;  // module whose set SetSections holds
  std::string Preset;     // kept and written back unchanged
  std::string State;      // "new", "captured", "running", "done", "failed", "interrupted"
  TTaviProfile Profile;
  std::string SourceDir;  // folder of relative image paths, with a trailing separator, or empty
  TTaviJobImages Images;
  TTaviSetSections SetSections;
  std::vector<std::string> Result;  // key=value lines of the last evaluation
  TTaviJobMasters Masters;
  std::string CalibInfo;  // may span several lines

  void Clear();  // everything but Folder
  [[nodiscard]] bool CreateFolder(const std::string& dataDir, const std::string& name,
                                  std::string& error);

  std::string JobIniPath() const;
  std::string SetsFolder() const;
  std::string OutFolder(const std::string& module) const;

  std::string ImagePath(int index) const;
  // The index of the new image; -1 (nothing added) for a path with a line
  // break, which no line of job.ini could hold.
  int AddImage(const std::string& path, const std::vector<std::string>& settings);
  std::string ImageSetting(int index, std::string_view key) const;
  void SetImageSetting(int index, std::string_view key, std::string_view value);
  // Sets every image's State; the number of images that are not lisOk.
  int CheckImages();
  bool FindImageFolder(const std::string& folder, int& missing);
  void RebaseImages(const std::string& folder);
  std::string JobRelativePath(const std::string& path) const;
  std::string ResultPath(std::string_view key) const;
  std::vector<std::string>& SetSection(const std::string& name);
  bool HasMasters() const;

  [[nodiscard]] bool Save(std::string& error) const;
  // Reads the image sections that exist up to the file's count; a count
  // beyond kMaxJobImages (or not a number) is refused with a message.
  [[nodiscard]] bool Load(const std::string& folder, std::string& error);

  bool operator==(const TTaviJob&) const = default;
};

// The value of key in a list of key=value lines ("" when absent); entries
// whose "=" is missing or first have no key.
std::string LineListValue(const std::vector<std::string>& lines, std::string_view key);
// Sets, replaces or (empty value) removes key in such a list.
void SetLineListValue(std::vector<std::string>& lines, std::string_view key,
                      std::string_view value);
// True when the entry has a key (its "=" stands at position 2 or later).
bool HasLineKey(std::string_view line);
