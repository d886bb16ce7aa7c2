/*
 * Exercises ConvertToFits from its hash helper up to its use inside WriteJobSet. XISF and camera
 * raw sources become FITS copies in a converted folder, a FITS source comes back as its own path,
 * and a failure gives an empty path with an error text. The copy's name changes with the version
 * of the source, which is what makes reuse possible. The tests build their inputs in a temporary
 * folder, apart from the last, which compares a fixture with its copy.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviSetAdapters.h"
#include "jobs/TaviSetConvert.h"

namespace {

// A 16 x 16 mono 16-bit XISF with an exposure of 2.5 s.
std::string MonoXisf() {
  std::vector<uint16_t> values;
  // Gives each pixel its own value, so swapped rows or columns would show; the largest, 100 * 255
  // + 7 = 25507, still fits 16 bits.
  for (int i = 0; i < 16 * 16; ++i) values.push_back(static_cast<uint16_t>(100 * i + 7));
  std::string data = XisfUInt16(values);
  return XisfFileBytes(
      "<Image geometry=\"16:16:1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" "
      "location=\"attachment:@POS@:" +
          std::to_string(data.size()) +
          "\"><FITSKeyword name=\"EXPTIME\" value=\"2.5\" comment=\"\"/></Image>",
      data);
}

std::string Card(const std::vector<std::string>& cards, const std::string& name) {
  // The prefix includes the equals sign, so a longer keyword with the same start does not match.
  for (const std::string& c : cards)
    if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1);
  return "<none>";
}

void TouchLater(const std::string& path) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // UTIME_OMIT leaves the access time alone; the modification time moves ten seconds ahead while
  // the content stays the same.
  timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(SetConvert, Fnv1aOfKnownTexts) {
  EXPECT_EQ(Fnv1a32(""), 2166136261u);
  EXPECT_EQ(Fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xBF9CF968u);
}

TEST(SetConvert, XisfBecomesAReusedFitsCopy) {
  TTempDir dir;
  std::string source = dir.Write("img/intra.xisf", MonoXisf());
  std::string error;
  // The folder has a trailing slash here and none in the ConvertedFitsName call below; both must
  // lead to the same path.
  std::string target = ConvertToFits(source, dir / "sets/", error);
  ASSERT_FALSE(target.empty()) << error;
  EXPECT_EQ(target, ConvertedFitsName(source, dir / "sets"));
  EXPECT_EQ(ExtractFilePath(target), dir / "sets/converted/");
  std::string name = ExtractFileName(target);
  ASSERT_EQ(name.size(), std::string("intra-12345678.fits").size()) << name;
  EXPECT_EQ(name.substr(0, 6), "intra-");
  // Eight hex digits follow the six characters of the prefix, so the first other character is the
  // dot at index 14.
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 6), 14u) << name;
  EXPECT_FALSE(FileExists(target + ".tmp"));

  TTaviRawImage image;
  ASSERT_TRUE(LoadRawImage(target, image, error)) << error;
  EXPECT_EQ(image.Planes[0].Width(), 16);
  // Planes are indexed row first: row 2, column 3 at width 16 is sample 2 * 16 + 3 = 35.
  EXPECT_EQ(image.Planes[0][2][3], 100 * 35 + 7);
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(target, cards));
  EXPECT_EQ(Card(cards, "EXPTIME"), "2.5");
  EXPECT_EQ(Card(cards, "BAYERPAT"), "<none>");

  // The same version of the file is converted once.
  WriteFileBytes(target, "kept");
  EXPECT_EQ(ConvertToFits(source, dir / "sets/", error), target);
  EXPECT_EQ(ReadAll(target), "kept");
  // The content is unchanged, so the new name and the fresh conversion come from the modification
  // time alone.
  TouchLater(source);
  std::string newer = ConvertToFits(source, dir / "sets/", error);
  EXPECT_NE(newer, target);
  EXPECT_NE(ReadAll(newer), "kept");
}

TEST(SetConvert, OtherFilesAreNotConvertedAndFailuresAreReported) {
  TTempDir dir;
  // The old text shows that a successful call clears the error.
  std::string error = "stale";
  std::string fits = dir.Write("a.fits", "x");
  EXPECT_EQ(ConvertToFits(fits, dir.Path(), error), fits);
  EXPECT_EQ(error, "");
  // The upper-case extension must still be taken as XISF; otherwise the path would come back
  // unchanged, as for a FITS file.
  std::string broken = dir.Write("b.XISF", "XISF0100 not really");
  EXPECT_EQ(ConvertToFits(broken, dir.Path(), error), "");
  EXPECT_FALSE(error.empty());
  // The folder may exist but must hold no partial copy. The first operand also keeps is_empty from
  // throwing on a missing folder.
  EXPECT_FALSE(DirectoryExists(dir / "converted") &&
               !std::filesystem::is_empty(std::filesystem::path(dir / "converted")));
  EXPECT_EQ(ConvertToFits(dir / "missing.cr2", dir.Path(), error), "");
  EXPECT_FALSE(error.empty());
}

TEST(SetConvert, CameraRawKeepsItsMosaicAndPattern) {
  if (!LoadLibRaw()) GTEST_SKIP() << LibRawStatusText();
  TTempDir dir;
  std::vector<uint16_t> samples(32 * 24);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i % 4000);
  std::string source = dir.Write("shot.dng", TinyDng(32, 24, samples));
  std::string error;
  std::string target = ConvertToFits(source, dir.Path(), error);
  ASSERT_FALSE(target.empty()) << error;
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(target, cards));
  EXPECT_EQ(Card(cards, "BAYERPAT"), "RGGB");
  EXPECT_EQ(Card(cards, "EXPTIME"), "0.5");
  TTaviCfaImage cfa;
  ASSERT_TRUE(LoadCfaPlane(target, cfa, error)) << error;
  // The full sensor width shows that the mosaic was stored as it is, neither binned nor split by
  // colour.
  EXPECT_EQ(cfa.Plane.Width(), 32);
}

TEST(SetConvert, RoddierSetsListTheConvertedCopies) {
  TTempDir dir;
  TTaviJob job;
  job.Folder = dir / "job/";
  job.Profile.PixelUm = 3.8;
  job.AddImage(dir.Write("img/intra.xisf", MonoXisf()), {"Side=intra"});
  job.AddImage(dir.Write("img/extra.fits", "x"), {"Side=extra"});
  std::string set, error;
  ASSERT_TRUE(WriteJobSet(job, lmRoddier, set, error)) << error;
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(set));
  EXPECT_EQ(ini.ReadString("Image1", "File"),
            ConvertedFitsName(dir / "img/intra.xisf", job.SetsFolder()));
  EXPECT_TRUE(FileExists(ini.ReadString("Image1", "File")));
  EXPECT_EQ(ini.ReadString("Image2", "File"), dir / "img/extra.fits");
  // Other modules read XISF themselves.
  ASSERT_TRUE(WriteJobSet(job, lmIF, set, error)) << error;
  ASSERT_TRUE(ini.LoadFile(set));
  EXPECT_EQ(ini.ReadString("Image1", "File"), dir / "img/intra.xisf");

  // A conversion that fails stops the write and leaves the previous set.
  std::string before = ReadAll(job.SetsFolder() + "job.roddierset");
  // The new image counts as used, so the Roddier write has to convert it and fails there.
  job.AddImage(dir.Write("img/bad.xisf", "XISF0100 broken"), {});
  EXPECT_FALSE(WriteJobSet(job, lmRoddier, set, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(job.SetsFolder() + "job.roddierset"), before);
}

TEST(SetConvert, RealXisfFileConvertsToTheSamePlane) {
  TAVI_FIXTURE(source, "xisf/vrruiz_xisf-image-gray-256x256-16bits-zlib.xisf");
  TTempDir dir;
  std::string error;
  std::string target = ConvertToFits(source, dir.Path(), error);
  ASSERT_FALSE(target.empty()) << error;
  TTaviRawImage original, copy;
  ASSERT_TRUE(LoadRawImage(source, original, error)) << error;
  ASSERT_TRUE(LoadRawImage(target, copy, error)) << error;
  ASSERT_TRUE(copy.Planes[0].SameSize(original.Planes[0]));
  const TDoubleImage& a = original.Planes[0];
  const TDoubleImage& b = copy.Planes[0];
  // Samples the first, an inner and the last row and column, for 256 x 256 rows 0, 128, 255 and
  // columns 0, 85, 255. The comparison is at float precision.
  for (int y : {0, a.Height() / 2, a.Height() - 1})
    for (int x : {0, a.Width() / 3, a.Width() - 1})
      EXPECT_FLOAT_EQ(b[y][x], a[y][x]) << x << "," << y;
}
