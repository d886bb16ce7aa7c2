// A map's figures in DFTFringe's convention: against DFTFringe's own log of
// the real map of the fixtures, the Fringe order of the Zernike terms, and
// the line that says them.

#include <cmath>
#include <set>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "results/TaviDftFringe.h"
#include "results/TaviZernike.h"

namespace {

TTaviResult FixtureResult(const std::string& path, int grid) {
  TTaviResult r;
  std::string error;
  EXPECT_TRUE(ReadWftMap(path, grid, kResultZernikeOrder, r.Wft, error, kWftDefaultWavelengthNm,
                         kDefaultNullConic))
      << error;
  ComputeMapFigures(r);
  return r;
}

}  // namespace

// DFTFringe's log of this map: RMS 0.05827 waves, PV 0.3597 waves, Strehl
// 0.8746 at 518 nm. numpy over the file's 320624 pupil samples, piston, tilt
// and defocus removed, gives the PV 0.35976 waves. The map was nulled before
// it was saved (its Z8 is near zero), so it is not nulled again.
TEST(DftFringeFigures, AgreeWithDftFringeOnItsOwnMap) {
  TAVI_FIXTURE(path, "wft/dftfringe-headless_result_final.wft");
  for (int grid : {0, kResultGrid}) {
    SCOPED_TRACE(grid);
    const TTaviResult r = FixtureResult(path, grid);
    EXPECT_EQ(r.Wft.Null.State, lnsLooksNulled);
    EXPECT_FALSE(r.Removed.ConicNull);
    EXPECT_NEAR(r.Wft.Null.Z8Waves, ConicNullZ8Nm(-1, 203, 1438) / 518, 1e-9);
    const TTaviDftFringeFigures f = DftFringeFigures(r);
    ASSERT_TRUE(f.Valid);
    EXPECT_TRUE(f.OwnWavelength);
    EXPECT_EQ(f.AtMap.WavelengthNm, 518);
    EXPECT_NEAR(f.AtMap.Rms, 0.0583, 0.0001);
    EXPECT_NEAR(f.AtMap.PvRim, 0.360, 0.002);
    EXPECT_NEAR(f.AtMap.PvRim, 0.35976, 0.0002);
    EXPECT_NEAR(f.AtMap.Pv, 0.3434, 0.002);  // without the rim, as this program's PV
    EXPECT_NEAR(f.AtMap.Strehl, 0.875, 0.001);
    // At DFTFringe's output wavelength the same surface is fewer waves.
    EXPECT_EQ(f.At550.WavelengthNm, 550);
    EXPECT_NEAR(f.At550.Rms, f.AtMap.Rms * 518 / 550, 1e-12);
    EXPECT_NEAR(f.At550.Strehl, std::exp(-std::pow(2 * M_PI * f.At550.Rms, 2)), 1e-12);
  }
}

// Every Fringe term Z0 .. Z36 comes from exactly one ANSI mode, in
// Wyant's order: the groups (n + |m|) / 2, |m| falling, cosine before sine.
TEST(DftFringeFigures, FringeOrderAndNormalisation) {
  std::set<int> seen;
  for (int j = 0; j < kZernikeModeCount; ++j) {
    const int f = FringeIndex(j);
    if (f < 0) continue;
    EXPECT_TRUE(seen.insert(f).second) << f;
  }
  EXPECT_EQ(seen.size(), 37u);
  EXPECT_EQ(*seen.rbegin(), 36);
  auto ansi = [](int n, int m) { return (n * (n + 2) + m) / 2; };
  const struct {
    int n, m, fringe;
  } table[] = {{0, 0, 0},   {1, 1, 1},  {1, -1, 2}, {2, 0, 3},  {2, 2, 4},   {2, -2, 5},
               {3, 1, 6},   {3, -1, 7}, {4, 0, 8},  {3, 3, 9},  {3, -3, 10}, {4, 2, 11},
               {5, 1, 13},  {6, 0, 15}, {4, 4, 16}, {8, 0, 24}, {5, 5, 25},  {10, 0, 35},
               {12, 0, 36}, {6, 6, -1}, {7, 7, -1}, {14, 0, -1}};
  for (const auto& t : table) EXPECT_EQ(FringeIndex(ansi(t.n, t.m)), t.fringe) << t.n << t.m;

  // A map of Wyant's astigmatism and spherical term, peaks 0.05 and -0.1
  // waves, fitted in ANSI terms, comes back peak-normalised.
  const TByteMask disc = [] {
    TByteMask m(128, 128, 0);
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) m[r][c] = std::hypot(PupilX(c, 128), PupilY(r, 128)) <= 1;
    return m;
  }();
  TDoubleImage map(128, 128, 0.0);
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c) {
      const double x = PupilX(c, 128), y = PupilY(r, 128), r2 = x * x + y * y;
      if (disc[r][c]) map[r][c] = 600 * (0.05 * (x * x - y * y) - 0.1 * (6 * r2 * r2 - 6 * r2 + 1));
    }
  TDoubleVector c;
  ASSERT_TRUE(FitMapZernike(map, disc, 28, c));
  EXPECT_NEAR(FringeWaves(c[ansi(2, 2)], ansi(2, 2), 600), 0.05, 1e-6);
  EXPECT_NEAR(FringeWaves(c[ansi(4, 0)], ansi(4, 0), 600), -0.1, 1e-6);
}

TEST(DftFringeFigures, OneLineSaysThemAll) {
  TTaviWftData wft;
  wft.GridSize = 8;
  wft.PvWithRim = 59.4;
  wft.Coefficients = {1, 2, 3, 4, 5};
  TTaviMapRemoval removed;
  removed.ConicNull = true;
  const TTaviDftFringeFigures at550 = DftFringeFigures(wft, 11.2, 55.0, 550, removed);
  EXPECT_FALSE(at550.OwnWavelength);
  EXPECT_EQ(DftFringeLine(at550),
            "as DFTFringe shows it: RMS 0.0204 waves, PV 0.100 waves (0.108 with the rim), Strehl "
            "(Maréchal) 0.984 at 550 nm; piston, tilt, defocus and the conic null removed");
  ASSERT_EQ(at550.Fringe.size(), 37u);
  // ANSI 1 (tilt Y) is Fringe 2, ANSI 3 (astigmatism 45 deg) Fringe 5, ANSI 4 (defocus) Fringe 3.
  EXPECT_NEAR(at550.Fringe[2], 2 * 2.0 / 550, 1e-12);
  EXPECT_NEAR(at550.Fringe[5], 4 * std::sqrt(6.0) / 550, 1e-12);
  EXPECT_NEAR(at550.Fringe[3], 5 * std::sqrt(3.0) / 550, 1e-12);
  EXPECT_TRUE(std::isnan(at550.Fringe[8]));  // beyond the fit

  const TTaviDftFringeFigures at633 = DftFringeFigures(wft, 11.2, 55.0, 632.8, TTaviMapRemoval());
  EXPECT_TRUE(at633.OwnWavelength);
  EXPECT_EQ(DftFringeLine(at633),
            "as DFTFringe shows it: RMS 0.0204 waves, PV 0.100 waves (0.108 with the rim), Strehl "
            "(Maréchal) 0.984 at 550 nm; at 632.8 nm RMS 0.0177, PV 0.087 (0.094), Strehl 0.988; "
            "piston, tilt and defocus removed");
  EXPECT_EQ(DftFringeFactLines(at633),
            (std::vector<std::string>{
                "As DFTFringe shows it:", "  at 550 nm: RMS 0.0204 waves",
                "    PV 0.100 waves, 0.108 with the rim", "    Strehl (Maréchal) 0.984",
                "  at 632.8 nm: RMS 0.0177 waves", "    PV 0.087 waves, 0.094 with the rim",
                "    Strehl (Maréchal) 0.988", "  piston, tilt and defocus removed"}));

  // Without a map of its own (a result made by hand) the rim is unknown;
  // without figures there is nothing to say.
  EXPECT_NE(DftFringeLine(DftFringeFigures(TTaviWftData(), 11.2, 55.0, 550, removed))
                .find("(- with the rim)"),
            std::string::npos);
  EXPECT_EQ(DftFringeLine(DftFringeFigures(wft, kNaN, kNaN, 550, removed)),
            "as DFTFringe shows it: -");
}
