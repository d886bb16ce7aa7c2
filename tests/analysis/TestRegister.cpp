// Registration: transforms recovered from synthetic star fields, the
// failure messages, the similarity fit, the warp and the light centroid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "analysis/TaviRegister.h"
#include "analysis/TaviStack.h"
#include "imaging/TaviImageLoad.h"

namespace {

constexpr int kW = 800, kH = 600;

// An affine map written out independently of the code under test:
// out = M * in + T, with the mirror (y -> H - 1 - y) applied first.
struct TAffine {
  double M[2][2] = {{1, 0}, {0, 1}};
  double T[2] = {0, 0};
  bool Flip = false;

  TTaviPoint operator()(TTaviPoint p) const {
    if (Flip) p.Y = kH - 1 - p.Y;
    return {M[0][0] * p.X + M[0][1] * p.Y + T[0], M[1][0] * p.X + M[1][1] * p.Y + T[1]};
  }
  TTaviPoint Inverse(TTaviPoint q) const {
    const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
    const double x = q.X - T[0], y = q.Y - T[1];
    TTaviPoint p{(M[1][1] * x - M[0][1] * y) / det, (-M[1][0] * x + M[0][0] * y) / det};
    if (Flip) p.Y = kH - 1 - p.Y;
    return p;
  }
};

// Reference to frame: scale and rotation about the frame centre, then a shift.
TAffine ReferenceToFrame(double scale, double degrees, double dx, double dy, bool flip) {
  const double a = degrees * std::numbers::pi / 180, c = scale * std::cos(a),
               s = scale * std::sin(a);
  const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
  TAffine f;
  f.M[0][0] = c;
  f.M[0][1] = -s;
  f.M[1][0] = s;
  f.M[1][1] = c;
  f.T[0] = cx - (c * cx - s * cy) + dx;
  f.T[1] = cy - (s * cx + c * cy) + dy;
  f.Flip = flip;
  return f;
}

TSynthStar StarModel() {
  TSynthStar m;
  m.Amplitude = 20000;
  m.Fwhm = 3.2;
  return m;
}

// The catalogue in reference coordinates, with a margin wide enough that a
// transformed star stays inside the frame.
std::vector<TSynthStar> Catalogue() { return SynthRandomStars(kW, kH, 220, 40, StarModel(), 7); }

TDoubleImage FrameOf(const std::vector<TSynthStar>& catalogue, const TAffine& f, uint32_t seed) {
  std::vector<TSynthStar> stars = catalogue;
  for (TSynthStar& s : stars) {
    const TTaviPoint p = f({s.X, s.Y});
    s.X = p.X;
    s.Y = p.Y;
  }
  return RenderSynthStars(kW, kH, 1000, 15, stars, seed);
}

// Distances between the registered and the true reference positions of the
// four frame corners.
std::vector<double> CornerErrors(const TTaviTransform& t, const TAffine& f) {
  std::vector<double> e;
  for (TTaviPoint c : {TTaviPoint{0, 0}, {kW - 1.0, 0}, {0, kH - 1.0}, {kW - 1.0, kH - 1.0}}) {
    const TTaviPoint got = MapPoint(t, c), want = f.Inverse(c);
    e.push_back(std::hypot(got.X - want.X, got.Y - want.Y));
  }
  return e;
}

TTaviStarMeasures StarsAt(std::initializer_list<TTaviPoint> points) {
  TTaviStarMeasures stars;
  for (TTaviPoint p : points) {
    TTaviStarMeasure s;
    s.X = p.X;
    s.Y = p.Y;
    stars.push_back(s);
  }
  return stars;
}

TTaviStarMeasures RandomStarList(int n, double spread, uint32_t seed) {
  TTaviStarMeasures stars;
  for (const TSynthStar& s : SynthRandomStars(int(spread), int(spread), n, 0, StarModel(), seed))
    stars.push_back(StarsAt({{s.X, s.Y}})[0]);
  return stars;
}

}  // namespace

TEST(RegisterPlanes, RecoversKnownSimilarityTransforms) {
  struct TCase {
    const char* Name;
    double Scale, Degrees, Dx, Dy;
    bool Flip;
  } cases[] = {
      {"shift", 1, 0, 12.3, -7.8, false},
      {"rotation 2 deg", 1, 2, -4.6, 3.1, false},
      {"rotation -1.5 deg, scale 1.02", 1.02, -1.5, 6.2, 1.7, false},
      {"scale 0.98", 0.98, 0.4, -9.9, -2.2, false},
      {"mirrored", 1, 0.7, 5.5, -3.3, true},
  };
  const std::vector<TSynthStar> catalogue = Catalogue();
  const TDoubleImage reference = RenderSynthStars(kW, kH, 1000, 15, catalogue, 100);
  std::vector<double> all;
  uint32_t seed = 200;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAffine f = ReferenceToFrame(c.Scale, c.Degrees, c.Dx, c.Dy, c.Flip);
    const TTaviRegResult r = RegisterPlanes(reference, FrameOf(catalogue, f, ++seed), 0);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(r.Mirrored, c.Flip);
    EXPECT_EQ(r.Message.find(", mirrored") != std::string::npos, c.Flip) << r.Message;
    EXPECT_GE(r.Matched, 50);
    std::vector<double> e = CornerErrors(r, f);
    EXPECT_LT(*std::max_element(e.begin(), e.end()), 0.05) << r.Message;
    all.insert(all.end(), e.begin(), e.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_LT((all[all.size() / 2 - 1] + all[all.size() / 2]) / 2, 0.02);
}

TEST(RegisterStars, IdenticalListsGiveTheIdentity) {
  const TTaviStarMeasures stars = RandomStarList(40, 500, 3);
  const TTaviRegResult r = RegisterStars(stars, stars, 0);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Matched, 40);
  EXPECT_EQ(r.Rms, 0);
  EXPECT_EQ(r.Message, "40 stars, rms 0.00 px, scale 1.0000, rotation 0.00 deg, shift 0.0, 0.0 px");
}

TEST(RegisterStars, FailureMessages) {
  const TTaviStarMeasures many = RandomStarList(40, 500, 4);
  TTaviRegResult r = RegisterStars(StarsAt({{10, 10}, {200, 40}}), many, 0);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message, "too few stars (frame 2, reference 40)");
  EXPECT_EQ(r.A, 1);  // failures leave the identity
  EXPECT_EQ(r.Tx, 0);

  r = RegisterStars(StarsAt({{100, 100}, {104, 101}, {101, 105}}), many, 0);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message, "no usable triangles");

  // Scaled by 2.5: every triangle matches, but no model of that scale is tried.
  TTaviStarMeasures shrunk = many;
  for (TTaviStarMeasure& s : shrunk) {
    s.X = s.X / 2.5 + 30;
    s.Y = s.Y / 2.5 + 20;
  }
  r = RegisterStars(shrunk, many, 0);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message.rfind("no consistent model (", 0), 0u) << r.Message;

  // Unrelated fields: at most a few chance matches.
  r = RegisterStars(RandomStarList(40, 500, 5), many, 0);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Message.rfind("only ", 0) == 0 || r.Message.rfind("no ", 0) == 0) << r.Message;
}

TEST(FitSimilarity, ExactForSimilarPointsAndRefusesDegenerateInput) {
  TTaviTransform t;
  t.A = 0.9;
  t.B = 0.3;
  t.Tx = -12;
  t.Ty = 40;
  TTaviPoints p = {{0, 0}, {100, 20}, {30, 80}, {-50, 10}}, q;
  for (TTaviPoint x : p) q.push_back(MapPoint(t, x));
  double a, b, tx, ty;
  ASSERT_TRUE(FitSimilarity(p, q, a, b, tx, ty));
  EXPECT_NEAR(a, 0.9, 1e-12);
  EXPECT_NEAR(b, 0.3, 1e-12);
  EXPECT_NEAR(tx, -12, 1e-9);
  EXPECT_NEAR(ty, 40, 1e-9);
  EXPECT_FALSE(FitSimilarity({{1, 1}}, {{2, 2}}, a, b, tx, ty));
  EXPECT_FALSE(FitSimilarity({{1, 1}, {1, 1}}, {{2, 2}, {5, 5}}, a, b, tx, ty));
}

TEST(MapPoint, UnmapInvertsPlainAndMirroredTransforms) {
  for (bool mirrored : {false, true}) {
    TTaviTransform t;
    t.A = 1.01;
    t.B = -0.02;
    t.Tx = 3.5;
    t.Ty = -7.25;
    t.Mirrored = mirrored;
    const TTaviPoint p{123.4, 56.7};
    const TTaviPoint m = MapPoint(t, p), back = UnmapPoint(t, m);
    EXPECT_NEAR(back.X, p.X, 1e-9);
    EXPECT_NEAR(back.Y, p.Y, 1e-9);
    if (mirrored) {
      EXPECT_NEAR(m.Y, -0.02 * 123.4 + 1.01 * -56.7 - 7.25, 1e-9);
    }
  }
  TTaviTransform zero;
  zero.A = 0;
  EXPECT_TRUE(std::isnan(UnmapPoint(zero, {1, 2}).X));
}

TEST(WarpPlane, IntegerShiftReproducesTheFrameWithANewNanEdge) {
  TDoubleImage img = RenderSynthStars(40, 30, 100, 5, SynthRandomStars(40, 30, 6, 3, StarModel()));
  const TDoubleImage out = WarpPlane(img, ShiftTransform(1, 0), 40, 30);
  for (int y = 0; y < 30; ++y) {
    EXPECT_TRUE(std::isnan(out[y][0]));
    for (int x = 1; x < 40; ++x) ASSERT_EQ(out[y][x], img[y][x - 1]) << x << "," << y;
  }
  const TDoubleImage down = WarpPlane(img, ShiftTransform(0, -2), 40, 30);
  for (int x = 0; x < 40; ++x) {
    EXPECT_TRUE(std::isnan(down[29][x]) && std::isnan(down[28][x]));
    EXPECT_EQ(down[0][x], img[2][x]);
  }
  // A mirror onto the same grid turns the frame upside down, exactly.
  TTaviTransform flip;
  flip.Mirrored = true;
  flip.Ty = 29;
  const TDoubleImage flipped = WarpPlane(img, flip, 40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(flipped[y][x], img[29 - y][x]) << x << "," << y;
  // Another output size: outside the frame is NaN.
  const TDoubleImage big = WarpPlane(img, TTaviTransform(), 50, 30);
  EXPECT_EQ(big[10][39], img[10][39]);
  EXPECT_TRUE(std::isnan(big[10][40]));
}

TEST(WarpPlane, PixelsWithoutValueLeaveNoValueAroundThemAndNothingElse) {
  // Three frames of a sky, one with an infinite pixel and one with -inf,
  // moved by a sub-pixel shift and stacked: the 4 x 4 outputs that reach such
  // a pixel have no value in that frame, and the stack takes the others.
  std::vector<TDoubleImage> warped;
  for (int k = 0; k < 3; ++k) {
    TDoubleImage f(30, 20, 100.0 + k);
    if (k > 0) f[10][12] = k == 1 ? INFINITY : -INFINITY;
    warped.push_back(WarpPlane(f, ShiftTransform(0.4, -0.3), 30, 20));
  }
  int empty = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      EXPECT_FALSE(std::isinf(warped[1][y][x]) || std::isinf(warped[2][y][x])) << x << "," << y;
      if (std::isnan(warped[1][y][x]) && y < 19 && x > 0) ++empty;
    }
  EXPECT_EQ(empty, 16);
  TTaviStackResult r;
  std::string error;
  ASSERT_TRUE(StackFrames(warped, TTaviStackOptions(), r, error)) << error;
  EXPECT_EQ(r.Coverage[10][12], 1);
  EXPECT_NEAR(r.Image[10][12], 100, 1e-9);
  EXPECT_NEAR(r.Image[5][5], 100, 1e-9);  // normalised to the first frame
}

TEST(WarpPlane, SubPixelShiftsFollowTheTrueImageWithinTheBicubicError) {
  TSynthStar model = StarModel();
  model.Fwhm = 4;
  const std::vector<TSynthStar> stars = SynthRandomStars(120, 100, 12, 10, model, 9);
  const TDoubleImage img = RenderSynthStars(120, 100, 100, 0, stars);
  std::vector<TSynthStar> moved = stars;
  for (TSynthStar& s : moved) {
    s.X += 0.3;
    s.Y -= 0.45;
  }
  const TDoubleImage truth = RenderSynthStars(120, 100, 100, 0, moved);
  const TDoubleImage shifted = WarpPlane(img, ShiftTransform(0.3, -0.45), 120, 100);
  const TDoubleImage back = WarpPlane(shifted, ShiftTransform(-0.3, 0.45), 120, 100);
  double worstShift = 0, worstBack = 0;
  for (int y = 4; y < 96; ++y)
    for (int x = 4; x < 116; ++x) {
      worstShift = std::max(worstShift, std::fabs(shifted[y][x] - truth[y][x]));
      worstBack = std::max(worstBack, std::fabs(back[y][x] - img[y][x]));
    }
  // Catmull-Rom on a star of FWHM 4: a few per cent of the peak at worst.
  EXPECT_LT(worstShift, 0.03 * model.Amplitude);
  EXPECT_LT(worstBack, 0.05 * model.Amplitude);
  EXPECT_GT(worstBack, 0);  // the round trip is not the identity
}

TEST(PlaneCentroid, FindsTheLightAndFailsOnAFlatFrame) {
  TSynthStar blob = StarModel();
  blob.Fwhm = 12;
  blob.X = 61.3;
  blob.Y = 40.7;
  const TDoubleImage img = RenderSynthStars(128, 96, 500, 4, {blob}, 3);
  double cx, cy;
  ASSERT_TRUE(PlaneCentroid(img, cx, cy));
  EXPECT_NEAR(cx, 61.3, 0.05);
  EXPECT_NEAR(cy, 40.7, 0.05);
  EXPECT_FALSE(PlaneCentroid(TDoubleImage(64, 64, 10.0), cx, cy));
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
}

TEST(PlaneCentroid, FollowsTheDefocusedStarNotTheNoiseHotPixelsOrATrail) {
  // A donut of 20 noise levels on a 640 x 480 frame, moved by 4.3, 12.1 and
  // 25.7 px; fixed hot pixels and a faint trail across one frame.
  const double moves[3][2] = {{3.1, -2.98}, {-8.5, 8.61}, {20.3, 15.76}};
  auto frame = [](double cx, double cy, bool hot, bool trail, uint32_t seed) {
    TDoubleImage img(640, 480, 500.0);
    AddSynthDonut(img, cx, cy, 40, 16, 200);
    AddSynthNoise(img, 10, seed);
    for (int i = 0; hot && i < 15; ++i) img[17 + 29 * i][23 + 41 * i] = 30000;
    for (int x = 0; trail && x < 640; ++x)
      for (int dy = 0; dy < 2; ++dy) img[400 - x / 4 + dy][x] += 15;
    return img;
  };
  for (int hot = 0; hot < 2; ++hot)
    for (int trail = 0; trail < 2; ++trail) {
      double rx, ry;
      ASSERT_TRUE(PlaneCentroid(frame(300.4, 230.2, hot, false, 5), rx, ry));
      for (const auto& m : moves) {
        double fx, fy;
        ASSERT_TRUE(PlaneCentroid(frame(300.4 + m[0], 230.2 + m[1], hot, trail, 6), fx, fy));
        EXPECT_LT(std::hypot(fx - rx - m[0], fy - ry - m[1]), 0.1)
            << "hot " << hot << " trail " << trail << " move " << m[0] << ", " << m[1];
      }
    }
  // Noise and hot pixels (3 x 3, as debayered) alone give no centroid to align to.
  double cx, cy;
  TDoubleImage empty(640, 480, 500.0);
  AddSynthNoise(empty, 10, 9);
  for (int i = 0; i < 3; ++i)
    for (int d = 0; d < 9; ++d) empty[100 + 50 * i + d / 3][200 + d % 3] = 30000;
  EXPECT_FALSE(PlaneCentroid(empty, cx, cy));
}

TEST(RegisterPlanes, RecoversAKnownMoveOfARealCameraFrame) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  TTaviRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  TDoubleImage plane;
  TTaviChannel used;
  ASSERT_TRUE(ChannelPlane(image, lcGreen, plane, used));
  TTaviTransform move;  // 0.8 degrees about the origin and a shift
  move.A = std::cos(0.8 * std::numbers::pi / 180);
  move.B = std::sin(0.8 * std::numbers::pi / 180);
  move.Tx = 6.3;
  move.Ty = -14.7;
  const TDoubleImage moved = WarpPlane(plane, move, plane.Width(), plane.Height());
  const TTaviRegResult r = RegisterPlanes(plane, moved, 0);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_GE(r.Matched, 50) << r.Message;
  const double w = plane.Width() - 1, h = plane.Height() - 1;
  for (TTaviPoint c : {TTaviPoint{0, 0}, {w, 0}, {0, h}, {w, h}}) {
    const TTaviPoint got = MapPoint(r, c), want = UnmapPoint(move, c);
    EXPECT_LT(std::hypot(got.X - want.X, got.Y - want.Y), 0.05) << c.X << "," << c.Y;
  }
}
