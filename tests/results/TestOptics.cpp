#include <cmath>

#include "TaviTestSupport.h"
#include "results/TaviOptics.h"
#include "results/TaviZernike.h"

namespace {

// The pupil as the reader masks a map of n points (the outer 1.5 samples off).
TByteMask ReaderMask(int n) {
  TByteMask mask(n, n, 0);
  double limit = 1 - 1.5 / (n / 2.0 - 0.5);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double x = PupilX(c, n), y = PupilY(r, n);
      mask[r][c] = std::sqrt(x * x + y * y) <= limit;
    }
  return mask;
}

TDoubleImage ModeMap(const TByteMask& mask, const TDoubleVector& c) {
  return ZernikeMap(c, mask.Width(), mask, 0);
}

// Diameter in samples of the pupil that the 128 x 128 PSF grid takes from
// the map (the area of its set points as a disc).
double SampledPupilDiameter(const TByteMask& mask) {
  int n = mask.Width(), count = 0;
  for (int i = 0; i < kPsfPupil; ++i)
    for (int j = 0; j < kPsfPupil; ++j) {
      int r = std::min(n - 1, static_cast<int>(static_cast<float>(n) * (i + 0.5f) / kPsfPupil));
      int c = std::min(n - 1, static_cast<int>(static_cast<float>(n) * (j + 0.5f) / kPsfPupil));
      count += mask[r][c];
    }
  return 2 * std::sqrt(count / M_PI);
}

double CircularMtf(double nu) {
  if (nu >= 1) return 0;
  return 2 / M_PI * (std::acos(nu) - nu * std::sqrt(1 - nu * nu));
}

}  // namespace

TEST(Optics, PerfectMapIsDiffractionLimited) {
  TByteMask mask = ReaderMask(256);
  TDoubleImage flat(256, 256, 0.0);
  TOpticsResult o = ComputeOpticsResult(flat, mask, 550);
  ASSERT_TRUE(o.Valid);
  EXPECT_DOUBLE_EQ(o.Strehl, 1);
  EXPECT_EQ(o.Psf, o.PerfectPsf);
  EXPECT_EQ(o.Mtf, o.PerfectMtf);
  ASSERT_EQ(o.Psf.Width(), 96);
  ASSERT_EQ(o.Psf.Height(), 96);
  EXPECT_DOUBLE_EQ(o.Psf[48][48], 1);  // the peak at the centre (256, 256)
  EXPECT_EQ(o.AiryRadius, 4.88);

  ASSERT_EQ(o.Mtf.size(), 129u);
  ASSERT_EQ(o.MtfFreq.size(), 129u);
  double d = SampledPupilDiameter(mask);
  double worst = 0;
  for (int k = 0; k < 129; ++k) {
    EXPECT_DOUBLE_EQ(o.MtfFreq[k], k / 128.0);
    worst = std::max(worst, std::fabs(o.Mtf[k] - CircularMtf(k / d)));
  }
  EXPECT_LT(worst, 0.01);
  EXPECT_DOUBLE_EQ(o.Mtf[0], 1);
  EXPECT_EQ(o.Mtf[128], 0);

  // The first dark ring lies at 1.22 wavelengths over the sampled diameter.
  double ring = 1.22 * kPsfGrid / d;
  EXPECT_LT(o.Psf[48][48 + static_cast<int>(std::round(ring))], 0.01);
  EXPECT_LT(o.Psf[48 - static_cast<int>(std::round(ring))][48], 0.01);
  EXPECT_GT(o.Psf[48][48 + static_cast<int>(std::round(ring * 1.35))], 0.004);  // first bright ring
}

// For small aberrations the Strehl ratio of the PSF follows the Marechal
// approximation exp(-(2 pi sigma / lambda)^2).
TEST(Optics, StrehlFollowsTheMarechalApproximation) {
  const double lambda = 550;
  TByteMask mask = ReaderMask(256);
  struct Case {
    int mode;
    double rmsWaves;
  } cases[] = {{4, 1.0 / 14},  {5, 1.0 / 20}, {7, 1.0 / 14}, {12, 1.0 / 14},
               {12, 1.0 / 30}, {9, 1.0 / 16}, {3, 0.02}};
  for (const Case& c : cases) {
    TDoubleVector k(c.mode + 1, 0.0);
    k[c.mode] = c.rmsWaves * lambda;
    TDoubleImage map = ModeMap(mask, k);
    double pv, rms;
    MapStats(map, mask, pv, rms);
    TOpticsResult o = ComputeOpticsResult(map, mask, lambda);
    ASSERT_TRUE(o.Valid);
    double marechal = std::exp(-std::pow(2 * M_PI * rms / lambda, 2));
    EXPECT_NEAR(o.Strehl, marechal, 0.02) << "mode " << c.mode << " rms " << rms;
    EXPECT_LT(o.Strehl, 1);
    // An aberration lowers the MTF below the perfect one, never above it.
    for (int f = 8; f < 120; f += 8) EXPECT_LE(o.Mtf[f], o.PerfectMtf[f] + 1e-9) << f;
  }
  // Mixed aberrations of lambda / 14 RMS in all.
  TDoubleVector k(13, 0.0);
  k[4] = 20;
  k[5] = -18;
  k[8] = 15;
  k[12] = 19;
  TDoubleImage map = ModeMap(mask, k);
  double pv, rms;
  MapStats(map, mask, pv, rms);
  EXPECT_GT(rms, lambda / 18);
  EXPECT_NEAR(ComputeOpticsResult(map, mask, lambda).Strehl,
              std::exp(-std::pow(2 * M_PI * rms / lambda, 2)), 0.02);
}

TEST(Optics, LeavesTheResultInvalidForUnusableInput) {
  TDoubleImage small(6, 6, 0.0);
  EXPECT_FALSE(ComputeOpticsResult(small, TByteMask(6, 6, 1), 550).Valid);
  TDoubleImage map(64, 64, 0.0);
  TByteMask mask = ReaderMask(64);
  EXPECT_TRUE(ComputeOpticsResult(map, mask, 550).Valid);
  EXPECT_FALSE(ComputeOpticsResult(map, ReaderMask(32), 550).Valid);
  EXPECT_FALSE(ComputeOpticsResult(map, mask, 0).Valid);
  EXPECT_FALSE(ComputeOpticsResult(map, mask, -550).Valid);
  EXPECT_FALSE(ComputeOpticsResult(map, mask, kNaN).Valid);
  EXPECT_FALSE(ComputeOpticsResult(map, TByteMask(64, 64, 0), 550).Valid);  // no pupil
  TOpticsResult none = ComputeOpticsResult(small, TByteMask(6, 6, 1), 550);
  EXPECT_TRUE(std::isnan(none.Strehl));
  EXPECT_TRUE(none.Mtf.empty());
}

TEST(Optics, MtfOfAnIntensityIsNormalisedAtZero) {
  // A single bright point has a flat OTF: the MTF is 1 up to the cut-off.
  TDoubleImage point(kPsfGrid, kPsfGrid, 0.0);
  point[256][256] = 3;
  TDoubleVector mtf = ComputeMtf(point);
  ASSERT_EQ(mtf.size(), 129u);
  for (int k = 0; k < 128; ++k) EXPECT_NEAR(mtf[k], 1, 1e-12) << k;
  EXPECT_EQ(mtf[128], 0);
  // A blank intensity and one of another size give zeros.
  for (double v : ComputeMtf(TDoubleImage(kPsfGrid, kPsfGrid, 0.0))) EXPECT_EQ(v, 0);
  for (double v : ComputeMtf(TDoubleImage(64, 64, 1.0))) EXPECT_EQ(v, 0);
}

// The perfect aperture's part comes from the cache bit for bit as computed,
// for each mask, and the measured part is the map's own.
TEST(Optics, CacheGivesThePerfectPartOfEachMask) {
  TTaviOpticsCache cache;
  for (int n : {256, 200}) {
    const TByteMask mask = ReaderMask(n);
    for (double defocus : {0.0, 40.0}) {
      TDoubleVector c(5, 0.0);
      c[4] = defocus;
      const TDoubleImage map = ModeMap(mask, c);
      const TOpticsResult plain = ComputeOpticsResult(map, mask, 550);
      const TOpticsResult cached = ComputeOpticsResult(map, mask, 550, &cache);
      ASSERT_TRUE(cached.Valid);
      EXPECT_EQ(cached.Strehl, plain.Strehl) << n << " " << defocus;
      EXPECT_EQ(cached.Psf, plain.Psf);
      EXPECT_EQ(cached.PerfectPsf, plain.PerfectPsf);
      EXPECT_EQ(cached.Mtf, plain.Mtf);
      EXPECT_EQ(cached.PerfectMtf, plain.PerfectMtf);
    }
  }
  EXPECT_EQ(cache.Masks(), 2u);
}
