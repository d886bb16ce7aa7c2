// The star detector: background and noise, the candidate rules, and the
// accuracy of the measurement on star fields with known truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "TaviSynthFrames.h"
#include "analysis/TaviMedian.h"
#include "analysis/TaviStars.h"

namespace {

// The measured star nearest to (x, y); nullptr when none lies within 2 px.
const TTaviStarMeasure* Nearest(const TTaviStarMeasures& stars, double x, double y) {
  const TTaviStarMeasure* best = nullptr;
  // Serves as both the 2 px limit and the smallest distance so far. The comparison is strict, so a
  // star exactly 2 px away is no match and, of two equally near, the earlier in the list wins. The
  // result points into the caller's list.
  double bestD = 2;
  for (const auto& s : stars) {
    double d = std::hypot(s.X - x, s.Y - y);
    if (d < bestD) {
      bestD = d;
      best = &s;
    }
  }
  return best;
}

// With no match the maxima stay 0 and would pass any upper limit, so Matched has to be checked
// along with them.
struct TAccuracy {
  int Matched = 0;
  double MaxPosError = 0, MedianFwhmRatio = kNaN, MaxFwhmError = 0, MaxEcc = 0, MedianEcc = kNaN;
};

// Looks up each true star on its own and skips those without a measurement near by. Two true stars
// may pick the same measurement, and detections with no true star go unnoticed, so a test that
// cares about extra detections must compare the list sizes as well.
TAccuracy Compare(const TTaviStarMeasures& stars, const std::vector<TSynthStar>& truth) {
  TAccuracy a;
  std::vector<double> ratios, eccs;
  for (const TSynthStar& t : truth) {
    const TTaviStarMeasure* s = Nearest(stars, t.X, t.Y);
    if (!s) continue;
    ++a.Matched;
    a.MaxPosError = std::max(a.MaxPosError, std::hypot(s->X - t.X, s->Y - t.Y));
    // Measured over true width: 3.3 px for a star of 3.2 px gives 1.03, which counts as a width
    // error of 0.03.
    ratios.push_back(s->Fwhm / t.Fwhm);
    a.MaxFwhmError = std::max(a.MaxFwhmError, std::fabs(s->Fwhm / t.Fwhm - 1));
    a.MaxEcc = std::max(a.MaxEcc, s->Ecc);
    eccs.push_back(s->Ecc);
  }
  a.MedianFwhmRatio = Median(ratios);
  a.MedianEcc = Median(eccs);
  return a;
}

}  // namespace

TEST(Background, LevelAndNoiseOfANoisySky) {
  TDoubleImage img(400, 300, 1000);
  AddSynthNoise(img, 10, 7);
  double bg = 0, noise = 0;
  EstimateBackground(img, bg, noise);
  EXPECT_NEAR(bg, 1000, 1);
  EXPECT_NEAR(noise, 10, 0.4);
}

TEST(Background, FlatAndTinyPlanes) {
  double bg = 0, noise = 0;
  EstimateBackground(TDoubleImage(50, 40, 123), bg, noise);
  EXPECT_EQ(bg, 123);
  // A plane without any spread reports this small positive noise, not zero.
  EXPECT_EQ(noise, 1e-9);
  EstimateBackground(TDoubleImage(2, 1, 5), bg, noise);  // no inner pixel for the noise
  EXPECT_EQ(bg, 5);
  EXPECT_EQ(noise, 1e-9);
  EstimateBackground(TDoubleImage(), bg, noise);
  EXPECT_TRUE(std::isnan(bg));
}

TEST(Background, BorderFrameOnlyIsSampled) {
  // A bright centre does not move the background: only the 5 % border frame counts.
  TDoubleImage img(200, 200, 100);
  // The bright square covers pixels 20 to 179 and leaves a border of 20 px at 100. The sampled
  // frame is 5 % of 200, or 10 px, so it lies wholly inside that border.
  for (int y = 20; y < 180; ++y)
    for (int x = 20; x < 180; ++x) img[y][x] = 5000;
  double bg = 0, noise = 0;
  EstimateBackground(img, bg, noise);
  EXPECT_EQ(bg, 100);
}

TEST(Background, NeighbourhoodMedianIsTheMiddleOfTheKnownValues) {
  // Random neighbourhoods, some values missing, at the corners, edges and
  // inside: the median of the sorted known values.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(0, 100);
  std::uniform_int_distribution<int> pick(0, 9);
  TDoubleImage img(5, 4);
  for (int round = 0; round < 200; ++round) {
    // The second draw happens only when the first is not 0: about 10 % of the pixels become NaN, 9
    // % infinite and 81 % finite.
    for (double& v : img.Samples())
      v = pick(rng) == 0 ? kNaN : pick(rng) == 1 ? INFINITY : value(rng);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        for (bool centre : {true, false}) {
          // The expected value is built the slow way: the 3 x 3 window is cut at the image edges,
          // so a corner has four pixels, or three without the centre.
          std::vector<double> known;
          for (int yy = std::max(0, y - 1); yy <= std::min(3, y + 1); ++yy)
            for (int xx = std::max(0, x - 1); xx <= std::min(4, x + 1); ++xx)
              if ((centre || xx != x || yy != y) && std::isfinite(img[yy][xx]))
                known.push_back(img[yy][xx]);
          std::sort(known.begin(), known.end());
          const size_t n = known.size();
          // The empty case comes first because n is unsigned and n / 2 - 1 would wrap round at 0.
          // With four known values the result is the mean of known[1] and known[2].
          const double want = n == 0       ? kNaN
                              : n % 2 == 1 ? known[n / 2]
                                           : (known[n / 2 - 1] + known[n / 2]) / 2;
          const double got = NeighbourhoodMedian(img, x, y, centre);
          // NaN is not equal to itself, so the empty neighbourhood needs its own check.
          if (n == 0)
            ASSERT_TRUE(std::isnan(got));
          else
            ASSERT_EQ(got, want) << x << "," << y << " " << n;
        }
  }
}

TEST(Candidates, MarginAndFlatPeaks) {
  TDoubleImage img(40, 40, 100);
  AddSynthNoise(img, 1, 3);
  double bg = 0, noise = 0;
  // Measured before the stars are added, so the level and noise are those of the sky alone.
  EstimateBackground(img, bg, noise);
  // A star 2 px from the edge is no candidate; 3 px from it is one.
  AddSynthStar(img, {2, 20, 500, 2.5});
  AddSynthStar(img, {20, 3, 400, 2.5});
  // Two equal pixels at a peak: the earlier in reading order is the candidate.
  AddSynthStar(img, {30.5, 30, 300, 2.5});
  // Set after the star and the noise, which would otherwise break the tie. At 450 the pair is
  // above the rest of its star but below the star at (20, 3), which peaks near 100 + 400 = 500 and
  // so comes first.
  img[30][30] = img[30][31] = 450;
  std::vector<TCand> c = FindCandidates(img, bg, noise);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].X, 20);  // brightest first
  EXPECT_EQ(c[0].Y, 3);
  EXPECT_EQ(c[1].Value, 450);
  EXPECT_EQ(c[1].X, 30);
  EXPECT_EQ(c[1].Y, 30);
}

TEST(Candidates, HotPixelsAndNaNNeighboursAreNoCandidates) {
  TDoubleImage img(40, 40, 100);
  AddSynthNoise(img, 1, 4);
  img[10][10] = 60000;  // single hot pixel: its edge neighbours are at the sky
  AddSynthStar(img, {25, 25, 500, 3});
  // Row 25, column 24: the pixel just left of the star's peak. The peak itself stays finite.
  img[25][24] = kNaN;
  double bg = 0, noise = 0;
  EstimateBackground(img, bg, noise);
  EXPECT_TRUE(FindCandidates(img, bg, noise).empty());
}

TEST(DetectStars, GaussianFieldMatchesTheTruth) {
  std::vector<TSynthStar> truth;
  TDoubleImage img = SynthStarField(480, 360, 1000, 5, 40, {0, 0, 8000, 3.2}, &truth);
  double bg = 0, noise = 0;
  TTaviStarMeasures stars = DetectStars(img, 65535, 200, bg, noise);
  // Equal counts alone could hide a missed star behind a false one; together with Matched below,
  // they show that every true star was found within 2 px.
  EXPECT_EQ(stars.size(), truth.size());
  TAccuracy a = Compare(stars, truth);
  EXPECT_EQ(a.Matched, static_cast<int>(truth.size()));
  EXPECT_LT(a.MaxPosError, 0.05);
  EXPECT_LT(a.MaxFwhmError, 0.03);
  EXPECT_LT(a.MaxEcc, 0.15);
  // Brightest peak first, equal peaks allowed; the count limit relies on this order.
  for (size_t i = 1; i < stars.size(); ++i) EXPECT_GE(stars[i - 1].Peak, stars[i].Peak);
  for (const auto& s : stars) {
    EXPECT_GT(s.Flux, 0);
    // The limits are 1.1 to 2.1 px; 0.53 x 3.2 gives about 1.7.
    EXPECT_NEAR(s.Hfr, 0.5 * 3.2 * 1.0, 0.5);  // a Gaussian's mean radius is 0.53 FWHM
  }
}

TEST(DetectStars, MoffatAndElongatedStars) {
  std::vector<TSynthStar> truth;
  TDoubleImage moffat = SynthStarField(480, 360, 1000, 5, 40, {0, 0, 8000, 3.2, 1, 0, 3}, &truth);
  TAccuracy a = Compare(DetectStars(moffat, 0, 200), truth);
  EXPECT_EQ(a.Matched, static_cast<int>(truth.size()));
  EXPECT_LT(a.MaxPosError, 0.05);
  // The Gaussian fit of the core reads Moffat beta = 3 stars a little wide.
  EXPECT_GT(a.MedianFwhmRatio, 0.97);
  EXPECT_LT(a.MedianFwhmRatio, 1.10);
  RecordProperty("moffat_fwhm_ratio", std::to_string(a.MedianFwhmRatio));

  // Keeps the round stars of the first field out of the second comparison.
  truth.clear();
  TDoubleImage oval = SynthStarField(480, 360, 1000, 5, 40, {0, 0, 8000, 4, 0.7, 0.6}, &truth);
  TAccuracy b = Compare(DetectStars(oval, 0, 200), truth);
  EXPECT_EQ(b.Matched, static_cast<int>(truth.size()));
  // An axis ratio of 0.7 gives an eccentricity of sqrt(1 - 0.7 x 0.7), about 0.714.
  EXPECT_NEAR(b.MedianEcc, std::sqrt(1 - 0.49), 0.05);
}

TEST(DetectStars, SaturationSkipsStarsOnlyWhenALevelIsGiven) {
  TDoubleImage img(200, 200, 100);
  AddSynthNoise(img, 2, 9);
  TSynthStar s{100.3, 99.6, 5000, 3};
  AddSynthStar(img, s);
  // The brightest pixel would be near 4730, so the core becomes a small plateau at 4000. The first
  // call is given that level and drops the star; a level of 0 turns the check off, and the
  // position must still come out right despite the plateau.
  for (double& v : img.Samples()) v = std::min(v, 4000.0);  // clipped core
  EXPECT_TRUE(DetectStars(img, 4000, 10).empty());
  TTaviStarMeasures floatFile = DetectStars(img, 0, 10);
  ASSERT_EQ(floatFile.size(), 1u);
  EXPECT_NEAR(floatFile[0].X, 100.3, 0.05);
  // Peak is the pixel value with the sky of 100 still in it.
  EXPECT_EQ(floatFile[0].Peak, 4000);
}

TEST(DetectStars, CloseNeighboursAndBorderStarsAreRejected) {
  TDoubleImage img(200, 200, 100);
  AddSynthNoise(img, 2, 11);
  AddSynthStar(img, {60, 60, 3000, 3});
  AddSynthStar(img, {66, 61, 2500, 3});  // a close pair: neither is isolated
  // Five pixels from the edge is more than the 3 px that FindCandidates asks for, so that margin
  // alone does not exclude this star.
  AddSynthStar(img, {150, 5, 3000, 3});  // nearer to the edge than its radius
  AddSynthStar(img, {140.2, 140.7, 3000, 3});
  TTaviStarMeasures stars = DetectStars(img, 65535, 10);
  ASSERT_EQ(stars.size(), 1u);
  EXPECT_NEAR(stars[0].X, 140.2, 0.05);
  EXPECT_NEAR(stars[0].Y, 140.7, 0.05);
}

TEST(DetectStars, CountLimitTakesTheBrightest) {
  TDoubleImage img = SynthStarField(400, 400, 500, 3, 40, {0, 0, 6000, 3}, nullptr);
  TTaviStarMeasures all = DetectStars(img, 0, 200);
  TTaviStarMeasures stars = DetectStars(img, 0, 5);
  ASSERT_EQ(stars.size(), 5u);
  // Shows that the limit of 5 really cuts the list, and keeps the indexing below in range.
  ASSERT_GT(all.size(), 50u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stars[i].X, all[i].X);
    EXPECT_EQ(stars[i].Peak, all[i].Peak);
  }
  // One side that is too short is enough, however long the other is.
  EXPECT_TRUE(DetectStars(TDoubleImage(15, 200, 1), 0, 5).empty());  // too small
}

TEST(MeasureStar, FailsWithoutFlux) {
  TDoubleImage img(50, 50, 100);
  TTaviStarMeasure s;
  // The plane equals the given background everywhere, so no flux is left to measure. The next two
  // calls start outside the image and at NaN, and must fail as well.
  EXPECT_FALSE(MeasureStar(img, 100, 25, 25, 8, s));
  EXPECT_FALSE(MeasureStar(img, 100, -500, 25, 8, s));
  EXPECT_FALSE(MeasureStar(img, 100, kNaN, 25, 8, s));
  AddSynthStar(img, {25.25, 24.5, 1000, 3});
  // Starts at (25, 25), off the true centre, so the position has to be refined from the pixels.
  ASSERT_TRUE(MeasureStar(img, 100, 25, 25, 8, s));
  EXPECT_NEAR(s.X, 25.25, 0.01);
  EXPECT_NEAR(s.Y, 24.5, 0.01);
  EXPECT_NEAR(s.Fwhm, 3, 0.01);
  // The volume of a round Gaussian is peak x 2 pi x sigma squared, with sigma = FWHM / 2.3548.
  // Here sigma is about 1.274 and the flux about 10198, so 15 allows an error of roughly 0.15 %.
  EXPECT_NEAR(s.Flux, 1000 * 2 * M_PI * std::pow(3 / 2.354820045, 2), 15);
}
