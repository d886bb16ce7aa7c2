/*
 * Computes the wavefront of a mirror turned on a stand and stores it as a finished job. One mirror
 * and angle feed both the map and the profile, so the two agree.
 */
#include "TaviMirrorJobs.h"

#include <cmath>

#include "TaviResultJobs.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviZernike.h"

namespace {

double Rad(double deg) { return deg * M_PI / 180; }

double AstigAt(double waves, double axisDeg, double x, double y) {
  // Modes 5 and 3 are the cosine and sine parts of astigmatism. Their weights keep the size at
  // waves for any axis: 30 degrees gives 0.5 and 0.866.
  return waves * (std::cos(Rad(2 * axisDeg)) * ZernikeValue(5, x, y) +
                  std::sin(Rad(2 * axisDeg)) * ZernikeValue(3, x, y));
}

}  // namespace

double TTestMirror::Test(double x, double y, double angleDeg) const {
  // The mirror's point that the stand's (x, y) sees: (x, y) turned back.
  const double c = std::cos(Rad(angleDeg)), s = std::sin(Rad(angleDeg));
  // At 90 degrees the stand's (0, 1) shows the mirror's (1, 0).
  const double mx = c * x + s * y, my = -s * x + c * y;
  // The stand's part takes the unturned x and y, so it stays put while the mirror's errors turn.
  return AstigAt(AstigWaves, AstigAxisDeg, mx, my) + ComaWaves * ZernikeValue(8, mx, my) +
         SphericalWaves * ZernikeValue(12, mx, my) + AstigAt(StandWaves, StandAxisDeg, x, y);
}

TTaviProfile MirrorTestProfile(const TTestMirror& mirror, double angleDeg) {
  TTaviProfile p = DefaultProfile();
  p.Name = "Newton 250";
  p.MirrorName = mirror.Name;
  p.RotationDeg = angleDeg;
  p.WavelengthNm = 632.8;
  p.DiameterMm = 250;
  p.TestType = lttCoc;
  return p;
}

std::string MakeMirrorJob(const std::string& dataDir, const std::string& name,
                          const std::string& time, const TTestMirror& mirror, double angleDeg) {
  auto waves = [&](double x, double y) { return mirror.Test(x, y, angleDeg); };
  return MakeResultJob(dataDir, name, time, ResultWftText(64, waves),
                       ResultProfileLines(MirrorTestProfile(mirror, angleDeg)));
}
