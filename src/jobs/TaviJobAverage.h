#pragma once
// What a result is of, read from its job: the mirror, the angle its test was
// made at and, for an average, its sources; and the average of results of
// one mirror made into a result job of its own, which lists, compares,
// prints and averages again like any result.

#include <string>
#include <vector>

#include "results/TaviAverage.h"

class TTaviJob;

struct TTaviResultOrigin {
  std::string Mirror;         // MirrorNameOf the result's profile
  double RotationDeg = 0;     // the angle of its test (an average: 0, the mirror's frame)
  TTaviAverageFacts Average;  // Averaged false for a single test
};
// From the job's result section: the profile kept with the result (the
// job's present one when it kept none) and the average's facts, with the
// astigmatism fitted again from its sources.
TTaviResultOrigin ResultOrigin(const TTaviJob& job);
// The same from a job folder; false with the reason when its job file does not load.
[[nodiscard]] bool ReadResultOrigin(const std::string& jobDir, TTaviResultOrigin& origin,
                                    std::string& error);

// The module name of an average's result and its output folder.
inline constexpr const char* kAverageModule = "Average";

// The results of the job folders (two or more, of one mirror) averaged
// (AverageMaps) into a new job of the data folder: its map, the stand's
// astigmatism as a map when it was told apart, its protocol, and its result
// section with the figures of the map as saved and every source with what
// was left out. folder: the new job's; false with the reason (nothing is
// left behind then).
[[nodiscard]] bool AverageResultJobs(const std::vector<std::string>& jobDirs,
                                     const std::string& dataDir, double rejectK,
                                     std::string& folder, std::string& error);

// The stand's astigmatism of an average made the reference map of the saved
// profile named like the average's (made from it when none is saved), so
// that it is subtracted from the results of the jobs that take the profile;
// profileName: that profile's; replaced: the reference map it named before
// (empty: none). Refused when the average did not tell the stand apart, or
// when a result it averaged had a reference map subtracted already (what it
// found is then what that map left, not the stand's).
[[nodiscard]] bool StoreStandAsReference(const std::string& averageFolder, std::string& profileName,
                                         std::string& replaced, std::string& error);
