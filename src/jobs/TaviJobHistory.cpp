/*
 * Builds a mirror's history and the list of known mirrors by walking the folders ListResultJobs
 * finds. Both functions read just the origin of a result first, and MirrorHistory loads the full
 * result only when that origin matches.
 */
#include "jobs/TaviJobHistory.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "config/TaviProfile.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobResults.h"

TTaviMirrorHistory MirrorHistory(const std::string& dataDir, const std::string& mirror) {
  TTaviMirrorHistory history;
  history.Mirror = mirror;
  std::vector<std::string> folders;
  ListResultJobs(dataDir, folders);
  for (const std::string& folder : folders) {
    // The job file says whose result it is; only those maps are read.
    TTaviResultOrigin origin;
    std::string error;
    // A job whose origin cannot be read is passed over without a note, since nothing ties it to
    // this mirror.
    if (!ReadResultOrigin(folder, origin, error) || !SameMirror(origin.Mirror, mirror)) continue;
    TTaviResult result;
    if (!LoadResult(folder, result, error)) {
      history.Notes.push_back(ExcludeTrailingSeparator(folder) + ": " + error);
      continue;
    }
    history.Rows.push_back(HistoryRowOf(result));
  }
  SortHistory(history.Rows);
  return history;
}

std::vector<std::string> ResultMirrors(const std::string& dataDir) {
  std::vector<std::string> folders, mirrors;
  ListResultJobs(dataDir, folders);
  for (const std::string& folder : folders) {
    TTaviResultOrigin origin;
    std::string error;
    if (!ReadResultOrigin(folder, origin, error)) continue;
    // Names that SameMirror takes as equal are listed once, in the spelling met first; the folders
    // come newest first, so that is the latest result's spelling.
    if (std::none_of(mirrors.begin(), mirrors.end(),
                     [&](const std::string& m) { return SameMirror(m, origin.Mirror); }))
      mirrors.push_back(origin.Mirror);
  }
  std::sort(mirrors.begin(), mirrors.end());
  return mirrors;
}
