// The average of tests of one mirror turned on its stand, and the mirror's
// astigmatism told apart from the stand's.

#include <cmath>
#include <functional>
#include <random>

#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "results/TaviAverage.h"
#include "results/TaviResult.h"
#include "results/TaviResultPictures.h"
#include "results/TaviZernike.h"

namespace {

constexpr int kGrid = 256;
constexpr double kLambda = 550;

TByteMask Pupil(int n = kGrid) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      mask[r][c] = std::hypot(PupilX(c, n), PupilY(r, n)) <= 1 - 1.5 / 128;
  return mask;
}

TDoubleImage MapOf(const std::function<double(double, double)>& nm, const TByteMask& mask) {
  const int n = mask.Width();
  TDoubleImage map(n, n, 0.0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (mask[r][c]) map[r][c] = nm(PupilX(c, n), PupilY(r, n));
  return map;
}

double Deg(double d) { return d * M_PI / 180; }

// An astigmatism pair (nm) of a size in waves and an axis angle.
void Astig(double waves, double axisDeg, double& x, double& y) {
  x = waves * kLambda * std::cos(Deg(2 * axisDeg));
  y = waves * kLambda * std::sin(Deg(2 * axisDeg));
}

// The difference of two axis angles, on the half turn.
double AxisDifference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 180);
  return std::min(d, 180 - d);
}

// A mirror of 0.10 waves of astigmatism at 30 deg with some coma and
// spherical aberration, on a stand of 0.05 waves at 0 deg.
struct TBench {
  double mx, my, sx, sy;
  TBench() {
    Astig(0.10, 30, mx, my);
    Astig(0.05, 0, sx, sy);
  }
  // The mirror in its own frame.
  double Mirror(double x, double y) const {
    return mx * ZernikeValue(5, x, y) + my * ZernikeValue(3, x, y) +
           0.03 * kLambda * ZernikeValue(8, x, y) + 0.02 * kLambda * ZernikeValue(12, x, y);
  }
  // A test with the mirror turned counter-clockwise by angle: the point of
  // the stand's frame at (x, y) sees the mirror's point turned back.
  double Test(double x, double y, double angle) const {
    const double c = std::cos(Deg(angle)), s = std::sin(Deg(angle));
    return Mirror(c * x + s * y, -s * x + c * y) + sx * ZernikeValue(5, x, y) +
           sy * ZernikeValue(3, x, y);
  }
};

// Air of 0.01 waves RMS (modes 3 .. 27, some alignment beside them).
TDoubleVector Air(std::mt19937& rnd) {
  std::normal_distribution<double> g(0, 1);
  TDoubleVector c(28, 0.0);
  double ss = 0;
  for (int j = 3; j < 28; ++j) {
    if (j == 4) continue;
    c[j] = g(rnd);
    ss += c[j] * c[j];
  }
  for (double& v : c) v *= 0.01 * kLambda / std::sqrt(ss);
  c[0] = 40 * g(rnd);
  c[1] = 30 * g(rnd);
  c[2] = 30 * g(rnd);
  c[4] = 80 * g(rnd);
  return c;
}

std::vector<TTaviAverageInput> BenchInputs(int perAngle, unsigned seed) {
  const TBench bench;
  const TByteMask mask = Pupil();
  std::mt19937 rnd(seed);
  std::vector<TTaviAverageInput> inputs;
  for (double angle : {0.0, 45.0, 90.0, 135.0})
    for (int k = 0; k < perAngle; ++k) {
      const TDoubleVector air = Air(rnd);
      auto nm = [&](double x, double y) {
        return bench.Test(x, y, angle) + ZernikeSum(air, x, y, 0);
      };
      inputs.push_back({MapOf(nm, mask), mask, angle, false});
    }
  return inputs;
}

}  // namespace

// The issue's bench: 4 angles x 6 maps with 0.01 waves of air each, and one
// map five times rougher that is left out with its reason.
TEST(Average, TellsTheMirrorsAstigmatismFromTheStands) {
  std::vector<TTaviAverageInput> inputs = BenchInputs(6, 29);
  TTaviAverageInput rough = inputs[7];
  for (double& v : rough.Map.Samples()) v *= 5;
  inputs.push_back(rough);

  const TTaviAverage avg = AverageMaps(inputs, kDefaultRejectK);
  ASSERT_TRUE(avg.Valid) << avg.Error;
  const TTaviAverageFacts& f = avg.Facts;
  ASSERT_EQ(f.Sources.size(), inputs.size());
  for (size_t i = 0; i + 1 < inputs.size(); ++i) EXPECT_EQ(f.Sources[i].LeftOut, "") << i;
  const TTaviAverageSource& out = f.Sources.back();
  EXPECT_EQ(out.LeftOut, "RMS " + FmtNum(out.RmsNm, 1) + " nm is above 2.0 x the median " +
                             FmtNum(f.MedianRmsNm, 1) + " nm");
  EXPECT_GT(out.RmsNm, 2 * f.MedianRmsNm);

  const TTaviAstigFit& fit = f.Astig;
  ASSERT_TRUE(fit.Valid) << fit.Note;
  EXPECT_NEAR(fit.Mirror.Magnitude / kLambda, 0.10, 0.003);
  EXPECT_LT(AxisDifference(fit.Mirror.AngleDeg, 30), 2);
  EXPECT_NEAR(fit.Stand.Magnitude / kLambda, 0.05, 0.003);
  EXPECT_LT(AxisDifference(fit.Stand.AngleDeg, 0), 2);
  EXPECT_EQ(fit.Freedom, 2 * 24 - 4);
  // The errors are those of air of this size: small, and not zero.
  EXPECT_GT(fit.Mirror.MagnitudeSe, 0.01);
  EXPECT_LT(fit.Mirror.MagnitudeSe, 0.003 * kLambda);
  EXPECT_GT(fit.Stand.AngleSe, 0);
  EXPECT_LT(fit.Stand.AngleSe, 2);
  ASSERT_EQ(fit.Groups.size(), 4u);
  for (const TTaviAstigGroup& g : fit.Groups) {
    EXPECT_EQ(g.Count, 6) << g.AngleDeg;
    EXPECT_GT(g.Scatter, 0) << g.AngleDeg;
    EXPECT_LT(g.Scatter, 0.01 * kLambda) << g.AngleDeg;
  }

  // The average carries the mirror's astigmatism alone, the stand's map the stand's.
  TDoubleVector c;
  ASSERT_TRUE(FitMapZernike(avg.Map, avg.Mask, 28, c));
  EXPECT_NEAR(c[5], fit.Mirror.X, 1e-9);
  EXPECT_NEAR(c[3], fit.Mirror.Y, 1e-9);
  EXPECT_NEAR(c[8], 0.03 * kLambda, 0.003 * kLambda);  // the mirror's coma, turned back
  ASSERT_TRUE(FitMapZernike(avg.StandMap, avg.Mask, 28, c));
  EXPECT_NEAR(c[5], fit.Stand.X, 1e-9);
  EXPECT_NEAR(c[3], fit.Stand.Y, 1e-9);
}

// The same inputs by numpy from the maps themselves: each map's ANSI
// Zernike fit of 28 terms on the pupil (its astigmatism pair), then the
// least squares of the two parts, their magnitudes and axes, and the
// standard errors from the residuals.
TEST(Average, TheFitAgreesWithNumpy) {
  std::string out;
  if (RunProgram("/usr/bin/python3", {"-c", "import numpy"}, &out) != 0)
    GTEST_SKIP() << "numpy is missing: " << out;
  TTempDir dir;
  const std::vector<TTaviAverageInput> inputs = BenchInputs(3, 7);
  const TTaviAverage avg = AverageMaps(inputs, kDefaultRejectK);
  ASSERT_TRUE(avg.Valid) << avg.Error;
  std::string maps, angles;
  for (const TTaviAverageInput& in : inputs) {
    maps.append(reinterpret_cast<const char*>(in.Map.Data()), in.Map.Size() * sizeof(double));
    angles += Format("%.17g\n", in.RotationDeg);
  }
  const TTaviAverageInput& first = inputs[0];
  const std::string mask(reinterpret_cast<const char*>(first.Mask.Data()), first.Mask.Size());
  const char* script = R"(
import sys, math, numpy as np
n = int(sys.argv[4])
angles = np.loadtxt(sys.argv[2])
maps = np.fromfile(sys.argv[1], dtype=np.float64).reshape(len(angles), n, n)
mask = np.fromfile(sys.argv[3], dtype=np.uint8).reshape(n, n) != 0
i = np.arange(n, dtype=np.float32)
x = ((i + np.float32(0.5)) / np.float32(n) * np.float32(2) - np.float32(1)).astype(np.float64)
y = (np.float32(1) - (i + np.float32(0.5)) / np.float32(n) * np.float32(2)).astype(np.float64)
X, Y = np.meshgrid(x, y)
rho, th = np.hypot(X, Y)[mask], np.arctan2(Y, X)[mask]
def zernike(nn, m):
    R = sum((-1)**k * math.factorial(nn - k) /
            (math.factorial(k) * math.factorial((nn + abs(m)) // 2 - k) *
             math.factorial((nn - abs(m)) // 2 - k)) * rho**(nn - 2 * k)
            for k in range((nn - abs(m)) // 2 + 1))
    if m == 0: return math.sqrt(nn + 1) * R
    return math.sqrt(2 * (nn + 1)) * R * (np.cos(m * th) if m > 0 else np.sin(-m * th))
modes = [(nn, m) for nn in range(7) for m in range(-nn, nn + 1, 2)]
Z = np.stack([zernike(nn, m) for nn, m in modes], axis=1)
ax, ay = [], []
for k in range(len(angles)):
    c = np.linalg.lstsq(Z, maps[k][mask], rcond=None)[0]
    ax.append(c[modes.index((2, 2))]); ay.append(c[modes.index((2, -2))])
t = np.radians(2 * angles)
A = np.zeros((2 * len(t), 4)); b = np.zeros(2 * len(t))
A[0::2] = np.c_[np.cos(t), -np.sin(t), np.ones_like(t), np.zeros_like(t)]
A[1::2] = np.c_[np.sin(t), np.cos(t), np.zeros_like(t), np.ones_like(t)]
b[0::2] = ax; b[1::2] = ay
p, rss, _, _ = np.linalg.lstsq(A, b, rcond=None)
dof = len(b) - 4
cov = rss[0] / dof * np.linalg.inv(A.T @ A)
out = []
for i in (0, 2):
    u, v = p[i], p[i + 1]
    r = np.hypot(u, v)
    J = np.array([[u / r, v / r], [-v / r**2, u / r**2]])
    C = J @ cov[i:i + 2, i:i + 2] @ J.T
    out += [r, (np.degrees(np.arctan2(v, u)) / 2) % 180, np.sqrt(C[0, 0]), np.degrees(np.sqrt(C[1, 1])) / 2]
out.append(np.sqrt(rss[0] / dof))
out += ax + ay
print(' '.join('%.15g' % v for v in out))
)";
  ASSERT_EQ(RunProgram("/usr/bin/python3",
                       {"-c", script, dir.Write("maps.bin", maps), dir.Write("angles.txt", angles),
                        dir.Write("mask.bin", mask), std::to_string(first.Map.Width())},
                       &out),
            0)
      << out;
  std::vector<double> v;
  for (const std::string& word : SplitText(Trim(out), ' ')) v.push_back(ParseFloatText(word, kNaN));
  const size_t count = inputs.size();
  ASSERT_EQ(v.size(), 9 + 2 * count) << out;
  // Each map's astigmatism, as the program read it.
  for (size_t k = 0; k < count; ++k) {
    EXPECT_NEAR(avg.Facts.Sources[k].AstigX, v[9 + k], 1e-6) << k;
    EXPECT_NEAR(avg.Facts.Sources[k].AstigY, v[9 + count + k], 1e-6) << k;
  }
  const TTaviAstigFit& fit = avg.Facts.Astig;
  const TTaviAstigTerm* terms[] = {&fit.Mirror, &fit.Stand};
  for (int t = 0; t < 2; ++t) {
    EXPECT_NEAR(terms[t]->Magnitude, v[4 * t], 1e-7 * v[4 * t]) << t;
    EXPECT_NEAR(terms[t]->AngleDeg, v[4 * t + 1], 1e-6) << t;
    EXPECT_NEAR(terms[t]->MagnitudeSe, v[4 * t + 2], 1e-5 * v[4 * t + 2]) << t;
    EXPECT_NEAR(terms[t]->AngleSe, v[4 * t + 3], 1e-5 * v[4 * t + 3]) << t;
  }
  EXPECT_NEAR(fit.Residual, v[8], 1e-5 * v[8]);
}

// Maps alike average to each of them (without its alignment terms), and at
// one angle the parts are not told apart.
TEST(Average, OfIdenticalMapsIsEachOfThem) {
  const TByteMask mask = Pupil();
  const TBench bench;
  const TDoubleImage map = MapOf([&](double x, double y) { return bench.Test(x, y, 0); }, mask);
  for (double angle : {0.0, 90.0}) {
    const TTaviAverage avg = AverageMaps(
        {{map, mask, angle, false}, {map, mask, angle, false}, {map, mask, angle, false}}, 2);
    ASSERT_TRUE(avg.Valid) << avg.Error;
    TDoubleImage expected, expectedMask;
    TByteMask turnedMask;
    TurnMapBack(AlignedMap(map, mask), mask, angle, kGrid, expected, turnedMask);
    EXPECT_EQ(avg.Mask, turnedMask) << angle;
    double worst = 0;
    for (size_t p = 0; p < map.Size(); ++p)
      worst = std::max(worst, std::fabs(avg.Map.Data()[p] - expected.Data()[p]));
    EXPECT_LT(worst, 1e-9) << angle;
    EXPECT_FALSE(avg.Facts.Astig.Valid);
    EXPECT_EQ(avg.Facts.Astig.Note.rfind("the stand's astigmatism needs tests at two angles", 0),
              0u);
    EXPECT_TRUE(avg.StandMap.Empty());
  }
  // At 0 the average is each map itself; a turn by 90 moves every point
  // onto a point of the grid, so nothing is interpolated.
  const TTaviAverage atZero = AverageMaps({{map, mask, 0, false}, {map, mask, 0, false}}, 2);
  const TDoubleImage aligned = AlignedMap(map, mask);
  for (size_t p = 0; p < map.Size(); ++p)
    ASSERT_NEAR(atZero.Map.Data()[p], aligned.Data()[p], 1e-9);
  EXPECT_EQ(atZero.Mask, mask);
}

// The sign of the turn: a bump at (0.5, 0) of the mirror shows at (0, 0.5)
// (above the centre) in a test with the mirror turned by +90 deg, and at
// 0.5 (cos 30, sin 30) turned by +30; turned back it is at (0.5, 0) again.
TEST(Average, TurnsTheMapsBackOntoTheMirror) {
  const TByteMask mask = Pupil();
  auto bump = [](double bx, double by) {
    return [=](double x, double y) {
      return 100 * std::exp(-(std::pow(x - bx, 2) + std::pow(y - by, 2)) / 0.005);
    };
  };
  for (double angle : {90.0, 30.0, -45.0}) {
    const TDoubleImage test =
        MapOf(bump(0.5 * std::cos(Deg(angle)), 0.5 * std::sin(Deg(angle))), mask);
    TDoubleImage back;
    TByteMask backMask;
    TurnMapBack(test, mask, angle, kGrid, back, backMask);
    int best = 0;
    for (size_t p = 0; p < back.Size(); ++p)
      if (back.Data()[p] > back.Data()[best]) best = static_cast<int>(p);
    EXPECT_NEAR(PupilX(best % kGrid, kGrid), 0.5, 1.0 / kGrid) << angle;
    EXPECT_NEAR(PupilY(best / kGrid, kGrid), 0.0, 1.0 / kGrid) << angle;
  }
  // The astigmatism of the mirror's frame turns by twice the angle.
  double x, y;
  TurnAstig(1, 0, 45, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
}

TEST(Average, RefusesWhatCannotBeAveraged) {
  const TByteMask mask = Pupil(64);
  const TDoubleImage map = MapOf([](double x, double) { return x; }, mask);
  const struct {
    std::vector<TTaviAverageInput> inputs;
    double k;
    std::string error;
  } cases[] = {
      {{{map, mask, 0, false}}, 2, "an average needs two maps or more"},
      {{{map, mask, 0, false}, {map, mask, 0, false}},
       0.5,
       "k must be 1 .. 100 (maps above k x the median RMS are left out)"},
      {{{map, mask, 0, false}, {TDoubleImage(), TByteMask(), 0, false}},
       2,
       "1 map(s) left to average - two are needed"},
  };
  for (const auto& c : cases) {
    const TTaviAverage avg = AverageMaps(c.inputs, c.k);
    EXPECT_FALSE(avg.Valid);
    EXPECT_EQ(avg.Error, c.error);
  }
}

// The polar plot of an average: each test at its astigmatism in its
// angle's colour, the circle about the stand's with the mirror's as its
// radius, and a hollow point where the fit puts each angle's tests.
TEST(Average, PolarPlotShowsTheTestsAndTheFit) {
  const TTaviAverage avg = AverageMaps(BenchInputs(2, 11), kDefaultRejectK);
  ASSERT_TRUE(avg.Valid) << avg.Error;
  const TTaviAstigFit& fit = avg.Facts.Astig;
  ASSERT_TRUE(fit.Valid) << fit.Note;
  const TPolarPlot plot = AstigPolarPlot(avg.Facts);
  ASSERT_EQ(plot.Points.size(), 8u + 4u);
  ASSERT_EQ(plot.Legend.size(), 4u);
  for (size_t i = 0; i < 8; ++i) {
    const TTaviAverageSource& s = avg.Facts.Sources[i];
    EXPECT_EQ(plot.Points[i].X, s.AstigX);
    EXPECT_EQ(plot.Points[i].Y, s.AstigY);
    EXPECT_FALSE(plot.Points[i].Hollow);
    EXPECT_EQ(plot.Points[i].Colour, plot.Legend[i / 2].second) << i;
    EXPECT_EQ(plot.Legend[i / 2].first, "turned " + DegreesText(s.RotationDeg) + "\u00b0");
  }
  EXPECT_TRUE(plot.Circle);
  EXPECT_EQ(plot.CentreX, fit.Stand.X);
  EXPECT_EQ(plot.CentreY, fit.Stand.Y);
  EXPECT_NEAR(std::hypot(plot.RadiusToX - plot.CentreX, plot.RadiusToY - plot.CentreY),
              fit.Mirror.Magnitude, 1e-9);
  // The fitted points lie on the circle, each near the mean of its tests.
  for (size_t g = 0; g < 4; ++g) {
    const TPolarPoint& p = plot.Points[8 + g];
    EXPECT_TRUE(p.Hollow);
    EXPECT_NEAR(std::hypot(p.X - fit.Stand.X, p.Y - fit.Stand.Y), fit.Mirror.Magnitude, 1e-9);
    EXPECT_NEAR(p.X, fit.Groups[g].Mean.X, 0.003 * kLambda) << g;
    EXPECT_NEAR(p.Y, fit.Groups[g].Mean.Y, 0.003 * kLambda) << g;
  }
  // At one angle there is no circle, and the plot says why.
  const TTaviAverage one =
      AverageMaps({BenchInputs(1, 5)[0], BenchInputs(1, 6)[0]}, kDefaultRejectK);
  ASSERT_TRUE(one.Valid) << one.Error;
  const TPolarPlot single = AstigPolarPlot(one.Facts);
  EXPECT_FALSE(single.Circle);
  EXPECT_EQ(single.Points.size(), 2u);
  EXPECT_EQ(single.Note, "stand and mirror not told apart: one angle");
}
