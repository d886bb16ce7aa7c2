#pragma once
// Evaluated jobs of one mirror tested on a stand at several angles, for the
// tests of averages: a mirror with astigmatism, coma and spherical
// aberration, and a stand that adds astigmatism of its own.

#include <string>

#include "config/TaviProfile.h"

struct TTestMirror {
  std::string Name = "M250";
  double AstigWaves = 0.05, AstigAxisDeg = 30;     // the mirror's, in its own frame
  double StandWaves = 0.03, StandAxisDeg = 0;      // the stand's
  double ComaWaves = 0.02, SphericalWaves = 0.03;  // the mirror's, ANSI unit RMS
  // Waves of the test with the mirror turned counter-clockwise by angleDeg,
  // at (x, y) of the stand's frame (y up).
  double Test(double x, double y, double angleDeg) const;
};

// The profile of such a test (632.8 nm, the mirror's name, the angle).
TTaviProfile MirrorTestProfile(const TTestMirror& mirror, double angleDeg);
// A job of the data folder with the result of that test (a 64-sample map
// in the profile's waves) and the profile kept with it; its folder.
std::string MakeMirrorJob(const std::string& dataDir, const std::string& name,
                          const std::string& time, const TTestMirror& mirror, double angleDeg);
