// Stacking in bands: frames read by rows from FITS files and from the frame
// cache on disk give the stack made from whole frames, bit for bit, for
// every method, with and without trail masking, in bands of any height.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "analysis/TaviStack.h"
#include "analysis/TaviStackFrames.h"
#include "common/TaviError.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"

namespace {

bool SameBits(const TDoubleImage& a, const TDoubleImage& b) {
  return a.SameSize(b) && std::memcmp(a.Data(), b.Data(), a.Size() * sizeof(double)) == 0;
}

// A star field that shifts a little from frame to frame, with noise, lone
// outliers, missing pixels and, in one frame, a faint trail.
std::vector<TDoubleImage> Field(int n, int w, int h) {
  std::vector<TSynthStar> truth;
  const TDoubleImage sky = SynthStarField(w, h, 800, 0, 40, {0, 0, 20000, 3}, &truth);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1);
  std::vector<TDoubleImage> frames;
  for (int k = 0; k < n; ++k) {
    TDoubleImage f = sky;
    AddSynthNoise(f, 8, 300 + static_cast<uint32_t>(k));
    for (double& v : f.Samples()) v = std::round(v + 7 * k);  // 16-bit values, levels apart
    for (int i = 0; i < 6; ++i) f[py(rng)][px(rng)] = 30000;
    if (k % 2 == 1) f[py(rng)][px(rng)] = kNaN;
    frames.push_back(std::move(f));
  }
  for (int x = 0; x < w; ++x)
    for (int dy = -1; dy <= 1; ++dy) frames[2][h / 2 + dy + x / 8][x] += 60;
  return frames;
}

// FITS files of the frames, alternately 16-bit and float, some stored
// bottom-up; NaN only fits the float files.
std::vector<std::string> WriteFrames(const TTempDir& dir, const std::vector<TDoubleImage>& frames) {
  std::vector<std::string> files;
  for (size_t k = 0; k < frames.size(); ++k) {
    const TDoubleImage& f = frames[k];
    const bool bottomUp = k % 3 == 1;
    TDoubleImage stored = f;
    if (bottomUp)
      for (int y = 0; y < f.Height(); ++y)
        std::copy(f[y], f[y] + f.Width(), stored[f.Height() - 1 - y]);
    const bool hasNaN =
        std::any_of(f.Samples().begin(), f.Samples().end(), [](double v) { return std::isnan(v); });
    std::vector<std::string> order;
    if (bottomUp) order.push_back(FitsValueCard("ROWORDER", "'BOTTOM-UP'"));
    std::string bytes;
    if (k % 2 == 0 && !hasNaN) {
      bytes = FitsUInt16File(stored, order);
    } else {
      std::vector<std::string> cards = FitsImageCards(-64, f.Width(), f.Height());
      cards.insert(cards.end(), order.begin(), order.end());
      bytes = FitsFileBytes(cards,
                            FitsSamples(-64, {stored.Samples().begin(), stored.Samples().end()}));
    }
    files.push_back(dir.Write("f" + std::to_string(k) + ".fits", bytes));
  }
  return files;
}

// Frames read by rows from their files (16-bit and float ones), the others
// from the cache.
void AddFrames(TTaviFrameFiles& frames, const std::vector<std::string>& files) {
  for (size_t k = 0; k < files.size(); ++k) {
    TFitsSource source(files[k]);
    TFitsHeader header;
    ReadFitsPlaneHeader(source, header);
    if (k % 4 != 1) {
      frames.AddFitsRows(files[k], header, source.DataStart);
    } else {
      TDoubleImage plane;
      ASSERT_TRUE(ReadFitsPlane(source, plane, header));
      frames.AddPlane(plane);
    }
  }
}

void ExpectSameStack(const TTaviStackResult& a, const TTaviStackResult& b,
                     const std::string& what) {
  EXPECT_TRUE(SameBits(a.Image, b.Image)) << what;
  EXPECT_TRUE(SameBits(a.Rejected, b.Rejected)) << what;
  EXPECT_TRUE(SameBits(a.Coverage, b.Coverage)) << what;
  EXPECT_EQ(a.Method, b.Method) << what;
  EXPECT_EQ(a.RejectedFraction, b.RejectedFraction) << what;
  EXPECT_EQ(a.TrailLines, b.TrailLines) << what;
  EXPECT_EQ(a.TrailValues, b.TrailValues) << what;
  EXPECT_EQ(a.TrailCounts, b.TrailCounts) << what;
}

}  // namespace

TEST(StackInBands, IsTheStackOfWholeFramesForEveryMethodWithAndWithoutTrails) {
  TTempDir dir;
  const int w = 200, h = 70;
  for (int n : {7, 26}) {
    const std::vector<TDoubleImage> planes = Field(n, w, h);
    const std::vector<std::string> files = WriteFrames(dir, planes);
    TTaviFrameFiles frames(dir.Path());
    AddFrames(frames, files);
    ASSERT_EQ(frames.Count(), n);
    for (bool trails : {false, true})
      for (TTaviStackMethod m : {lsmAuto, lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD})
        for (int normalize : {1, 2}) {  // by offsets (the default), by factors (flats)
          TTaviStackOptions o;
          o.Method = m;
          o.Normalize = normalize;
          o.MaskTrails = trails;
          TTaviStackResult whole;
          std::string error;
          ASSERT_TRUE(StackFrames(planes, o, whole, error)) << error;
          if (trails) {
            EXPECT_GE(whole.TrailCounts[2], 1) << "the trail is found";
          }
          // Bands of one row, of a few rows, and a band of every row.
          for (int64_t rows : {1, 9, h}) {
            TTaviStackRun run;
            run.BandBytes = rows * n * w * static_cast<int64_t>(sizeof(double));
            TTaviStackResult banded;
            ASSERT_TRUE(StackFrames(frames, o, banded, error, run)) << error;
            ExpectSameStack(whole, banded,
                            Format("%d frames, %s, normalize %d, trails %d, bands of %d rows", n,
                                   StackMethodName(m).c_str(), normalize, trails ? 1 : 0,
                                   static_cast<int>(rows)));
          }
        }
  }
}

TEST(StackInBands, AStackWithoutMapsHasTheSameImage) {
  const std::vector<TDoubleImage> planes = Field(7, 64, 20);
  TTaviStackOptions o;
  TTaviStackResult whole, image;
  std::string error;
  ASSERT_TRUE(StackFrames(planes, o, whole, error));
  TTaviStackRun run;
  run.Maps = false;
  ASSERT_TRUE(StackFrames(planes, o, image, error, run));
  EXPECT_TRUE(SameBits(whole.Image, image.Image));
  EXPECT_TRUE(image.Rejected.Empty());
  EXPECT_TRUE(image.Coverage.Empty());
  EXPECT_EQ(whole.RejectedFraction, image.RejectedFraction);
}

TEST(FrameFiles, RowsAreThoseOfThePlaneReader) {
  TTempDir dir;
  TDoubleImage plane(23, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) plane[y][x] = 1000 + 37 * y + x;
  std::vector<std::string> cards = FitsImageCards(16, 23, 17);
  cards.push_back(FitsValueCard("BZERO", "32768"));
  cards.push_back(FitsValueCard("BSCALE", "2"));
  cards.push_back(FitsValueCard("BLANK", "-32000"));
  cards.push_back(FitsValueCard("ROWORDER", "'BOTTOM-UP'"));
  std::vector<double> stored;
  for (int y = 16; y >= 0; --y)
    for (int x = 0; x < 23; ++x) stored.push_back(y == 4 && x == 5 ? -32000 : plane[y][x] - 32768);
  const std::string file = dir.Write("scaled.fits", FitsFileBytes(cards, FitsSamples(16, stored)));
  TFitsSource source(file);
  TFitsHeader header;
  TDoubleImage whole;
  ASSERT_TRUE(ReadFitsPlane(source, whole, header));
  EXPECT_TRUE(std::isnan(whole[4][5]));  // BLANK
  EXPECT_TRUE(LoadsAsFitsPlane(source));
  TTaviFrameFiles frames(dir.Path());
  frames.AddFitsRows(file, header, source.DataStart);
  frames.AddPlane(whole);
  for (int k = 0; k < 2; ++k) {
    TTaviRowBuffer buffer;
    for (int y0 : {0, 3, 16}) {
      const int rows = std::min(5, 17 - y0);
      const double* p = frames.Rows(k, y0, rows, buffer);
      EXPECT_EQ(std::memcmp(p, whole[y0], rows * 23 * sizeof(double)), 0) << k << " " << y0;
    }
    EXPECT_TRUE(SameBits(FramePlane(frames, k), whole));
  }

  // A colour mosaic is debayered by the loader: its rows are not the image's.
  std::vector<std::string> bayer = FitsImageCards(16, 24, 16);
  bayer.push_back(FitsValueCard("BAYERPAT", "'RGGB'"));
  const std::string mosaic =
      dir.Write("bayer.fits", FitsFileBytes(bayer, FitsSamples(16, std::vector<double>(384, 100))));
  EXPECT_FALSE(LoadsAsFitsPlane(TFitsSource(mosaic)));
}

TEST(FrameFiles, SayWhyTheirFramesCannotBeKeptOrRead) {
  TTempDir dir;
  TTaviFrameFiles nowhere(dir / "missing");
  try {
    nowhere.AddPlane(TDoubleImage(4, 4, 1.0));
    ADD_FAILURE() << "no cache in a folder that does not exist";
  } catch (const TTaviError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot keep the frames in " + dir / "missing" + ": No such file or directory");
  }
  // The cache leaves no file behind, not even while it is open.
  TTaviFrameFiles kept(dir.Path());
  kept.AddPlane(TDoubleImage(4, 4, 1.0));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  // A file cut short after it was taken fails the stack with its name.
  const std::vector<TDoubleImage> planes = Field(3, 64, 20);
  const std::vector<std::string> files = WriteFrames(dir, planes);
  TTaviFrameFiles frames(dir.Path());
  AddFrames(frames, files);
  std::filesystem::resize_file(files[2], 2880 + 64 * 10 * 2);
  TTaviStackResult r;
  std::string error;
  EXPECT_FALSE(StackFrames(frames, TTaviStackOptions(), r, error));
  EXPECT_EQ(error, "f2.fits: Unexpected end of FITS data.");
  EXPECT_TRUE(r.Image.Empty());
}
