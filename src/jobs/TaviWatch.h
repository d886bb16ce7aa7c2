#pragma once
// Which image files in the capture folder are new and complete. The folder
// tree is polled (no change notifications): a file counts as complete once
// two successive polls saw it with the same non-zero size, so a frame that
// the capture program is still writing is never reported early.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/TaviJob.h"

class TTaviFolderWatch {
 public:
  TTaviFolderWatch() = default;

  // True when the folder exists and watching began; the files present now
  // are never reported.
  bool StartWatch(const std::string& folder);
  void StopWatch();
  // The number of new complete files; files holds them in natural order.
  int PollWatch(std::vector<std::string>& files);

  bool Active() const { return active_; }
  // Absolute, with a trailing separator; empty when not watching.
  const std::string& Folder() const { return folder_; }

  int MaxDepth = 3;  // levels of subfolders searched below Folder

 private:
  using TSizes = std::map<std::string, int64_t, TTaviNoCaseLess>;
  void ScanFolder(const std::string& dir, int depth, TSizes& files) const;

  std::string folder_;
  bool active_ = false;
  std::set<std::string, TTaviNoCaseLess> known_;
  TSizes pending_;
};

// True for the extensions the watch reports (FITS and the common formats).
bool IsWatchedImageFile(std::string_view path);

// Order of file names as a person counts: digit runs compare by value
// (img2 before img10), letters without regard to case. Negative, 0 or positive.
int NaturalCompare(std::string_view a, std::string_view b);
