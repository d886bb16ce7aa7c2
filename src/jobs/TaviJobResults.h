#pragma once
// The evaluated jobs of the data folder and the result of one of them, read
// from its job file and its wavefront map.

#include <string>
#include <vector>

#include "results/TaviResult.h"

class TTaviJob;

// The evaluated jobs of the data folder's "Jobs" folder that still have their
// map, newest result first.
void ListResultJobs(const std::string& dataDir, std::vector<std::string>& list);
// The figures go through the cache when there is one.
[[nodiscard]] bool LoadResult(const std::string& jobDir, TTaviResult& result, std::string& error,
                              TTaviResultCache* cache = nullptr);

// The profile's reference map made absolute (a relative name taken against
// the job folder); empty when the profile names none.
std::string ReferenceMapPath(const TTaviProfile& profile, const std::string& jobDir);
// The job's reference map on the grid of a result's map, in nm at the job's
// wavelength when it gives none, a raw map nulled for the job's target
// conic as the result's map is; false with the reader's reason.
[[nodiscard]] bool ReadJobReference(const TTaviJob& job, TTaviWftData& reference,
                                    std::string& error);

// The profile an evaluation was computed with, as lines of the job's result
// section ("Profile.DiameterMm=300", ...).
std::vector<std::string> ResultProfileLines(const TTaviProfile& profile);
// That profile from a result section; false when it holds none (a job file
// written before results kept their profile).
bool ResultProfile(const std::vector<std::string>& result, TTaviProfile& profile);
// What a result is on disk: its time and the times of its job file, map and
// protocol; it changes whenever the job is evaluated again or its files are
// replaced. Empty when the job has no job file.
std::string ResultStamp(const std::string& jobDir);
