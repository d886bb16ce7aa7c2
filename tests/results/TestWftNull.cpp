// The conic null of DFTFringe's raw maps: its term against the exact sag of
// a conic at its centre of curvature, which maps are raw, the null taken out
// in the file's own pupil, and a map that was nulled before left alone.

#include <cmath>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "results/TaviDftFringe.h"
#include "results/TaviResult.h"
#include "results/TaviWftKey.h"
#include "results/TaviWftMap.h"
#include "results/TaviWftNull.h"

namespace {

constexpr double kD = 203, kRoc = 1438, kLambda = 550;

// Wyant's astigmatism at 0 degrees, peak 1 on the rim, plus a tilt and a
// defocus as a real test leaves them.
double Misaligned(double x, double y, double astigmatism) {
  return astigmatism * (x * x - y * y) + 0.3 * x - 0.2 * y + 0.7 * (2 * (x * x + y * y) - 1);
}

TTaviWftData ReadText(const std::string& text, double conic, int grid = 128) {
  TTaviWftData d;
  std::string error;
  EXPECT_TRUE(ReadWftMapText(text, grid, 0, d, error, kWftDefaultWavelengthNm, conic)) << error;
  return d;
}

TTaviResult FiguresOf(const std::string& text, double conic) {
  TTaviResult r;
  std::string error;
  EXPECT_TRUE(ReadWftMapText(text, kResultGrid, kResultZernikeOrder, r.Wft, error,
                             kWftDefaultWavelengthNm, conic))
      << error;
  ComputeMapFigures(r);
  return r;
}

std::string Without(std::string text, const std::string& line) {
  const size_t at = text.find(line);
  if (at != std::string::npos) text.erase(at, line.size());
  return text;
}

}  // namespace

// The path difference of a conic against its sphere has no r^2 term; its
// r^4 term, found from the exact sag by Richardson's extrapolation of
// path / rho^4 towards rho = 0, is 6 times the null's Z8.
TEST(ConicNull, IsTheFourthOrderTermOfTheSagAtTheCentreOfCurvature) {
  const struct {
    double conic, d, roc;
  } mirrors[] = {{-1, 203, 1438},  {-0.5, 203, 1438}, {-2.5, 300, 1800},
                 {0.6, 150, 2400}, {-1, 400, 3200},   {0, 203, 1438}};
  for (const auto& m : mirrors) {
    auto f = [&](double rho) {
      return ConicCocPathNm(m.conic, m.d, m.roc, rho) / std::pow(rho, 4);
    };
    const double b4 = (4 * f(0.25) - f(0.5)) / 3;
    EXPECT_NEAR(6 * ConicNullZ8Nm(m.conic, m.d, m.roc), b4, 2e-4 * std::fabs(b4) + 1e-6)
        << m.conic << " " << m.d << " " << m.roc;
  }
  // D^4 / (384 R^3 lambda) for the 203 mm f/3.5 paraboloid at 550 nm.
  EXPECT_NEAR(ConicNullZ8Nm(-1, kD, kRoc) / kLambda, 2.704, 0.0005);
  EXPECT_EQ(ConicNullZ8Nm(-1, 0, kRoc), 0);
  EXPECT_EQ(ConicNullZ8Nm(-1, kD, 0), 0);
  EXPECT_EQ(ConicNullZ8Nm(kNaN, kD, kRoc), 0);
}

// Which maps are raw, and what the reader does with each for a paraboloid.
TEST(ConicNull, OnlyARawDftFringeTextIsNulled) {
  auto astigmatic = [](double x, double y) { return Misaligned(x, y, 0.05); };
  const std::string raw = RawMirrorWftText(128, -1, kD, kRoc, kLambda, astigmatic);
  const double z8 = ConicNullZ8Nm(-1, kD, kRoc) / kLambda;
  // The map nulled before it was saved: its spherical term is near zero.
  const std::string nulled = RawMirrorWftText(128, -1, kD, kRoc, kLambda, [&](double x, double y) {
    return astigmatic(x, y) - ConicCocPathNm(-1, kD, kRoc, std::hypot(x, y)) / kLambda;
  });
  const struct {
    const char* what;
    std::string text;
    double conic;
    TTaviNullState state;
  } cases[] = {
      {"raw", raw, -1, lnsNulled},
      {"raw, no conic given", raw, kNaN, lnsRaw},
      {"do not use null", raw + "Do not use null\n", -1, lnsDoNotUse},
      {"internal variant", EncodeInternalWft(raw), -1, lnsNone},
      {"no DIAM", Without(raw, "DIAM 203\n"), -1, lnsNone},
      {"no ROC", Without(raw, "ROC 1438\n"), -1, lnsNone},
      {"nulled before", nulled, -1, lnsLooksNulled},
  };
  const TTaviWftData asStored = ReadText(raw, kNaN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TTaviWftData d = ReadText(c.text, c.conic);
    EXPECT_EQ(d.Null.State, c.state);
    if (c.state == lnsNulled) {
      EXPECT_EQ(d.Null.Conic, -1);
      EXPECT_EQ(d.Null.DiameterMm, kD);
      EXPECT_EQ(d.Null.RocMm, kRoc);
      EXPECT_EQ(d.Null.WavelengthNm, kLambda);
      EXPECT_NEAR(d.Null.Z8Waves, 2.704, 0.0005);
      EXPECT_NEAR(d.Null.FittedZ8Waves, z8, 0.002);  // the samples carry it
    } else if (c.state == lnsLooksNulled) {
      EXPECT_NEAR(d.Null.Z8Waves, z8, 1e-12);
      EXPECT_NEAR(d.Null.FittedZ8Waves, 0, 0.002);
    }
    if (c.state != lnsNulled && c.state != lnsLooksNulled) {
      EXPECT_EQ(d.Map, asStored.Map) << "not nulled";
    }
  }
  EXPECT_NE(ReadText(raw, -1).Map, asStored.Map);
}

// The null's size and conic come from the file and the caller: a sphere
// needs none, a slow mirror's small null is taken out even from data that is
// near zero, since its own error may be as large.
TEST(ConicNull, FollowsTheConicAndKeepsSmallNulls) {
  const std::string sphere = RawMirrorWftText(
      96, 0, kD, kRoc, kLambda, [](double x, double y) { return Misaligned(x, y, 0.05); });
  const TTaviWftData asSphere = ReadText(sphere, 0);
  EXPECT_EQ(asSphere.Null.State, lnsNulled);
  EXPECT_EQ(asSphere.Null.Z8Waves, 0);

  // A 150 mm f/8 paraboloid whose map is near zero: its null of 0.03 waves is taken out.
  const std::string slow =
      RawMirrorWftText(96, 0, 150, 2400, kLambda, [](double x, double y) { return 0.01 * x * y; });
  const TTaviWftData d = ReadText(slow, -1);
  EXPECT_NEAR(d.Null.Z8Waves, ConicNullZ8Nm(-1, 150, 2400) / kLambda, 1e-12);
  EXPECT_LT(d.Null.Z8Waves, 0.25);
  EXPECT_EQ(d.Null.State, lnsNulled);

  // An ellipsoid's null is the paraboloid's times -K.
  const std::string ellipsoid = RawMirrorWftText(
      96, -0.5, kD, kRoc, kLambda, [](double x, double y) { return Misaligned(x, y, 0.05); });
  EXPECT_NEAR(ReadText(ellipsoid, -0.5).Null.Z8Waves, 0.5 * 2.7040, 0.0005);
}

// The paraboloid of the DFTFringe user: 640 x 640 samples, 203 mm, ROC
// 1438 mm, 0.05 waves of astigmatism with tilt and defocus. numpy, from the
// same surface on the reader's grid (rho = 1 - 1.5 / 319.5 of the resampled
// pupil, which is 320 samples wide), gives 11.144 nm RMS with the null and
// 656.54 nm without; the astigmatism over the whole disc is 0.05 / sqrt(6)
// waves = 11.23 nm.
TEST(ConicNull, GradesAParaboloidAsDftFringeDoes) {
  const std::string raw = RawMirrorWftText(
      640, -1, kD, kRoc, kLambda, [](double x, double y) { return Misaligned(x, y, 0.05); });
  const TTaviResult nulled = FiguresOf(raw, -1);
  EXPECT_EQ(nulled.Wft.Null.State, lnsNulled);
  EXPECT_NEAR(nulled.MapRms, 11.2, 0.112);
  EXPECT_NEAR(nulled.MapRms, 11.144, 0.03);
  EXPECT_NEAR(nulled.Optics.Strehl, 0.984, 0.002);
  EXPECT_TRUE(nulled.Removed.ConicNull);
  EXPECT_EQ(MapRemovalText(nulled.Removed), "piston, tilt, defocus and the conic null removed");
  // As DFTFringe shows it: 0.0203 waves and Maréchal's 0.984; numpy's PV over
  // the file's whole pupil is 0.0994 waves; the astigmatism's Fringe term is
  // its 0.05 waves (on the reader's pupil, 320 / 319.5 samples wide, 0.0502).
  const TTaviDftFringeFigures f = DftFringeFigures(nulled);
  EXPECT_FALSE(f.OwnWavelength);
  EXPECT_NEAR(f.At550.Rms, 11.144 / 550, 0.0001);
  EXPECT_NEAR(f.At550.Strehl, 0.984, 0.002);
  EXPECT_NEAR(f.At550.PvRim, 0.0994, 0.0005);
  EXPECT_NEAR(f.Fringe[4], 0.0502, 0.0005);
  EXPECT_NEAR(f.Fringe[8], 0, 0.001);

  // With "Do not use null" the map is graded as stored, as before.
  const TTaviResult asStored = FiguresOf(raw + "Do not use null\n", -1);
  EXPECT_EQ(asStored.Wft.Null.State, lnsDoNotUse);
  EXPECT_NEAR(asStored.MapRms, 656.54, 0.7);
  EXPECT_LT(asStored.Optics.Strehl, 0.05);
  EXPECT_FALSE(asStored.Removed.ConicNull);
  EXPECT_EQ(MapRemovalText(asStored.Removed), "piston, tilt and defocus removed");

  // A perfect paraboloid nulls to nothing: the null is computed on the
  // file's own pupil (rho = 1 at 319.5 samples), not on the reader's grid
  // (half a sample wider, which would leave about 4 nm).
  const TTaviResult perfect =
      FiguresOf(RawMirrorWftText(640, -1, kD, kRoc, kLambda,
                                 [](double x, double y) { return Misaligned(x, y, 0); }),
                -1);
  EXPECT_LT(perfect.MapRms, 0.5);
  EXPECT_GT(perfect.Optics.Strehl, 0.9999);
}

TEST(ConicNull, SaysWhatWasDone) {
  TTaviWftNull n;
  n.DiameterMm = kD;
  n.RocMm = kRoc;
  n.WavelengthNm = kLambda;
  n.Conic = -1;
  n.Z8Waves = 2.70404;
  n.FittedZ8Waves = -0.0047;
  const struct {
    TTaviNullState state;
    const char* text;
  } cases[] = {
      {lnsNone, ""},
      {lnsDoNotUse, "none (the file says \"Do not use null\")"},
      {lnsRaw, "not removed (raw map, D 203.0 mm, ROC 1438.0 mm, no target conic given)"},
      {lnsNulled,
       "removed for conic -1.000, D 203.0 mm, ROC 1438.0 mm: Z8 2.704 waves = 1487.2 nm at 550.0 "
       "nm"},
      {lnsLooksNulled,
       "not removed - the map looks nulled already (its Z8 -0.005 waves, the null of conic -1.000 "
       "would be 2.704 waves)"},
  };
  for (const auto& c : cases) {
    n.State = c.state;
    EXPECT_EQ(NullText(n), c.text);
  }
  // A sphere needs no null: none is said to be removed, and no "-0.000".
  n.State = lnsNulled;
  n.Conic = 0;
  n.Z8Waves = ConicNullZ8Nm(0, kD, kRoc) / kLambda;
  EXPECT_FALSE(std::signbit(n.Z8Waves));
  EXPECT_EQ(NullText(n), "none needed for conic 0.000 (a sphere), D 203.0 mm, ROC 1438.0 mm");
  TTaviWftData sphere;
  sphere.Null = n;
  TTaviMapRemoval removed;
  (void)AlignedMap(sphere, &removed);
  EXPECT_FALSE(removed.ConicNull);
}

// A - B is raw only when A alone holds its null; otherwise it is taken as
// it is, with the record of the map that lost its null.
TEST(ConicNull, OfADifference) {
  auto null = [](TTaviNullState state, double z8) {
    TTaviWftNull n;
    n.State = state;
    n.Z8Waves = z8;
    return n;
  };
  const TTaviWftNull raw = null(lnsRaw, 0), nulled = null(lnsNulled, 2.7),
                     looks = null(lnsLooksNulled, 1.5), none = null(lnsNone, 0),
                     stored = null(lnsDoNotUse, 0);
  const struct {
    TTaviWftNull a, b, difference;
  } cases[] = {
      {raw, none, raw},       {raw, nulled, raw},     {raw, raw, stored},  {none, raw, stored},
      {nulled, none, nulled}, {none, nulled, nulled}, {looks, raw, looks}, {stored, looks, looks},
      {none, none, none},     {stored, none, stored},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DifferenceNull(c.a, c.b), c.difference)
        << NullStateName(c.a.State) << " - " << NullStateName(c.b.State);
}
