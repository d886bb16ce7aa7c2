#pragma once
// The average of several tests of one mirror. Each map has its alignment
// terms (piston, tilt, defocus) removed and is turned back by the angle its
// mirror was turned on the stand, onto the mirror's own frame; the maps are
// averaged over the intersection of their pupils. A map far rougher than the
// others (RMS above k x the median) is left out with its reason. With tests
// at angles that tell them apart, the astigmatism of the mirror and of the
// stand are fitted (TaviAstigFit) and the average carries the mirror's alone.
//
// Angles: the mirror turned counter-clockwise by +angle, seen facing it on
// the stand, in this program's frame (x right, y up, angles counter-clockwise
// from +x as the ANSI Zernike terms count them). A feature at (x, y) of the
// mirror shows at (x, y) turned by +angle in that test's map.

#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "results/TaviAstigFit.h"

// One map to average, as its result holds it: in nm on a square grid over
// the unit pupil (row 0 at the top), in the stand's frame of its test.
struct TTaviAverageInput {
  TDoubleImage Map;
  TByteMask Mask;
  double RotationDeg = 0;
  bool StandFree = false;  // an average that took the stand's astigmatism out already
};

// What an average keeps of each of its inputs.
struct TTaviAverageSource {
  std::string Folder;  // the source job, absolute with a trailing separator
  std::string Job, Module, Time;
  double RotationDeg = 0;
  double RmsNm = kNaN;                  // of its map without piston, tilt and defocus
  double AstigX = kNaN, AstigY = kNaN;  // nm, Z(2,2) and Z(2,-2) in the stand's frame
  bool StandFree = false;
  bool ReferenceRemoved =
      false;            // its profile's reference map was subtracted from it (or its sources)
  std::string LeftOut;  // why it was left out; empty: it is in the average
  bool operator==(const TTaviAverageSource&) const = default;
};

// What makes a result an average, read back from its job (empty for a single test).
struct TTaviAverageFacts {
  bool Averaged = false;
  double RejectK = 2;
  double MedianRmsNm = kNaN;
  std::vector<TTaviAverageSource> Sources;  // in the order they were given
  TTaviAstigFit Astig;                      // of the sources in the average
  std::string StandMapFile;                 // absolute: the stand's astigmatism as a map
};
// The fit of the astigmatism of the sources in the average.
TTaviAstigFit FitSourcesAstigmatism(const std::vector<TTaviAverageSource>& sources);
// The astigmatism of the sources in the average, as points of the fit.
std::vector<TTaviAstigPoint> SourceAstigPoints(const std::vector<TTaviAverageSource>& sources);

inline constexpr double kDefaultRejectK = 2;
// k below 1 would leave out maps smoother than the median.
inline constexpr double kMinRejectK = 1, kMaxRejectK = 100;

struct TTaviAverage {
  bool Valid = false;
  std::string Error;
  TDoubleImage Map;  // nm, in the mirror's frame, on the first input's grid
  TByteMask Mask;    // the intersection of the turned pupils
  // nm: the stand's astigmatism on the same pupil, in the stand's frame
  // (empty when the parts were not told apart).
  TDoubleImage StandMap;
  TTaviAverageFacts Facts;  // Sources index for index with the inputs (RMS, astigmatism, left out)
};

// The average of the inputs; maps whose RMS exceeds rejectK x the median RMS
// are left out. Fails with its reason for fewer than two inputs, a k outside
// kMinRejectK .. kMaxRejectK, fewer than two maps left, or pupils that do not overlap.
TTaviAverage AverageMaps(const std::vector<TTaviAverageInput>& inputs, double rejectK);

// The map of a test turned back by angleDeg onto an n x n grid of the
// mirror's frame: each point takes the value of its place in the test's map
// (bilinear, from the neighbours inside the pupil; outside where the nearest
// one is not).
void TurnMapBack(const TDoubleImage& map, const TByteMask& mask, double angleDeg, int n,
                 TDoubleImage& turned, TByteMask& turnedMask);

// The report of an average: its sources, what was left out and why, and
// the astigmatism of the mirror and of the stand (lines of the protocols,
// labels padded to the summary protocol's value column; waves at lambdaNm).
std::vector<std::string> AverageReportLines(const TTaviAverageFacts& facts, double lambdaNm);
// An angle as the protocols give it: "45", "22.5".
std::string DegreesText(double degrees);
// "4 of 5 tests, turned 0, 45, 90 and 135 deg" (those in the average).
std::string AverageSummaryText(const TTaviAverageFacts& facts);
