#pragma once
// Evaluated jobs for the tests of the results page: a job folder in a data
// folder's "Jobs" with its result section and a synthetic wavefront map.

#include <functional>
#include <string>
#include <vector>

// A DFTFringe map of n x n samples in waves, the pupil the whole file.
std::string ResultWftText(int n, const std::function<double(double, double)>& waves,
                          const std::string& trailer = "lambda 632.8\n");
// The job folder (with trailing separator); extra: "Key=value" result lines.
std::string MakeResultJob(const std::string& dataDir, const std::string& name,
                          const std::string& time, const std::string& wftText,
                          const std::vector<std::string>& extra = {});
// 0.05 waves of a Zernike mode (ANSI index) times the factor.
std::function<double(double, double)> ZernikeWaves(int mode, double factor = 1);
