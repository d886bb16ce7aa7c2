#pragma once
// The evaluated jobs of the data folder and the result of one of them, read
// from its job file and its wavefront map.

#include <string>
#include <vector>

#include "results/TaviResult.h"

// The evaluated jobs of the data folder's "Jobs" folder that still have their
// map, newest result first.
void ListResultJobs(const std::string& dataDir, std::vector<std::string>& list);
// The figures go through the cache when there is one.
[[nodiscard]] bool LoadResult(const std::string& jobDir, TTaviResult& result, std::string& error,
                              TTaviResultCache* cache = nullptr);
