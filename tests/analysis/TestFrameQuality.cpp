// Frame quality of whole frames, the scores of a group and the choice of the
// frames to keep.

#include <gtest/gtest.h>

#include <cmath>

#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "analysis/TaviFrameQuality.h"
#include "imaging/TaviImageLoad.h"

namespace {

TTaviFrameQuality Scored(int stars, double hfr, double ecc, double sharp, double sat = 0) {
  TTaviFrameQuality q;
  q.Valid = true;
  q.Stars = stars;
  q.Hfr = hfr;
  q.Ecc = ecc;
  q.Sharp = sharp;
  q.Sat = sat;
  return q;
}

TTaviFrameQualities WithScores(std::initializer_list<double> scores) {
  TTaviFrameQualities out;
  for (double s : scores) {
    TTaviFrameQuality q;
    q.Score = s;
    out.push_back(q);
  }
  return out;
}

// A pattern without stars: sharp edges, or the same smoothed.
TDoubleImage Pattern(int blurPasses) {
  TDoubleImage img(96, 96, 100);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (((x / 12) + (y / 12)) % 2) img[y][x] = 900;
  for (int p = 0; p < blurPasses; ++p) {
    TDoubleImage next = img;
    for (int y = 1; y < 95; ++y)
      for (int x = 1; x < 95; ++x)
        next[y][x] =
            (img[y][x - 1] + img[y][x + 1] + img[y - 1][x] + img[y + 1][x] + 4 * img[y][x]) / 8;
    img = next;
  }
  AddSynthNoise(img, 2, 5);
  return img;
}

}  // namespace

TEST(FrameQuality, FlatFrameIsValidWithoutStarsAndSharpness) {
  TTaviFrameQuality q = MeasureFrameQuality(TDoubleImage(64, 48, 700), 65535);
  EXPECT_TRUE(q.Valid);
  EXPECT_EQ(q.Stars, 0);
  EXPECT_EQ(q.Noise, 1e-9);
  EXPECT_EQ(q.Bg, 700);
  EXPECT_EQ(q.Sharp, 0);
  EXPECT_EQ(q.Peak, 700);
  EXPECT_EQ(q.Sat, 0);
  EXPECT_TRUE(std::isnan(q.Hfr) && std::isnan(q.Fwhm) && std::isnan(q.Ecc) && std::isnan(q.Score));
  EXPECT_FALSE(MeasureFrameQuality(TDoubleImage(15, 100, 1), 0).Valid);
}

TEST(FrameQuality, StarFieldGivesMediansPeakAndSaturation) {
  std::vector<TSynthStar> truth;
  TDoubleImage img = SynthStarField(320, 240, 1000, 4, 40, {0, 0, 6000, 3.0}, &truth);
  img[5][5] = 65535;  // a saturated hot pixel
  img[5][6] = 65535;
  TTaviStarMeasures stars;
  TTaviFrameQuality q = MeasureFrameQuality(img, 65535, &stars);
  EXPECT_EQ(q.Stars, static_cast<int>(truth.size()));
  EXPECT_EQ(stars.size(), truth.size());
  EXPECT_NEAR(q.Fwhm, 3.0, 0.05);
  EXPECT_LT(q.Ecc, 0.1);
  EXPECT_NEAR(q.Bg, 1000, 1);
  EXPECT_NEAR(q.Noise, 4, 0.3);
  EXPECT_EQ(q.Peak, 65535);
  EXPECT_DOUBLE_EQ(q.Sat, 2.0 / (320 * 240));
  EXPECT_GT(q.Sharp, 0);
  // Without a saturation level nothing counts as saturated.
  EXPECT_EQ(MeasureFrameQuality(img, 0).Sat, 0);
}

TEST(FrameQuality, SharpnessFallsWithBlur) {
  double sharp = FrameSharpness(Pattern(0), 100, 2);
  double soft = FrameSharpness(Pattern(6), 100, 2);
  EXPECT_GT(sharp, 0);
  EXPECT_GT(soft, 0);
  EXPECT_GT(sharp, 3 * soft);
  // Pure noise is what the noise term removes: close to zero.
  TDoubleImage noise(96, 96, 100);
  AddSynthNoise(noise, 2, 8);
  EXPECT_LT(FrameSharpness(noise, 100, 2), 0.05 * sharp);
  EXPECT_TRUE(std::isnan(FrameSharpness(TDoubleImage(15, 15, 1), 0, 1)));
}

TEST(ScoreFrames, StarModeUsesHfrEccentricityAndCount) {
  TTaviFrameQualities g = {Scored(100, 2.0, 0.2, 1),        Scored(100, 4.0, 0.2, 1),
                           Scored(100, 2.0, 0.8, 1),        Scored(40, 2.0, 0.2, 1),
                           Scored(100, 2.0, 0.2, 1, 0.004), Scored(100, kNaN, kNaN, 1)};
  g.push_back(TTaviFrameQuality());  // not measured
  ScoreFrames(g);
  // Reference: median Hfr 2; median star count 100, so 80 stars give full weight.
  EXPECT_DOUBLE_EQ(g[0].Score, 1.0);
  EXPECT_DOUBLE_EQ(g[1].Score, 0.5);
  EXPECT_NEAR(g[2].Score, 0.7, 1e-6);  // 1 - (0.8 - 0.5)
  EXPECT_NEAR(g[3].Score, 0.5, 1e-6);  // 40 of 80
  EXPECT_NEAR(g[4].Score, 0.8, 1e-9);  // 1 - 50 * 0.004
  EXPECT_EQ(g[5].Score, 0);
  EXPECT_TRUE(std::isnan(g[6].Score));
}

TEST(ScoreFrames, FewStarsSwitchToSharpness) {
  TTaviFrameQualities g = {Scored(2, 2, 0, 10), Scored(5, 1, 0, 20), Scored(1, kNaN, kNaN, 40),
                           Scored(0, kNaN, kNaN, kNaN)};
  ScoreFrames(g);  // median star count 1.5: sharpness, reference median(10, 20, 40) = 20
  EXPECT_DOUBLE_EQ(g[0].Score, 0.5);
  EXPECT_DOUBLE_EQ(g[1].Score, 1.0);
  EXPECT_DOUBLE_EQ(g[2].Score, 2.0);
  EXPECT_EQ(g[3].Score, 0);

  // No reference value: no record keeps the score of an earlier scoring.
  TTaviFrameQualities none = {Scored(0, kNaN, kNaN, kNaN), TTaviFrameQuality()};
  none[0].Score = 7;
  none[1].Score = 0.4;
  ScoreFrames(none);
  EXPECT_TRUE(std::isnan(none[0].Score));
  EXPECT_TRUE(std::isnan(none[1].Score));
}

TEST(KeepBest, PercentRoundsUpAndUnscoredFramesStay) {
  struct TCase {
    TTaviFrameQualities Q;
    double Percent;
    TTaviKeepFlags Expect;
  } cases[] = {
      {WithScores({0.5, 0.9, kNaN, 0.7}), 0, {0, 1, 1, 0}},  // at least one scored frame
      {WithScores({0.5, 0.9, 0.7}), 34, {0, 1, 1}},          // 34 % of 3 keeps 2
      {WithScores({0.5, 0.9, 0.7}), 33.3333333333, {0, 1, 0}},
      {WithScores({0.8, 0.8, 0.8, 0.1}), 50, {1, 1, 0, 0}},  // ties keep input order
      {WithScores({0.2, 0.1}), 250, {1, 1}},                 // clamped to 100
      {WithScores({kNaN, kNaN}), 10, {1, 1}},
      {WithScores({}), 50, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(KeepBest(c.Q, c.Percent), c.Expect) << c.Percent;
}

TEST(FrameQuality, RealFramesFromCameras) {
  TAVI_FIXTURE(seestar, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  TAVI_FIXTURE(flat, "fits/astropy_fixed-1890.fits");
  auto measure = [](const std::string& file) {
    TTaviRawImage image;
    TDoubleImage plane;
    TTaviChannel used = lcAuto;
    std::string error;
    EXPECT_TRUE(LoadRawImage(file, image, error)) << error;
    EXPECT_TRUE(ChannelPlane(image, lcAuto, plane, used));
    return MeasureFrameQuality(plane, image.MaxValue);
  };
  // A 20 s light frame of a smart telescope: many stars of a few pixels.
  TTaviFrameQuality q = measure(seestar);
  EXPECT_TRUE(q.Valid);
  EXPECT_GE(q.Stars, 100);
  EXPECT_GT(q.Fwhm, 2);
  EXPECT_LT(q.Fwhm, 6);
  EXPECT_GT(q.Noise, 1);
  EXPECT_LT(q.Sat, 1e-3);
  // A constant frame (every pixel 1890 after scaling).
  TTaviFrameQuality f = measure(flat);
  EXPECT_TRUE(f.Valid);
  EXPECT_EQ(f.Stars, 0);
  EXPECT_EQ(f.Bg, 1890);
  EXPECT_EQ(f.Noise, 1e-9);
  EXPECT_EQ(f.Sharp, 0);
}

TEST(ScoreFrames, NoiseAndHotPixelsScoreNothingAmongDefocusedStars) {
  // Five defocused stars, pure noise, noise with three hot pixels, and two
  // copies of the first star, with a hot pixel on the ring and with
  // pixels that have no value.
  auto sky = [](uint32_t seed) {
    TDoubleImage img(320, 240, 500.0);
    AddSynthNoise(img, 10, seed);
    return img;
  };
  std::vector<TDoubleImage> frames;
  for (int k = 0; k < 5; ++k) {
    frames.push_back(sky(20 + k));
    AddSynthDonut(frames.back(), 160 + 2.5 * k, 120 - 1.5 * k, 40 - k, 15, 200);
  }
  frames.push_back(sky(30));
  frames.push_back(sky(31));
  for (int i = 0; i < 3; ++i) frames.back()[60 + 50 * i][80 + 70 * i] = 30000;
  frames.push_back(frames[0]);
  frames.back()[120][190] = 30000;  // on the ring
  frames.push_back(frames[0]);
  frames.back()[100][100] = INFINITY;
  frames.back()[50][50] = kNaN;
  frames.back()[10][300] = -INFINITY;
  TTaviFrameQualities q;
  for (const TDoubleImage& f : frames) q.push_back(MeasureFrameQuality(f, 65535));
  ScoreFrames(q);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(q[k].Score, 1, 0.1) << k;
  EXPECT_EQ(q[5].Score, 0);
  EXPECT_EQ(q[6].Score, 0);
  EXPECT_NEAR(q[7].Sharp / q[0].Sharp, 1, 0.01);
  EXPECT_NEAR(q[8].Sharp / q[0].Sharp, 1, 0.01);
  EXPECT_TRUE(std::isfinite(q[8].Score) && std::isfinite(q[8].Peak));
  EXPECT_NEAR(q[8].Bg, q[0].Bg, 0.01);
  // Keeping the best 80 % keeps every star frame.
  const TTaviKeepFlags keep = KeepBest(q, 80);
  for (int k : {0, 1, 2, 3, 4, 7, 8}) EXPECT_EQ(keep[static_cast<size_t>(k)], 1) << k;
  // A frame of values beyond any camera's range has no sharpness, not an infinite one.
  TDoubleImage huge = frames[0];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) huge[30 + y][30 + x] = 3e38;
  EXPECT_TRUE(std::isnan(FrameSharpness(huge, q[0].Bg, q[0].Noise)));
}
