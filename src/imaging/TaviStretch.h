#pragma once
// Display stretch: maps sample values to 0..255 screen levels, linear between
// two percentiles or by an automatic screen transfer function (STF), with one
// set of parameters for all shown planes (linked) or one per plane.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/TaviTypes.h"

enum TTaviDisplayStretch { ldsLinear, ldsAutoStf };

// Shadows and highlights clipping points and midtones balance, in the
// normalised range 0..1 of the sampled values.
struct TTaviStf {
  double C0 = 0, C1 = 1, M = 0.5;
};

// 0 for x <= 0, 1 for x >= 1, x for m = 0.5.
inline double MidtonesTransfer(double m, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (m == 0.5) return x;
  return (m - 1) * x / ((2 * m - 1) * x - m);
}

// Target background 0.25, shadows clipping -2.8 (median - 2.8 sigma), with a
// linear highlight-clipped form for images whose bright part fills the top
// of the histogram. Non-finite samples are skipped.
TTaviStf ComputeStf(const std::vector<double>& samples, double lo, double hi);

// One stretch: Level(v) is the screen level of a sample value.
struct TTaviStretch {
  bool Auto = false;  // STF; else linear
  double Lo = 0, Hi = 1;
  TTaviStf Stf;
  int Level(double v) const;
};

// The constants of a TTaviLevelMap, for its vector code.
struct TLevelConstants {
  const TTaviStretch& S;
  double InvRange, InvWidth, Scale, A, B, C, Margin;
  bool Stf;
};
// The code that turns samples into levels: one by one, or in vector code
// (SSE2 on every x86-64 processor, AVX2 where it has it); Best is the
// fastest the processor runs, chosen once at run time.
enum class TTaviLevelCode { Scalar, Sse2, Avx2, Best };
bool LevelCodeRuns(TTaviLevelCode code);
// Levels of the first samples in that vector code; returns how many it did
// (the rest go one by one), 0 for code the processor cannot run.
int VectorLevels(const TLevelConstants& k, const double* v, uint8_t* out, int n,
                 TTaviLevelCode code);

// The levels of one stretch for many samples: bit for bit those of Level,
// with multiplications by reciprocals where Level divides. The error of
// that arithmetic has a bound (from the stretch's constants); a sample whose
// level lies nearer a rounding boundary than the bound allows is given to
// Level itself.
class TTaviLevelMap {
 public:
  explicit TTaviLevelMap(const TTaviStretch& stretch);
  int operator()(double v) const { return Rounded(Unrounded(v), v); }
  // n samples to n levels; by the given code for tests that compare them.
  void Row(const double* v, uint8_t* out, int n, TTaviLevelCode code = TTaviLevelCode::Best) const;

 private:
  // The level before rounding: for the STF with t clamped to 0..1 first
  // (beyond, the levels are 0 and 255 anyway) and the midtones transfer as
  // (a t) / (b t - c), which is t itself for m = 0.5 (a = 1, b = 0, c = -1).
  double Unrounded(double v) const {
    if (!s_.Auto) return (v - s_.Lo) * scale_;
    const double t =
        std::min(std::max(((v - s_.Lo) * invRange_ - s_.Stf.C0) * invWidth_, 0.0), 1.0);
    return 255 * (a_ * t / (b_ * t - c_));
  }
  int Rounded(double level, double v) const {
    if (exactOnly_) return s_.Level(v);
    if (!(level > 0)) return 0;  // also NaN
    if (level >= 255) return 255;
    const int whole = static_cast<int>(level);
    const double fraction = level - whole;  // exact
    if (std::fabs(fraction - 0.5) <= margin_) return s_.Level(v);
    return whole + (fraction > 0.5);
  }
  TTaviStretch s_;
  double invRange_ = 0, invWidth_ = 0, scale_ = 0, a_ = 1, b_ = 0, c_ = -1;
  double margin_ = 0;  // in levels: four times the bound of the error
  bool exactOnly_ = false;
};

// Every step-th pixel in both directions; step = max(1, round(sqrt(w * h /
// 100000))), in single precision.
int StretchSampleStep(int width, int height);
// Appends the finite samples of the grid of plane.
void AddStretchSamples(const TDoubleImage& plane, int step, std::vector<double>& samples);

// From finite samples in any order: the values at lowPct / highPct percent
// of them sorted ascending (hi <= lo gives lo + 1).
TTaviStretch LinearStretch(std::vector<double> samples, double lowPct, double highPct);
// From finite samples in any order: lo / hi the smallest and largest, then STF.
TTaviStretch AutoStretch(const std::vector<double>& samples);

// The logarithmic display of a sample: ln(max(v, 0) + 1).
inline double LogDisplayValue(double v) { return std::log(std::max(v, 0.0) + 1); }

// One stretch for the planes together, from the samples of each on its
// StretchSampleStep grid (each through LogDisplayValue with logarithmic):
// linear between the percentiles, or the STF. Planes of one value
// throughout, which a sparse grid alone cannot tell, have no contrast: a
// narrow window centred on that value shows it mid-grey (not black).
TTaviStretch PlanesStretch(const std::vector<const TDoubleImage*>& planes, double lowPct,
                           double highPct, bool logarithmic, bool automatic);

// The viewer's stretch of each plane ("Linear 0.5-99.8 %" or "Auto STF");
// with linked and several planes one stretch from all samples serves all.
std::vector<TTaviStretch> DisplayStretches(const std::vector<const TDoubleImage*>& planes,
                                           TTaviDisplayStretch mode, bool linked);
// The planes as 8-bit levels, each through its stretch.
std::vector<TByteMask> StretchToLevels(const std::vector<const TDoubleImage*>& planes,
                                       TTaviDisplayStretch mode, bool linked);
