#pragma once
// The mirror's astigmatism told apart from the test stand's. Astigmatism is
// a 2-vector: the ANSI coefficients of Z(2,2) ("Astigmatism 0 deg") and
// Z(2,-2) ("Astigmatism 45 deg"). A mirror turned counter-clockwise by t on
// its stand (seen facing it, x right, y up) shows its own astigmatism turned
// by 2t, plus the stand's, which stays where it is:
//   a(t) = R(2t) m + s.
// From tests at angles whose doubles differ, a least-squares fit gives m (in
// the mirror's frame: as the mirror shows it turned by 0) and s (in the
// stand's frame).

#include <string>
#include <vector>

#include "common/TaviTypes.h"

// The astigmatism of one input of the fit.
struct TTaviAstigPoint {
  double AngleDeg = 0;  // how far the mirror was turned for its test
  double X = 0, Y = 0;  // nm, Z(2,2) and Z(2,-2) in the stand's frame
  // 1 for a test on the stand; 0 for an input free of the stand's part
  // already (an average that separated it), which gives m alone.
  double Stand = 1;
};

// A vector, its size and axis, and their standard errors.
struct TTaviAstigTerm {
  double X = kNaN, Y = kNaN;                  // nm
  double Magnitude = kNaN;                    // nm RMS: the length of the vector
  double AngleDeg = kNaN;                     // axis, 0 .. 180, counter-clockwise from +x
  double MagnitudeSe = kNaN, AngleSe = kNaN;  // from the residuals; NaN without any
  bool operator==(const TTaviAstigTerm&) const = default;
};
// The term of a vector (no errors).
TTaviAstigTerm AstigTerm(double x, double y);

// The inputs made at one angle.
struct TTaviAstigGroup {
  double AngleDeg = 0;  // 0 .. 360
  int Count = 0;
  TTaviAstigTerm Mean;    // their mean, in the stand's frame
  double Scatter = kNaN;  // nm: RMS distance of their vectors from the mean (n - 1); NaN for one
};

struct TTaviAstigFit {
  bool Valid = false;  // the two parts were told apart
  TTaviAstigTerm Mirror, Stand;
  double Residual = kNaN;               // nm: standard deviation of one component about the fit
  int Freedom = 0;                      // degrees of freedom of the residuals
  std::vector<TTaviAstigGroup> Groups;  // by angle, ascending
  std::string Note;                     // why the parts were not told apart
};

TTaviAstigFit FitStandAstigmatism(const std::vector<TTaviAstigPoint>& points);

// The vector turned counter-clockwise by twice the angle: where astigmatism
// of the mirror's frame shows when the mirror is turned by angleDeg.
void TurnAstig(double x, double y, double angleDeg, double& turnedX, double& turnedY);

// Cosine and sine of an angle in degrees, exact at multiples of 90.
void CosSinDeg(double degrees, double& c, double& s);
