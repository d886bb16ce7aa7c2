/*
 * Splits measured astigmatism into a part that turns with the test angle (the mirror) and a part
 * that stays fixed (the stand), by least squares over several tests. Astigmatism is handled as a
 * vector x, y at twice the axis angle, so turning the piece by an angle turns the vector by double
 * that. The fit groups the tests by angle, checks that the parts can be separated, solves four
 * normal equations and derives errors from the residuals. Valid is set only at the end; an earlier
 * return leaves the reason in Note.
 */
#include "results/TaviAstigFit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "results/TaviZernike.h"

namespace {

constexpr double kDegree = M_PI / 180;
// Tests whose doubled angles differ by less than this (2 degrees) tell the
// parts apart too poorly to try.
const double kMinSeparation = std::sin(1 * kDegree);
// Angles this close form one group.
constexpr double kGroupToleranceDeg = 0.01;

using TVector4 = std::array<double, 4>;

// Brings an angle into 0 to 360: -90 becomes 270. Values just below the full turn become 0, so
// 359.995 joins the group at 0 instead of opening its own.
double NormalAngle(double degrees) {
  double a = std::fmod(degrees, 360);
  if (a < 0) a += 360;
  return a >= 360 - kGroupToleranceDeg ? 0 : a;
}

// The parts can be told apart: two tests on the stand at angles that do not
// differ by a multiple of 180 degrees, or one beside an input free of the stand.
bool Separable(const std::vector<TTaviAstigPoint>& points) {
  bool stand = false, free = false;
  for (const TTaviAstigPoint& p : points) (p.Stand > 0.5 ? stand : free) = true;
  if (stand && free) return true;
  // The sine vanishes for differences of 0 and 180 alike: 10 and 190 degrees are refused, while 0
  // and 45 give 0.71 and pass.
  for (size_t i = 0; i < points.size(); ++i)
    for (size_t j = i + 1; j < points.size(); ++j)
      if (points[i].Stand > 0.5 && points[j].Stand > 0.5 &&
          std::fabs(std::sin((points[i].AngleDeg - points[j].AngleDeg) * kDegree)) >=
              kMinSeparation)
        return true;
  return false;
}

// The two rows of the design matrix of one input: unknowns mx, my, sx, sy.
void DesignRows(const TTaviAstigPoint& p, TVector4& rowX, TVector4& rowY) {
  // At 45 degrees on the stand the doubled angle is 90, so c = 0 and s = 1: the rows say x = -my +
  // sx and y = mx + sy.
  double c, s;
  CosSinDeg(2 * p.AngleDeg, c, s);
  rowX = {c, -s, p.Stand, 0};
  rowY = {s, c, 0, p.Stand};
}

// The 2 x 2 covariance of the unknowns first and first + 1.
struct TCovariance2 {
  // NaN means no error estimate; TermWithErrors then leaves the errors as AstigTerm set them.
  double Xx = kNaN, Xy = kNaN, Yy = kNaN;
};

TTaviAstigTerm TermWithErrors(double x, double y, const TCovariance2& c) {
  TTaviAstigTerm t = AstigTerm(x, y);
  const double r2 = x * x + y * y;
  // A vector of zero length has no direction to project the errors on. The negated test also
  // catches NaN.
  if (!(r2 > 0) || !std::isfinite(c.Xx)) return t;
  // The variance along the vector; with y = 0 it is just Xx. The lower limit of 0 keeps rounding
  // from putting a negative number under the root.
  t.MagnitudeSe = std::sqrt(std::max(0.0, x * x * c.Xx + 2 * x * y * c.Xy + y * y * c.Yy) / r2);
  // The axis is half the vector's angle.
  const double phiVar = std::max(0.0, y * y * c.Xx - 2 * x * y * c.Xy + x * x * c.Yy) / (r2 * r2);
  // phiVar is the variance of the vector's direction in square radians; dividing by kDegree turns
  // the root into degrees.
  t.AngleSe = 0.5 * std::sqrt(phiVar) / kDegree;
  return t;
}

std::vector<TTaviAstigGroup> Groups(const std::vector<TTaviAstigPoint>& points) {
  std::vector<TTaviAstigGroup> groups;
  std::vector<std::vector<const TTaviAstigPoint*>> members;
  for (const TTaviAstigPoint& p : points) {
    const double a = NormalAngle(p.AngleDeg);
    // A test joins the first group within the tolerance, and the group keeps the angle of its
    // first test.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const TTaviAstigGroup& g) {
      return std::fabs(g.AngleDeg - a) < kGroupToleranceDeg;
    });
    if (it == groups.end()) {
      groups.push_back({a, 0, {}, kNaN});
      members.emplace_back();
      it = groups.end() - 1;
    }
    members[static_cast<size_t>(it - groups.begin())].push_back(&p);
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& m = members[g];
    double sx = 0, sy = 0;
    for (const TTaviAstigPoint* p : m) {
      sx += p->X;
      sy += p->Y;
    }
    const double n = static_cast<double>(m.size());
    groups[g].Count = static_cast<int>(m.size());
    groups[g].Mean = AstigTerm(sx / n, sy / n);
    // One test has no scatter, so the value stays NaN.
    if (m.size() < 2) continue;
    double ss = 0;
    for (const TTaviAstigPoint* p : m)
      ss += std::pow(p->X - sx / n, 2) + std::pow(p->Y - sy / n, 2);
    // Deviations in x and y are pooled: the points (1, 0) and (3, 0) give ss = 2, n - 1 = 1 and a
    // scatter of 1.41.
    groups[g].Scatter = std::sqrt(ss / (n - 1));
  }
  // Sorting must wait until here, because groups and members are matched by position up to this
  // point.
  std::sort(groups.begin(), groups.end(), [](const TTaviAstigGroup& a, const TTaviAstigGroup& b) {
    return a.AngleDeg < b.AngleDeg;
  });
  return groups;
}

}  // namespace

void CosSinDeg(double degrees, double& c, double& s) {
  const double quarters = degrees / 90;
  // Quarter turns come from a table, as std::cos of 90 degrees gives a tiny remainder instead of
  // 0. For -90, q is -1, then 3, which gives c = 0 and s = -1.
  if (quarters == std::round(quarters)) {
    static const double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    long q = std::lround(quarters) % 4;
    if (q < 0) q += 4;
    c = cs[q][0];
    s = cs[q][1];
    return;
  }
  c = std::cos(degrees * kDegree);
  s = std::sin(degrees * kDegree);
}

// Turning (1, 0) by 45 degrees gives (0, 1); by 180 degrees it comes back unchanged.
void TurnAstig(double x, double y, double angleDeg, double& turnedX, double& turnedY) {
  double c, s;
  CosSinDeg(2 * angleDeg, c, s);
  turnedX = c * x - s * y;
  turnedY = s * x + c * y;
}

TTaviAstigTerm AstigTerm(double x, double y) {
  TTaviAstigTerm t;
  t.X = x;
  t.Y = y;
  t.Magnitude = std::hypot(x, y);
  double axis = 0.5 * std::atan2(y, x) / kDegree;
  // Half of atan2 lies between -90 and 90, and an axis repeats after 180: the vector (0, -1) gives
  // -45, which becomes 135. A tiny negative value can round up to 180 and is then set to 0.
  if (axis < 0) axis += 180;
  t.AngleDeg = axis >= 180 ? 0 : axis;
  return t;
}

TTaviAstigFit FitStandAstigmatism(const std::vector<TTaviAstigPoint>& points) {
  TTaviAstigFit fit;
  // Filled before the checks, so the caller gets the groups even when no fit is possible.
  fit.Groups = Groups(points);
  if (!Separable(points)) {
    fit.Note =
        "the stand's astigmatism needs tests at two angles that do not differ by 180 deg "
        "(0 and 45 deg at least; 0, 45, 90 and 135 deg best)";
    return fit;
  }
  // Normal equations of the 2n equations.
  TDoubleMatrix normal(4, TDoubleVector(4, 0.0));
  TDoubleVector rhs(4, 0.0);
  for (const TTaviAstigPoint& p : points) {
    TVector4 rows[2];
    DesignRows(p, rows[0], rows[1]);
    const double values[2] = {p.X, p.Y};
    for (int e = 0; e < 2; ++e)
      for (size_t k = 0; k < 4; ++k) {
        rhs[k] += rows[e][k] * values[e];
        for (size_t l = 0; l < 4; ++l) normal[k][l] += rows[e][k] * rows[e][l];
      }
  }
  TDoubleVector solution;
  if (!SolveLinear(normal, rhs, solution)) {
    fit.Note = "the fit of the astigmatism failed";
    return fit;
  }
  double rss = 0;
  for (const TTaviAstigPoint& p : points) {
    TVector4 rows[2];
    DesignRows(p, rows[0], rows[1]);
    const double values[2] = {p.X, p.Y};
    for (int e = 0; e < 2; ++e) {
      double model = 0;
      for (size_t k = 0; k < 4; ++k) model += rows[e][k] * solution[k];
      rss += std::pow(values[e] - model, 2);
    }
  }
  // Each test gives two equations for four unknowns. Two tests leave 0, so the solution has no
  // residual or errors to report; four tests leave 4.
  fit.Freedom = 2 * static_cast<int>(points.size()) - 4;
  TCovariance2 mirror, stand;
  if (fit.Freedom > 0) {
    const double variance = rss / fit.Freedom;
    fit.Residual = std::sqrt(variance);
    // The inverse of the normal matrix, column by column.
    TDoubleMatrix inverse(4, TDoubleVector(4, 0.0));
    for (size_t k = 0; k < 4; ++k) {
      TDoubleVector unit(4, 0.0), column;
      unit[k] = 1;
      if (!SolveLinear(normal, unit, column)) break;
      for (size_t l = 0; l < 4; ++l) inverse[l][k] = column[l];
    }
    // Rows 0 and 1 of the inverse belong to the mirror, 2 and 3 to the stand; the covariance
    // between the two parts is not carried on.
    mirror = {variance * inverse[0][0], variance * inverse[0][1], variance * inverse[1][1]};
    stand = {variance * inverse[2][2], variance * inverse[2][3], variance * inverse[3][3]};
  }
  fit.Mirror = TermWithErrors(solution[0], solution[1], mirror);
  fit.Stand = TermWithErrors(solution[2], solution[3], stand);
  fit.Valid = true;
  return fit;
}
