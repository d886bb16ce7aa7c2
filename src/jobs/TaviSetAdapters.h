#pragma once
// Module sets: the INI files through which the evaluation modules get their
// input. A job is written as the set of one module (its profile in the
// module's keys, the used images with their method settings, the masters)
// over the verbatim copy of the set the job last read, and a set is read back
// into a job ("From set", "Take over set").

#include <string>
#include <string_view>
#include <vector>

#include "common/TaviTypes.h"
#include "jobs/TaviJob.h"

// Writes the job as the module's set file; error says why it was refused or
// failed (the previous set file is then untouched).
[[nodiscard]] bool WriteSet(const TTaviJob& job, TTaviModuleId module, const std::string& path,
                            std::string& error);
// The module's set in the job's "sets" folder ("job" + set extension);
// setPath is empty on failure.
[[nodiscard]] bool WriteJobSet(const TTaviJob& job, TTaviModuleId module, std::string& setPath,
                               std::string& error);

// The module whose set extension the file has; false for an unknown set.
bool ModuleOfSetFile(const std::string& path, TTaviModuleId& module);
// Replaces the job's content (Folder, Name and Created kept) by the set's.
[[nodiscard]] bool ReadSet(TTaviJob& job, const std::string& path, std::string& error);

// What a take-over needs of the job's owner: the open job, the log, and
// being told that the job changed.
class TTaviTakeOverContext {
 public:
  virtual ~TTaviTakeOverContext() = default;
  virtual TTaviJob* OpenJob() = 0;  // nullptr when no job is open
  virtual void Log(const std::string& line) = 0;
  virtual void JobChanged() = 0;
};

// Reads the set into the open job, keeps what a set cannot carry (masters,
// rejected and stacked images, use and quality, the job's profile fields the
// module has no key for, its state and result), saves the job and logs the outcome. True when the
// set was taken over.
bool TakeOverSet(TTaviTakeOverContext& context, const std::string& path);
// After ReadSet: the job's images merged with the old ones; the number of old
// images kept because they are rejected or stacked.
int MergeKeptImages(TTaviJob& job, const TTaviJobImages& oldImages,
                    const std::vector<std::string>& oldPaths);

// Keys whose values are file paths, relative to the set's folder when not absolute.
bool IsPathKey(std::string_view key);
std::string ResolveSetPath(const std::string& dir, const std::string& value);

// An image counts for a set when it is used or the reference.
bool IsUsedImage(const TTaviJobImage& image);
