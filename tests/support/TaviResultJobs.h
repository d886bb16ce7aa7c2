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

// The path difference in nm, at its centre of curvature, of a perfect conic
// mirror of diameter D and radius of curvature R (mm) at pupil radius rho:
// twice the distance from the centre of curvature to the surface, less 2 R,
// from the exact sag r^2 / (R (1 + sqrt(1 - (1 + K) r^2 / R^2))).
double ConicCocPathNm(double conic, double diameterMm, double rocMm, double rho);
// A raw map as DFTFringe saves it: n x n samples in waves of a mirror of that
// conic tested at its centre of curvature (the path difference above) plus
// extra(x, y) in waves, 0 outside the outline (centre and radius n / 2 - 0.5
// samples, rho = 1 on it); the outline, DIAM, ROC and Lambda lines, then trailer.
std::string RawMirrorWftText(int n, double conic, double diameterMm, double rocMm, double lambdaNm,
                             const std::function<double(double, double)>& extra,
                             const std::string& trailer = "");
