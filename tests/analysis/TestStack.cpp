// Stacking whole frames: checks, normalisation, NaN pixels and coverage,
// rejection, and trail masking inside the stack.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TaviSynthFrames.h"
#include "analysis/TaviStack.h"

namespace {

std::vector<TDoubleImage> Flats(std::initializer_list<double> levels, int w = 20, int h = 10) {
  std::vector<TDoubleImage> out;
  for (double l : levels) out.emplace_back(w, h, l);
  return out;
}

TTaviStackResult Stack(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& o) {
  TTaviStackResult r;
  std::string error;
  EXPECT_TRUE(StackFrames(frames, o, r, error)) << error;
  return r;
}

TTaviStackOptions Opts(TTaviStackMethod m, int normalize) {
  TTaviStackOptions o;
  o.Method = m;
  o.Normalize = normalize;
  return o;
}

}  // namespace

TEST(StackFrames, RefusesNoFramesAndFramesOfAnotherSize) {
  TTaviStackResult r;
  std::string error;
  EXPECT_FALSE(StackFrames({}, TTaviStackOptions(), r, error));
  EXPECT_EQ(error, "no frames");
  std::vector<TDoubleImage> frames = {TDoubleImage(6, 4), TDoubleImage(6, 4), TDoubleImage(5, 4)};
  EXPECT_FALSE(StackFrames(frames, TTaviStackOptions(), r, error));
  EXPECT_EQ(error, "frame 3 has another size (5x4, the first 6x4)");
}

TEST(StackFrames, TwoFramesAreAveragedAndNormalisedByOffsets) {
  TTaviStackResult r = Stack(Flats({100, 110}), TTaviStackOptions());
  EXPECT_EQ(r.Method, lsmMean);
  EXPECT_EQ(r.Frames, 2);
  EXPECT_EQ(r.Image[3][4], 100);  // the second frame is moved to the first one's median
  r = Stack(Flats({100, 110}), Opts(lsmAuto, 0));
  EXPECT_EQ(r.Image[3][4], 105);
  EXPECT_EQ(r.Coverage[3][4], 2);
  EXPECT_EQ(r.RejectedFraction, 0);
  EXPECT_TRUE(r.TrailCounts == std::vector<int32_t>({0, 0}));
}

TEST(StackFrames, MultiplicativeNormalisationSkipsZeroMedians) {
  std::vector<TDoubleImage> f = Flats({100, 200, 0});
  f[2][0][0] = 50;  // median still 0
  TTaviStackResult r = Stack(f, Opts(lsmMean, 2));
  // 100, 200 x 0.5 and the unscaled 50 (the third frame's median is 0).
  EXPECT_DOUBLE_EQ(r.Image[0][0], (100 + 100 + 50) / 3.0);
  EXPECT_DOUBLE_EQ(r.Image[5][5], (100 + 100 + 0) / 3.0);
}

TEST(StackFrames, NaNPixelsReduceCoverageAndChooseTheMethodPerPixel) {
  std::vector<TDoubleImage> ten;
  for (int k = 0; k < 10; ++k) ten.emplace_back(8, 8, 100.0 + k);
  ten[4][2][3] = kNaN;
  for (auto& f : ten) f[7][7] = kNaN;  // no value at all
  TTaviStackResult r = Stack(ten, Opts(lsmAuto, 0));
  EXPECT_EQ(r.Method, lsmSigmaClip);
  EXPECT_EQ(r.Coverage[2][3], 9);
  EXPECT_DOUBLE_EQ(r.Image[2][3], (1045.0 - 104) / 9);  // mean of the nine kept
  EXPECT_TRUE(std::isnan(r.Image[7][7]));
  EXPECT_EQ(r.Coverage[7][7], 0);
  EXPECT_EQ(r.Rejected[7][7], 0);

  // Six frames select sigma clipping; a pixel left with five values uses the median.
  std::vector<TDoubleImage> six = Flats({1, 2, 3, 4, 50, 6}, 4, 4);
  six[1][0][0] = kNaN;
  TTaviStackResult s = Stack(six, Opts(lsmAuto, 0));
  EXPECT_EQ(s.Method, lsmSigmaClip);
  EXPECT_EQ(s.Image[0][0], 4);  // median of 1, 3, 4, 50, 6
  // A fixed method is used whatever the count.
  EXPECT_DOUBLE_EQ(Stack(six, Opts(lsmMean, 0)).Image[0][0], 64.0 / 5);
}

TEST(StackFrames, RejectionRemovesHotPixelsAndCountsThem) {
  std::vector<TDoubleImage> frames;
  for (int k = 0; k < 20; ++k) {
    TDoubleImage f(32, 24, 500);
    AddSynthNoise(f, 5, 100 + static_cast<uint32_t>(k));
    f[3 + k % 5][4 + k] = 30000;  // a hot pixel that moves from frame to frame
    frames.push_back(std::move(f));
  }
  TTaviStackResult mean = Stack(frames, Opts(lsmMean, 1));
  EXPECT_GT(mean.Image[3][4], 1500);
  for (TTaviStackMethod m : {lsmWinsorized, lsmESD, lsmSigmaClip}) {
    TTaviStackResult r = Stack(frames, Opts(m, 1));
    EXPECT_NEAR(r.Image[3][4], 500, 10) << StackMethodName(m);
    EXPECT_GE(r.Rejected[3][4], 1) << StackMethodName(m);
    EXPECT_GT(r.RejectedFraction, 0);
    EXPECT_LT(r.RejectedFraction, 0.1);
  }
}

TEST(StackFrames, SixFramesLoseALoneCosmicRayAndTrail) {
  // Six darks (the automatic method: sigma clipping), one with a cosmic ray
  // of 60000 ADU and one with a trail of 3000 ADU along row 5.
  std::vector<TDoubleImage> frames;
  for (int k = 0; k < 6; ++k) {
    TDoubleImage f(40, 12, 500);
    AddSynthNoise(f, 5, 300 + static_cast<uint32_t>(k));
    frames.push_back(std::move(f));
  }
  frames[2][8][20] = 60000;
  for (int x = 0; x < 40; ++x) frames[4][5][x] += 3000;
  TTaviStackResult r = Stack(frames, Opts(lsmAuto, 1));
  EXPECT_EQ(r.Method, lsmSigmaClip);
  EXPECT_NEAR(r.Image[8][20], 500, 10);
  EXPECT_EQ(r.Rejected[8][20], 1);
  for (int x = 0; x < 40; ++x) {
    EXPECT_NEAR(r.Image[5][x], 500, 10) << x;
    EXPECT_EQ(r.Rejected[5][x], 1) << x;
  }
  EXPECT_GE(r.RejectedFraction, 41.0 / (6 * 40 * 12));
}

TEST(StackFrames, ValuesThatAreNotFiniteAreNoValues) {
  std::vector<TDoubleImage> frames = Flats({100, 101, 102, 103, 104, 105}, 8, 8);
  frames[1][2][3] = INFINITY;
  frames[4][2][3] = -INFINITY;
  frames[2][6][6] = kNaN;
  for (TTaviStackMethod m : {lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD}) {
    for (int normalize : {0, 1}) {
      TTaviStackResult r = Stack(frames, Opts(m, normalize));
      EXPECT_EQ(r.Coverage[2][3], 4) << StackMethodName(m);
      EXPECT_TRUE(std::isfinite(r.Image[2][3])) << StackMethodName(m);
      EXPECT_EQ(r.Coverage[6][6], 5) << StackMethodName(m);
      EXPECT_DOUBLE_EQ(r.Image[0][0], normalize ? 100 : 102.5) << StackMethodName(m);
    }
  }
  TTaviStackOptions trails = Opts(lsmAuto, 1);
  trails.MaskTrails = true;
  EXPECT_TRUE(std::isfinite(Stack(frames, trails).Image[2][3]));
}

TEST(StackFrames, TrailIsMaskedInItsFrameOnly) {
  std::vector<TSynthStar> truth;
  TDoubleImage sky = SynthStarField(240, 180, 800, 0, 60, {0, 0, 20000, 3}, &truth);
  std::vector<TDoubleImage> frames;
  for (int k = 0; k < 5; ++k) {
    TDoubleImage f = sky;
    AddSynthNoise(f, 8, 200 + static_cast<uint32_t>(k));
    for (double& v : f.Samples()) v += 10 * k;  // sky level changes, normalisation takes it out
    frames.push_back(std::move(f));
  }
  for (int x = 0; x < 240; ++x)  // a trail through the third frame, 3 px wide
    for (int dy = -1; dy <= 1; ++dy) frames[2][90 + dy + x / 8][x] += 60;
  TTaviStackOptions o = Opts(lsmMean, 1);
  o.MaskTrails = true;
  TTaviStackResult r = Stack(frames, o);
  EXPECT_EQ(r.TrailLines, 1);
  EXPECT_TRUE(r.TrailCounts == std::vector<int32_t>({0, 0, 1, 0, 0}));
  EXPECT_GT(r.TrailValues, 240 * 3);
  EXPECT_EQ(r.Coverage[90 + 100 / 8][100], 4);  // the trail's values are left out
  EXPECT_NEAR(r.Image[90 + 100 / 8][100], 800, 15);
  const TSynthStar& star = truth.front();  // stars in every frame stay in every frame
  EXPECT_EQ(r.Coverage[int(std::lround(star.Y))][int(std::lround(star.X))], 5);
  EXPECT_EQ(r.Coverage[10][10], 5);

  o.MaskTrails = false;
  TTaviStackResult plain = Stack(frames, o);
  EXPECT_EQ(plain.TrailLines, 0);
  EXPECT_GT(plain.Image[90 + 100 / 8][100], 808);  // the mean keeps a fifth of the trail
  std::vector<TDoubleImage> two(frames.begin(), frames.begin() + 2);
  o.MaskTrails = true;
  EXPECT_EQ(Stack(two, o).TrailLines, 0);  // two frames give no median to compare with
}

TEST(StackFrames, EveryPixelFollowsThePerPixelRule) {
  // Random values with gaps, for frame counts on both sides of the sorting
  // network's limit: the stack must equal CombineValues of each pixel's values.
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0, 10);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int n : {3, 7, 20, 33, 130}) {
    std::vector<TDoubleImage> frames;
    for (int k = 0; k < n; ++k) {
      TDoubleImage f(37, 3);
      for (double& v : f.Samples()) {
        int r = pick(rng);
        v = r < 8 ? kNaN : r < 11 ? 1000 + noise(rng) : 100 + noise(rng);
      }
      frames.push_back(std::move(f));
    }
    for (TTaviStackMethod m : {lsmAuto, lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD}) {
      TTaviStackOptions o = Opts(m, 0);
      TTaviStackResult r = Stack(frames, o);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 37; ++x) {
          std::vector<double> v;
          for (const auto& f : frames)
            if (!std::isnan(f[y][x])) v.push_back(f[y][x]);
          int rejected = 0;
          TTaviStackMethod pm = m == lsmAuto ? AutoStackMethod(int(v.size())) : m;
          double expect = CombineValues(v.data(), int(v.size()), pm, o, rejected);
          ASSERT_EQ(r.Coverage[y][x], double(v.size()));
          ASSERT_DOUBLE_EQ(r.Image[y][x], expect) << n << " " << StackMethodName(m);
          ASSERT_EQ(r.Rejected[y][x], rejected) << n << " " << StackMethodName(m);
        }
    }
  }
}

TEST(Stack, AStackTooLargeForTheMemoryIsRefusedUpFront) {
  std::string error;
  // 60 frames of 3000 x 2000 and three result planes of doubles: 3.0 GB.
  EXPECT_FALSE(CheckStackMemory(60, 3000, 2000, false, 2000000000, error));
  EXPECT_EQ(error,
            "not enough memory for this stack: 60 frames of 3000 x 2000 need 3.0 GB, "
            "2.0 GB are free");
  EXPECT_TRUE(CheckStackMemory(60, 3000, 2000, false, 3100000000, error));
  // Trail masking adds the median stack and a mask per frame.
  EXPECT_FALSE(CheckStackMemory(60, 3000, 2000, true, 3100000000, error));
  EXPECT_TRUE(CheckStackMemory(2, 100, 100, true, kMachineMemory, error)) << error;
}
