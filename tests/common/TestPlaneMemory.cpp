// Plane storage: large freed blocks are reused for the next plane of the
// same size, and a reused block is filled like a fresh one.

#include <gtest/gtest.h>

#include "common/TaviTypes.h"

TEST(PlaneMemory, FreedLargePlaneIsReusedAndFilledAgain) {
  const double* first = nullptr;
  {
    TDoubleImage a(1000, 1000, TPlaneNoFill{});  // 8 MB
    for (double& v : a.Samples()) v = 7;
    first = a.Data();
  }
  TDoubleImage b(1000, 1000);  // same size: the kept block, zero-filled
  EXPECT_EQ(b.Data(), first);
  for (double v : b.Samples()) ASSERT_EQ(v, 0);
  TDoubleImage c(1000, 1000, 2.5);  // another block while b holds the first
  EXPECT_NE(c.Data(), b.Data());
  EXPECT_EQ(c[999][999], 2.5);
  TDoubleImage copy = c;  // copies are deep
  copy[0][0] = 1;
  EXPECT_EQ(c[0][0], 2.5);
}
