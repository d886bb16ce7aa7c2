// The capture-folder watch: complete files only, depth, extensions, files
// present at the start, natural order.

#include <filesystem>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "jobs/TaviWatch.h"

namespace {

// Each call starts with an empty list, so the result holds what this one poll reported, and the
// returned count is checked against it every time. A poll also moves the watch on, so a bare
// Poll(watch) in the tests is a step that counts.
std::vector<std::string> Poll(TTaviFolderWatch& watch) {
  std::vector<std::string> files;
  int count = watch.PollWatch(files);
  EXPECT_EQ(count, static_cast<int>(files.size()));
  return files;
}

}  // namespace

TEST(FolderWatch, ReportsAFileOnePollAfterItStoppedGrowing) {
  TTempDir dir;
  TTaviFolderWatch watch;
  EXPECT_FALSE(watch.Active());
  ASSERT_TRUE(watch.StartWatch(dir.Path()));
  EXPECT_EQ(watch.Folder(), dir.Path());
  dir.Write("a.fits", "1");
  EXPECT_TRUE(Poll(watch).empty());  // first seen
  // The content length goes 1, 2, 2 over the three polls, so the third is the first to find the
  // file unchanged since the poll before.
  dir.Write("a.fits", "12");
  EXPECT_TRUE(Poll(watch).empty());  // grew
  EXPECT_EQ(Poll(watch), std::vector<std::string>{dir / "a.fits"});
  // Reported once; rewriting it does not report it again.
  dir.Write("a.fits", "123456");
  EXPECT_TRUE(Poll(watch).empty());
  EXPECT_TRUE(Poll(watch).empty());
}

TEST(FolderWatch, EmptyFilesAndOtherKindsAreNeverReported) {
  TTempDir dir;
  TTaviFolderWatch watch;
  ASSERT_TRUE(watch.StartWatch(dir.Path()));
  dir.Write("empty.fits", "");
  // "x.fits.tmp" shows that the last extension decides, and "FIT" that a bare name without a dot
  // is not taken for an extension.
  for (const char* name : {"x.xisf", "x.cr2", "x.txt", "x.fits.tmp", "FIT"})
    dir.Write(name, "data");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Poll(watch).empty());
  // New files only of the watched kinds after they were seen twice.
  dir.Write("late.fit", "x");
  // This poll merely notes late.fit; the next one finds it unchanged and reports it.
  Poll(watch);
  EXPECT_EQ(Poll(watch), std::vector<std::string>{dir / "late.fit"});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Poll(watch).empty());
}

TEST(FolderWatch, AllWatchedKindsAreReportedTogetherInNaturalOrder) {
  TTempDir dir;
  TTaviFolderWatch watch;
  ASSERT_TRUE(watch.StartWatch(dir.Path()));
  for (const char* name : {"img10.fits", "IMG_0009.png", "img2.FIT", "img_10.jpeg", "b.fts",
                           "c.tiff", "d.TIF", "e.bmp", "f.jpg"})
    dir.Write(name, "data");
  Poll(watch);
  std::vector<std::string> expected;
  // Digit runs compare as numbers, so 2 comes before 10 and 0009 before 10. The underscore sorts
  // after digits, which puts both underscore names behind img10.fits although they were written in
  // another order.
  for (const char* name : {"b.fts", "c.tiff", "d.TIF", "e.bmp", "f.jpg", "img2.FIT", "img10.fits",
                           "IMG_0009.png", "img_10.jpeg"})
    expected.push_back(dir / name);
  EXPECT_EQ(Poll(watch), expected);
}

TEST(FolderWatch, SearchesThreeLevelsOfSubfolders) {
  TTempDir dir;
  TTaviFolderWatch watch;
  ASSERT_TRUE(watch.StartWatch(dir.Path()));
  // The first file lies three folders down and is found; the second lies four down and is not.
  dir.Write("1/2/3/deep3.fits", "x");
  dir.Write("1/2/3/4/deep4.fits", "x");
  Poll(watch);
  EXPECT_EQ(Poll(watch), std::vector<std::string>{dir / "1/2/3/deep3.fits"});
  // Two more polls, because a file first noticed late would need a second look before it showed
  // up.
  Poll(watch);
  EXPECT_TRUE(Poll(watch).empty());
}

TEST(FolderWatch, FilesPresentAtTheStartAreNeverReported) {
  TTempDir dir;
  dir.Write("old.fits", "x");
  // The files taken as already present include those in subfolders, not just those at the top.
  dir.Write("sub/old2.fits", "x");
  TTaviFolderWatch watch;
  ASSERT_TRUE(watch.StartWatch(dir.Path() + "."));  // made absolute with a separator
  EXPECT_EQ(watch.Folder(), dir.Path());
  // A changed length does not turn an old file into a new one, so the watch must remember it by
  // its path.
  dir.Write("old.fits", "changed and longer");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Poll(watch).empty());
}

TEST(FolderWatch, MissingFolderAndStop) {
  TTempDir dir;
  TTaviFolderWatch watch;
  EXPECT_FALSE(watch.StartWatch(""));
  EXPECT_FALSE(watch.StartWatch(dir / "none"));
  EXPECT_FALSE(watch.Active());
  EXPECT_TRUE(Poll(watch).empty());

  ASSERT_TRUE(watch.StartWatch(dir / ""));
  dir.Write("sub/a.fits", "x");
  // After this poll sub/a.fits has been seen once, and one more would report it. The empty result
  // after StopWatch therefore shows that the pending file was dropped.
  Poll(watch);
  watch.StopWatch();
  EXPECT_FALSE(watch.Active());
  EXPECT_EQ(watch.Folder(), "");
  EXPECT_TRUE(Poll(watch).empty());

  // A folder that disappears while watched yields nothing.
  ASSERT_TRUE(watch.StartWatch(dir / "sub"));
  std::filesystem::remove_all(dir / "sub");
  EXPECT_TRUE(Poll(watch).empty());
}

TEST(NaturalCompare, OrdersAsAPersonCounts) {
  struct TCase {
    const char *a, *b;
    int sign;
  };
  // In "x9y" against "x09z" both numbers are 9, so y before z decides; a plain ordinal comparison
  // would put x09z first. The 20-digit number is larger than a signed 64-bit integer can hold, so
  // digit runs must not be converted to one.
  const TCase cases[] = {
      {"img2.fits", "img10.fits", -1},
      {"IMG_0009", "img_10", -1},
      {"img10", "img2", 1},
      {"abc", "ABC", 1},  // equal without case: the ordinal comparison decides
      {"abc", "abc", 0},
      {"img01", "img1", -1},  // same value: ordinal decides
      {"a", "ab", -1},
      {"ab1", "ab", 1},
      {"0", "00", -1},
      {"x9y", "x09z", -1},
      {"a_b", "aB", 1},
      {"", "", 0},
      {"", "a", -1},
      {"12345678901234567890", "9", 1},
  };
  for (const TCase& c : cases) {
    int r = NaturalCompare(c.a, c.b);
    // The sign of the result is what counts, so any positive or negative value is reduced to 1 or
    // -1 before it is compared.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, otherwise a sort using this comparison would have
    // no consistent order.
    int back = NaturalCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}
