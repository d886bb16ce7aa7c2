/*
 * Builds results from lists of Zernike coefficients and checks what CompareResults makes of each
 * pair. Disc gives the pupil and MapResult fills it with a map, so the true difference of two
 * results is known from their lists. The tests then vary one thing at a time: the coefficients,
 * the validity, size or overlap of the maps, and the wavelength. A refusal is read from Valid and
 * Note together, while a mere remark leaves Valid true.
 */
#include <cmath>

#include "TaviTestSupport.h"
#include "results/TaviCompare.h"
#include "results/TaviZernike.h"

namespace {

TByteMask Disc(int n, double radius = 0.98) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) mask[r][c] = std::hypot(PupilX(c, n), PupilY(r, n)) <= radius;
  return mask;
}

// The position in the list is the mode number and the values are in nm: 0 is piston, 1 and 2 the
// tilts, 4 defocus, 7 coma and 12 spherical aberration.
TTaviResult MapResult(const TDoubleVector& coefficients, const TByteMask& mask,
                      double lambda = 632.8) {
  TTaviResult r;
  r.Valid = true;
  r.Wft.GridSize = mask.Width();
  r.Wft.Map = ZernikeMap(coefficients, mask.Width(), mask, 0);
  r.Wft.Mask = mask;
  r.Lambda = lambda;
  return r;
}

}  // namespace

TEST(CompareResults, RemovesAlignmentTermsFromTheDifference) {
  TByteMask mask = Disc(64, 1.0);  // the full disc, where coma has no tilt in it
  TTaviResult a = MapResult({3, 0, 0, 0, 10, 0, 0, 8, 0, 0, 0, 0, 15}, mask);

  TTaviComparison same = CompareResults(a, a);
  ASSERT_TRUE(same.Valid) << same.Note;
  EXPECT_EQ(same.DiffRms, 0);
  EXPECT_EQ(same.DiffPv, 0);
  EXPECT_EQ(same.Note, "");

  // Piston, both tilts and defocus of the other measurement vanish.
  TTaviResult aligned = MapResult({-20, 7, -4, 0, 31, 0, 0, 8, 0, 0, 0, 0, 15}, mask);
  TTaviComparison c = CompareResults(a, aligned);
  ASSERT_TRUE(c.Valid);
  EXPECT_LT(c.DiffRms, 1e-9);
  EXPECT_LT(c.DiffPv, 1e-9);

  // What is left is the real difference: here 6 nm of coma less in B.
  TTaviResult b = MapResult({0, 1, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 15}, mask);
  c = CompareResults(a, b);
  ASSERT_TRUE(c.Valid);
  TDoubleImage coma = ZernikeMap({0, 0, 0, 0, 0, 0, 0, 6}, 64, mask, 0);
  double pv, rms;
  MapStats(coma, mask, pv, rms);
  // Coma goes from 8 to 2, hence the 6 above. The tolerance is needed because modes sampled on
  // pixels are not exactly orthogonal, so removing the alignment terms takes a trace of coma
  // along.
  EXPECT_NEAR(c.DiffRms, rms, 0.05);
  EXPECT_NEAR(c.DiffPv, pv, 0.5);
  EXPECT_EQ(c.DiffMask, mask);
  EXPECT_EQ(c.DiffMap[0][0], 0);
}

TEST(CompareResults, RefusesWhatCannotBeCompared) {
  TByteMask mask = Disc(64);
  TTaviResult a = MapResult({0, 0, 0, 0, 10}, mask);
  TTaviResult invalid = a;
  invalid.Valid = false;
  EXPECT_EQ(CompareResults(a, invalid).Note, "two valid results are needed");
  EXPECT_EQ(CompareResults(invalid, a).Note, "two valid results are needed");
  EXPECT_FALSE(CompareResults(a, invalid).Valid);

  TTaviResult other = MapResult({0, 0, 0, 0, 10}, Disc(32));
  EXPECT_EQ(CompareResults(a, other).Note, "maps of different size");
  // Compared with itself, so the sizes do agree: a grid of 4 is refused for being too small, under
  // the same note.
  TTaviResult tiny = MapResult({0}, TByteMask(4, 4, 1));
  EXPECT_EQ(CompareResults(tiny, tiny).Note, "maps of different size");

  // 49 common pixels are too few, 50 are enough.
  for (int common : {49, 50}) {
    TByteMask left(64, 64, 0), right(64, 64, 0);
    for (int i = 0; i < 200; ++i) left.Data()[i] = 1;
    // The left pupil holds pixels 0 .. 199 and the right one starts at 200 - common: for 49 that
    // is 151, and 151 .. 199 are the 49 shared pixels.
    for (int i = 200 - common; i < 400; ++i) right.Data()[i] = 1;
    TTaviComparison c =
        CompareResults(MapResult({0, 0, 0, 0, 10}, left), MapResult({0, 0, 0, 0, 10}, right));
    EXPECT_EQ(c.Valid, common == 50) << common;
    EXPECT_EQ(c.Note, common == 50 ? "" : "the pupils do not overlap") << common;
  }
}

TEST(CompareResults, RemarksOnDifferentWavelengths) {
  TByteMask mask = Disc(32);
  TTaviResult a = MapResult({0, 0, 0, 0, 10}, mask, 632.8);
  // A gap of 0.4 nm passes without a remark, one of 82.8 nm below gets it.
  TTaviComparison close = CompareResults(a, MapResult({0, 0, 0, 0, 10}, mask, 633.2));
  EXPECT_TRUE(close.Valid);
  EXPECT_EQ(close.Note, "");
  TTaviComparison far = CompareResults(a, MapResult({0, 0, 0, 0, 10}, mask, 550));
  EXPECT_TRUE(far.Valid);
  EXPECT_EQ(far.Note, "different wavelengths 632.8 / 550.0 nm (maps in nm are compared)");
}
