#include "results/TaviWftNull.h"

#include <cmath>

#include "common/TaviText.h"
#include "common/TaviTypes.h"
#include "results/TaviZernike.h"

namespace {

// Below this null the spherical term of a mirror's own error may be as large,
// and a map cannot be told apart from a nulled one.
constexpr double kLooksNulledMinWaves = 0.25;
// The samples look nulled when their spherical term is within this fraction
// of the null from zero (and so at least 1 - fraction of it from the null).
constexpr double kLooksNulledFraction = 0.25;

// Calls f(sample index, x, y) for the samples of the pupil on every step-th
// row and column, (x, y) in pupil units with y up (row 0 is the bottom).
template <typename F>
void ForEachSample(const TTaviFilePupil& p, F f, int step = 1) {
  for (int row = 0; row < p.Height; row += step) {
    const double y = (row - p.Cy) / p.Ry;
    for (int col = 0; col < p.Width; col += step) {
      const double x = (col - p.Cx) / p.Rx;
      const size_t i = static_cast<size_t>(row) * static_cast<size_t>(p.Width) + col;
      if (p.Waves[i] != 0 && x * x + y * y <= 1) f(i, x, y);
    }
  }
}

bool UsablePupil(const TTaviFilePupil& p) {
  return p.Width > 0 && p.Height > 0 && p.Rx > 0 && p.Ry > 0 &&
         p.Waves.size() == static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height);
}

// 1, x, y, rho^2 and, with spherical, rho^4: they span piston, tilt and
// defocus (and Wyant's Z8 = 6 rho^4 - 6 rho^2 + 1).
constexpr int kTerms = 5;
void Basis(double x, double y, double out[kTerms]) {
  const double r2 = x * x + y * y;
  out[0] = 1;
  out[1] = x;
  out[2] = y;
  out[3] = r2;
  out[4] = r2 * r2;
}

// Least squares of the first count basis terms over the pupil, from at most
// about 60000 of its samples (a fit of five smooth terms needs no more).
bool FitPupil(const TTaviFilePupil& p, int count, TDoubleVector& c) {
  c.clear();
  if (!UsablePupil(p)) return false;
  const double area = M_PI * p.Rx * p.Ry;
  const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(area / 60000))));
  double a[kTerms][kTerms] = {}, b[kTerms] = {};
  size_t samples = 0;
  ForEachSample(
      p,
      [&](size_t i, double x, double y) {
        double z[kTerms];
        Basis(x, y, z);
        for (int k = 0; k < count; ++k) {
          b[k] += z[k] * p.Waves[i];
          for (int l = k; l < count; ++l) a[k][l] += z[k] * z[l];
        }
        ++samples;
      },
      step);
  if (samples <= static_cast<size_t>(count)) return false;
  TDoubleMatrix matrix(count, TDoubleVector(count));
  for (int k = 0; k < count; ++k)
    for (int l = 0; l < count; ++l) matrix[k][l] = l >= k ? a[k][l] : a[l][k];
  return SolveLinear(matrix, TDoubleVector(b, b + count), c);
}

double Fitted(const TDoubleVector& c, double x, double y) {
  double z[kTerms];
  Basis(x, y, z);
  double sum = 0;
  for (size_t k = 0; k < c.size(); ++k) sum += c[k] * z[k];
  return sum;
}

double Wyant8(double x, double y) {
  const double r2 = x * x + y * y;
  return 6 * r2 * r2 - 6 * r2 + 1;
}

}  // namespace

double ConicNullZ8Nm(double conic, double diameterMm, double rocMm) {
  if (!(diameterMm > 0) || !(rocMm > 0) || !std::isfinite(diameterMm) || !std::isfinite(rocMm) ||
      !std::isfinite(conic))
    return 0;
  const double d2 = diameterMm * diameterMm;
  return (0 - conic) * d2 * d2 / (384 * rocMm * rocMm * rocMm) * 1e6;  // no -0 for a sphere
}

TTaviNullState FileNullState(bool internalVariant, bool doNotUseNull, double diameterMm,
                             double rocMm) {
  if (doNotUseNull) return lnsDoNotUse;
  if (internalVariant || !(diameterMm > 0) || !(rocMm > 0)) return lnsNone;
  return lnsRaw;
}

void ApplyConicNull(const TTaviFilePupil& pupil, double conic, TTaviWftNull& null) {
  if (null.State != lnsRaw || !std::isfinite(conic) || !(null.WavelengthNm > 0)) return;
  null.Conic = conic;
  null.Z8Waves = ConicNullZ8Nm(conic, null.DiameterMm, null.RocMm) / null.WavelengthNm;
  TDoubleVector c;
  if (!FitPupil(pupil, kTerms, c)) return;  // too few samples: left raw
  null.FittedZ8Waves = c[4] / 6;
  const double size = std::fabs(null.Z8Waves);
  if (size >= kLooksNulledMinWaves &&
      std::fabs(null.FittedZ8Waves) <= kLooksNulledFraction * size) {
    null.State = lnsLooksNulled;
    return;
  }
  ForEachSample(
      pupil, [&](size_t i, double x, double y) { pupil.Waves[i] -= null.Z8Waves * Wyant8(x, y); });
  null.State = lnsNulled;
}

double FilePupilPv(const TTaviFilePupil& pupil) {
  TDoubleVector c;
  if (!FitPupil(pupil, kTerms - 1, c)) return 0;  // piston, tilt and defocus
  double lo = 0, hi = 0;
  bool any = false;
  ForEachSample(pupil, [&](size_t i, double x, double y) {
    const double v = pupil.Waves[i] - Fitted(c, x, y);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  });
  return hi - lo;
}

TTaviWftNull DifferenceNull(const TTaviWftNull& a, const TTaviWftNull& b) {
  auto nulled = [](const TTaviWftNull& n) {
    return n.State == lnsNulled || n.State == lnsLooksNulled;
  };
  if (a.State == lnsRaw && b.State != lnsRaw) return a;
  if (nulled(a)) return a;
  if (nulled(b)) return b;
  TTaviWftNull d = a;
  if (a.State == lnsRaw || b.State == lnsRaw) d.State = lnsDoNotUse;
  return d;
}

std::string NullStateName(TTaviNullState state) {
  switch (state) {
    case lnsDoNotUse: return "do-not-use";
    case lnsRaw: return "raw";
    case lnsNulled: return "nulled";
    case lnsLooksNulled: return "looks-nulled";
    default: return "none";
  }
}

std::string NullText(const TTaviWftNull& n) {
  const std::string conic = Format("conic %.3f", n.Conic);
  const std::string file = Format("D %.1f mm, ROC %.1f mm", n.DiameterMm, n.RocMm);
  switch (n.State) {
    case lnsDoNotUse: return "none (the file says \"Do not use null\")";
    case lnsRaw: return "not removed (raw map, " + file + ", no target conic given)";
    case lnsNulled:
      if (n.Z8Waves == 0) return "none needed for " + conic + " (a sphere), " + file;
      return Format("removed for %s, %s: Z8 %.3f waves = %.1f nm at %.1f nm", conic, file,
                    n.Z8Waves, n.Z8Nm(), n.WavelengthNm);
    case lnsLooksNulled:
      return Format(
          "not removed - the map looks nulled already (its Z8 %.3f waves, the null of %s would "
          "be %.3f waves)",
          n.FittedZ8Waves, conic, n.Z8Waves);
    default: return std::string();
  }
}
