/*
 * Polls a folder tree for image files that are new and no longer growing, and compares names in
 * natural order. StartWatch notes the files already there as known. Each PollWatch scans the tree
 * afresh, keeps a new file with its size in pending_ and moves it to known_ when the next look
 * finds the same size. StopWatch empties both, so nothing carries over to another folder.
 */
#include "jobs/TaviWatch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace fs = std::filesystem;

bool IsWatchedImageFile(std::string_view path) {
  static const std::array<const char*, 9> kExtensions = {".fits", ".fit", ".fts",  ".png", ".tif",
                                                         ".tiff", ".jpg", ".jpeg", ".bmp"};
  std::string ext = LowerCase(ExtractFileExt(path));
  return std::any_of(kExtensions.begin(), kExtensions.end(),
                     [&](const char* e) { return ext == e; });
}

// Names are appended to dir as they are, so dir must end with a separator. Depth is 0 for the
// watched folder itself; with MaxDepth 3, folders three levels below it are still read.
void TTaviFolderWatch::ScanFolder(const std::string& dir, int depth, TSizes& files) const {
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir), ec), end;
  // A folder that vanished or cannot be read simply yields nothing.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      if (depth < MaxDepth) ScanFolder(dir + name + kPathSep, depth + 1, files);
    } else if (it->is_regular_file(typeError) && IsWatchedImageFile(name)) {
      std::error_code sizeError;
      auto size = it->file_size(sizeError);
      // An unreadable size is stored as 0, which PollWatch does not accept, so the file is tried
      // again at the next poll.
      files[dir + name] = sizeError ? 0 : static_cast<int64_t>(size);
    }
  }
}

bool TTaviFolderWatch::StartWatch(const std::string& folder) {
  // Comes before the checks, so a failed start leaves the watch stopped and not on the old folder.
  StopWatch();
  if (folder.empty() || !DirectoryExists(folder)) return false;
  folder_ = IncludeTrailingSeparator(ExpandFileName(folder));
  TSizes present;
  ScanFolder(folder_, 0, present);
  for (const auto& entry : present) known_.insert(entry.first);
  active_ = true;
  return true;
}

void TTaviFolderWatch::StopWatch() {
  active_ = false;
  known_.clear();
  pending_.clear();
  folder_.clear();
}

int TTaviFolderWatch::PollWatch(std::vector<std::string>& files) {
  files.clear();
  if (!active_) return 0;
  TSizes scanned;
  ScanFolder(folder_, 0, scanned);
  for (const auto& [path, size] : scanned) {
    if (known_.count(path) > 0) continue;
    auto seen = pending_.find(path);
    // First sight, a changed size and an empty file all mean waiting for another poll. Sizes of 4,
    // 8 and 8 MB in three polls report the file at the third.
    if (seen == pending_.end() || seen->second != size || size < 1) {
      pending_[path] = size;
      continue;
    }
    pending_.erase(seen);
    // Entries stay until StopWatch, so a file that is rewritten or deleted and created again is
    // not reported twice.
    known_.insert(path);
    files.push_back(path);
  }
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return NaturalCompare(a, b) < 0;
  });
  return static_cast<int>(files.size());
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The digit run starting at i without its leading zeros (at least one digit);
// i moves past the run.
std::string_view DigitRun(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // The last digit is kept even when it is zero: "007" gives "7" and "000" gives "0".
  size_t first = start;
  while (first + 1 < i && s[first] == '0') ++first;
  return s.substr(first, i - first);
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::string_view ra = DigitRun(a, i), rb = DigitRun(b, j);
      // Without leading zeros the longer run is the larger number. Nothing is converted to an
      // integer, so long runs cannot overflow.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      int c = ra.compare(rb);
      if (c != 0) return c;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(UpperAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(UpperAscii(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name has ended; the one with less left comes first, as "img" before "img2".
  long long left = static_cast<long long>(a.size() - i) - static_cast<long long>(b.size() - j);
  if (left != 0) return left < 0 ? -1 : 1;
  // Names equal so far may differ in case or leading zeros. The byte order decides, "img07" before
  // "img7", so that only identical names give 0.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
