// Master files: combination, header cards, reuse by signature, row order,
// the subtracted master of flats, and the failures that leave no file.

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"

namespace {

// The same seed repeats the same plane within a run. Samples are rounded to whole numbers, which a
// float file holds exactly at these levels, so expected values can be computed from the planes in
// memory.
TDoubleImage NoisePlane(int w, int h, double level, double sigma, uint32_t seed) {
  TDoubleImage p(w, h);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(level, sigma);
  for (double& v : p.Samples()) v = std::round(n(rng));
  return p;
}

// OBJECT is there to be dropped by the master. The order differs on purpose from the one the
// master uses, and the optional extra card goes last.
std::vector<std::string> CameraCards(double exposure, const std::string& extra = "") {
  std::vector<std::string> cards = {
      FitsCardText("OBJECT", "not copied"), FitsCardText("IMAGETYP", "Dark Frame"),
      FitsCardText("INSTRUME", "Cam 1"),    FitsCardFloat("EXPTIME", exposure),
      FitsCardFloat("CCD-TEMP", -10),       FitsCardFloat("GAIN", 120),
      FitsCardFloat("XPIXSZ", 3.76)};
  if (!extra.empty()) cards.push_back(extra);
  return cards;
}

std::string WriteFrame(const std::string& path, const TDoubleImage& plane,
                       const std::vector<std::string>& cards) {
  std::string error;
  EXPECT_TRUE(WriteFitsFloat(path, plane, cards, error)) << error;
  return path;
}

// FITS headers are made of 80-byte cards with the key in the first eight bytes. The walk stops at
// END, so pixel data are never taken for cards.
std::vector<std::string> CardKeys(const std::string& file) {
  const std::string bytes = ReadAll(file);
  std::vector<std::string> keys;
  for (size_t pos = 0; pos + 80 <= bytes.size(); pos += 80) {
    const std::string key = Trim(bytes.substr(pos, 8));
    if (key == "END") break;
    keys.push_back(key);
  }
  return keys;
}

// Gives the plane in picture order, with ROWORDER applied by the reader. FirstStoredValue looks at
// the bytes as they lie in the file.
TDoubleImage ReadPlane(const std::string& file) {
  TDoubleImage plane;
  TFitsHeader header;
  ReadFitsPlane(file, plane, header);
  return plane;
}

// n noisy 16 x 12 darks d0.fits, d1.fits, ...; planes receives their planes.
TStringArray WriteDarks(const TTempDir& dir, int n, uint32_t seed, double exposure,
                        std::vector<TDoubleImage>& planes) {
  TStringArray frames;
  for (int i = 0; i < n; ++i) {
    // Each frame gets its own seed, so frames differ from each other. The planes are appended:
    // pass an empty list if its indices are to match the file numbers.
    planes.push_back(NoisePlane(16, 12, 1000, 20, seed + static_cast<uint32_t>(i)));
    frames.push_back(WriteFrame(dir / Format("d%d.fits", i), planes.back(), CameraCards(exposure)));
  }
  return frames;
}

// Reference median, worked out separately from the code under test. With an even count it is the
// mean of the two middle values.
double MedianAt(const std::vector<TDoubleImage>& planes, int x, int y) {
  std::vector<double> v;
  for (const TDoubleImage& p : planes) v.push_back(p[y][x]);
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The first sample of the data, as stored (float files only).
float FirstStoredValue(const std::string& file) {
  const std::string bytes = ReadAll(file);
  size_t end = 0;
  while (end + 80 <= bytes.size() && Trim(bytes.substr(end, 8)) != "END") end += 80;
  // Data start at the first 2880-byte block after the one holding END: with END at byte 1200, 1200
  // / 2880 is 0 and the data begin at 2880.
  const size_t data = (end / 2880 + 1) * 2880;
  uint32_t bits = 0;
  // FITS stores big-endian values. Shifting the bytes together gives the right bits on any host,
  // and at() throws if the file is too short.
  for (int i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes.at(data + i));
  float v;
  // Copying the bits avoids reading an integer through a float pointer, which the language does
  // not allow.
  std::memcpy(&v, &bits, 4);
  return v;
}

void SetFileTime(const std::string& path, time_t seconds) {
  struct utimbuf t = {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

std::string CardOf(const std::string& file, const std::string& key) {
  std::vector<std::string> cards;
  ReadHeaderCards(file, cards);
  for (const std::string& c : cards)
    if (NameOfLine(c) == key) return ValueOfLine(c);
  // A text of its own tells a missing card from one with an empty value.
  return "<none>";
}

}  // namespace

TEST(CalibMasters, DarkMasterIsTheStackWithTheCardsInOrderAndIsReused) {
  TTempDir dir;
  std::vector<TDoubleImage> planes;
  const TStringArray frames = WriteDarks(dir, 5, 10, 300, planes);
  const std::string library = dir / "data/Masters";  // created with its parents
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", library, path, message, error)) << error;
  // The name is computed here from the same frames, so this checks that BuildMaster names its file
  // by the signature.
  const std::string name = MasterFileName(lckDark, MasterSignature(lckDark, frames, ""));
  EXPECT_EQ(path, library + "/" + name);
  EXPECT_EQ(message, "dark master of 5 frames (median, rejected 0.00 %) -> " + name);
  // No temporary neighbour may remain once the master is complete.
  EXPECT_FALSE(FileExists(path + ".tmp"));
  // Structure cards come first, then the copied camera cards in the master's own order, then the
  // CAL cards. OBJECT is absent because it is not among the copied keys.
  EXPECT_EQ(CardKeys(path),
            (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "INSTRUME",
                                      "IMAGETYP", "GAIN", "CCD-TEMP", "EXPTIME", "XPIXSZ",
                                      "CALKIND", "CALFRAMS", "CALMETH", "CALSIG"}));
  EXPECT_EQ(CardOf(path, "CALKIND"), "dark");
  EXPECT_EQ(CardOf(path, "CALFRAMS"), "5");
  EXPECT_EQ(CardOf(path, "CALMETH"), "median");
  // "master-dark-" has 12 characters; the eight hex digits after it must be repeated in the
  // header.
  EXPECT_EQ(CardOf(path, "CALSIG"), name.substr(12, 8));
  EXPECT_EQ(CardOf(path, "INSTRUME"), "Cam 1");
  EXPECT_EQ(CardOf(path, "XPIXSZ"), "3.76");
  const TDoubleImage master = ReadPlane(path);
  for (int y = 0; y < 12; y += 5)
    for (int x = 0; x < 16; x += 3) EXPECT_FLOAT_EQ(master[y][x], MedianAt(planes, x, y));

  // The same frames: reused without writing; a touched frame: a new master.
  SetFileTime(path, 1600000000);
  std::string again;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", library, again, message, error));
  EXPECT_EQ(again, path);
  EXPECT_EQ(message, "dark master of 5 frames reused (" + name + ")");
  EXPECT_EQ(FileDateTime(path), UnixTimeToLocal(1600000000));  // not written again
  // A frame's time is part of the signature, so touching one frame leads to a new name; the
  // earlier master is left in place.
  SetFileTime(frames[2], 1700000000);
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", library, again, message, error));
  EXPECT_NE(again, path);
  EXPECT_TRUE(FileExists(path) && FileExists(again));
  EXPECT_NE(message.find(" -> "), std::string::npos);
}

TEST(CalibMasters, BottomUpFramesGiveABottomUpMaster) {
  TTempDir dir;
  // Each value names its place: 10 times the row plus the column, from 0 to 23.
  TDoubleImage ramp(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ramp[y][x] = 10 * y + x;
  TStringArray frames;
  for (int i = 0; i < 3; ++i)
    frames.push_back(WriteFrame(dir / Format("f%d.fits", i), ramp,
                                CameraCards(10, FitsCardText("ROWORDER", "BOTTOM-UP"))));
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckBias, frames, "", dir / "m", path, message, error)) << error;
  // Read through the declared row order, master and frame agree.
  EXPECT_EQ(ReadPlane(path), ReadPlane(frames[0]));
  EXPECT_EQ(CardOf(path, "ROWORDER"), "BOTTOM-UP");
  // Stored bottom-up: the file's first row is the picture's last.
  EXPECT_EQ(FirstStoredValue(path), FirstStoredValue(frames[0]));
  // The ramp is stored with its row 0 first, and the reader turns it over: picture row 0 is ramp
  // row 2, so 10 * 2 + 0 = 20. This proves the flip really happens; the comparisons above would
  // also agree if neither file were flipped.
  EXPECT_EQ(ReadPlane(path)[0][0], 20);
}

TEST(CalibMasters, FlatIsCombinedWithoutItsSubtractedMasterAndKeepsItsLevel) {
  TTempDir dir;
  // The level rises from 100 to 109 across the columns, so a subtraction that is skipped or not
  // undone shifts the result far beyond the tolerance.
  TDoubleImage sub(10, 8, 0.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) sub[y][x] = 100 + x;
  const std::string subFile = WriteFrame(dir / "master-flatdark-00000001.fits", sub, {});
  // The flats are one pattern at three brightnesses: once scaled to the first
  // they agree, so the master is that pattern plus the flat dark.
  const TDoubleImage base = NoisePlane(10, 8, 5000, 50, 30);
  TStringArray frames;
  const double gains[] = {1.0, 2.0, 1.5};
  for (int i = 0; i < 3; ++i) {
    TDoubleImage frame = base;
    // For a base value of 5000 in column 0 the frames hold 5100, 10100 and 7600. Less the flat
    // dark that is 5000, 10000 and 7500, which scale to 5000 each; adding the 100 back gives 5100.
    // Scaling without subtracting first would not make the frames agree.
    for (size_t k = 0; k < frame.Size(); ++k)
      frame.Data()[k] = base.Data()[k] * gains[i] + sub.Data()[k];
    frames.push_back(WriteFrame(dir / Format("flat%d.fits", i), frame, CameraCards(2)));
  }
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckFlat, frames, subFile, dir / "m", path, message, error)) << error;
  // Only the file name is recorded, without its folder.
  EXPECT_EQ(CardOf(path, "CALSUB"), "master-flatdark-00000001.fits");
  EXPECT_EQ(CardKeys(path).back(), "CALSUB");
  const TDoubleImage master = ReadPlane(path);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_NEAR(master[y][x], base[y][x] + sub[y][x], 0.01);

  // Another subtracted master names another file.
  const std::string biasFile = WriteFrame(dir / "master-bias-00000002.fits", sub, {});
  std::string other;
  ASSERT_TRUE(BuildMaster(lckFlat, frames, biasFile, dir / "m", other, message, error));
  EXPECT_NE(other, path);
}

TEST(CalibMasters, FailedBuildsWriteNoMaster) {
  TTempDir dir;
  const TDoubleImage plane = NoisePlane(8, 6, 1000, 10, 1);
  const std::string a = WriteFrame(dir / "a.fits", plane, {});
  const std::string b = WriteFrame(dir / "b.fits", NoisePlane(9, 6, 1000, 10, 2), {});
  // The data have the full length for three 16-bit planes, so the colour planes are the only
  // reason to refuse this file.
  const std::string colour = dir.Write(
      "c.fits", FitsFileBytes(FitsImageCards(16, 8, 6, 3), std::string(8 * 6 * 3 * 2, '\0')));
  // Five bytes of data where 8 x 6 samples of 16 bits need 96.
  const std::string bad =
      dir.Write("bad.fits", FitsFileBytes(FitsImageCards(16, 8, 6), "short", false));
  // A plain file in the place of a parent folder makes creating the folder below it fail.
  const std::string aFile = dir.Write("file", "x");
  struct TCase {
    TTaviCalibKind Kind;
    TStringArray Frames;
    std::string Sub, Folder, Error;
  };
  // One usable frame out of two is refused here, while three out of five are enough in
  // BadFramesAreLeftOutWithTheirReasons. Each case has its own folder, so no case can find a file
  // left by another.
  const TCase cases[] = {
      {lckDark, {}, "", dir / "m1", "no frames"},
      // Half of the frames left out is too many.
      {lckDark, {a, colour}, "", dir / "m2", "1 of 2 frames usable: c.fits (colour planes)"},
      {lckDark, {a, b}, "", dir / "m3", "1 of 2 frames usable: b.fits (other size than a.fits)"},
      {lckDark, {a, bad}, "", dir / "m4", "1 of 2 frames usable: bad.fits ("},
      {lckDark,
       {a, dir / "gone.png"},
       "",
       dir / "m5",
       "1 of 2 frames usable: gone.png (File not found"},
      {lckFlat, {a, a}, b, dir / "m6", "flat dark / bias master does not fit the flats: "},
      {lckFlat,
       {a, a},
       dir / "gone.fits",
       dir / "m7",
       "flat dark / bias master does not fit the flats: gone.fits"},
      {lckDark, {a}, "", aFile + "/m", "cannot create the folder"},
  };
  for (const TCase& c : cases) {
    std::string path, message, error;
    EXPECT_FALSE(BuildMaster(c.Kind, c.Frames, c.Sub, c.Folder, path, message, error)) << c.Error;
    // Only the start is compared, so a case may leave out the detail that follows, such as the
    // reader's own message.
    EXPECT_EQ(error.substr(0, c.Error.size()), c.Error);
    EXPECT_TRUE(path.empty());
    // The signature can be computed even when frames are missing, so the name a master would have
    // had is known and can be looked for, with its temporary file.
    const std::string name = MasterFileName(c.Kind, MasterSignature(c.Kind, c.Frames, c.Sub));
    EXPECT_FALSE(PathExists(c.Folder + "/" + name) || PathExists(c.Folder + "/" + name + ".tmp"))
        << c.Error;
  }
}

// A truncated FITS and a colour frame among the darks are left out with their
// reasons; the master is the median of the rest, named for all the frames.
TEST(CalibMasters, BadFramesAreLeftOutWithTheirReasons) {
  TTempDir dir;
  std::vector<TDoubleImage> planes;
  TStringArray frames = WriteDarks(dir, 3, 30, 300, planes);
  // One header block and 100 bytes of the 768 that 16 x 12 floats need: the header reads well and
  // only the data end too early.
  frames.push_back(dir.Write("d9.fits", ReadAll(frames[0]).substr(0, 2880 + 100)));
  frames.push_back(dir.Write(
      "c.fits", FitsFileBytes(FitsImageCards(16, 16, 12, 3), std::string(16 * 12 * 3 * 2, '\0'))));
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "m", path, message, error)) << error;
  // The signature covers all five frames, bad ones included, so a repaired frame would lead to a
  // new master. CALFRAMS below counts only the three that were used.
  EXPECT_EQ(path, dir / "m/" + MasterFileName(lckDark, MasterSignature(lckDark, frames, "")));
  EXPECT_EQ(message, "dark master of 3 frames (median, rejected 0.00 %) -> " +
                         ExtractFileName(path) +
                         "; 2 left out: d9.fits (Unexpected end of FITS data.), c.fits (colour "
                         "planes)");
  EXPECT_EQ(CardOf(path, "CALFRAMS"), "3");
  // The list of planes holds only the good darks, so the reference median is free of the two bad
  // frames.
  const TDoubleImage master = ReadPlane(path);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_FLOAT_EQ(master[y][x], MedianAt(planes, x, y));

  // Frames without values are no frames: eight of them make no master.
  TStringArray empty;
  for (int i = 0; i < 8; ++i)
    empty.push_back(WriteFrame(dir / Format("n%d.fits", i), TDoubleImage(16, 12, kNaN), {}));
  EXPECT_FALSE(BuildMaster(lckDark, empty, "", dir / "m", path, message, error));
  const std::string none = " (no values: every pixel is NaN or infinite)";
  // The message names the first three frames and counts the rest: 3 + 5 = 8.
  EXPECT_EQ(error, "0 of 8 frames usable: n0.fits" + none + ", n1.fits" + none + ", n2.fits" +
                       none + " and 5 more");
}

// A master cut short keeps its name and signature card but no longer reads:
// it is made again, never reused.
TEST(CalibMasters, ADamagedMasterIsMadeAgain) {
  TTempDir dir;
  std::vector<TDoubleImage> planes;
  const TStringArray frames = WriteDarks(dir, 3, 0, 60, planes);
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "m", path, message, error)) << error;
  const std::string whole = ReadAll(path);
  // The cut leaves the header whole, so name and CALSIG still match. Only reading the data can
  // show the damage, which is why reuse cannot rely on the signature alone.
  dir.Write("m/" + ExtractFileName(path), whole.substr(0, 2880 + 100));  // within the data
  std::string again;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "m", again, message, error)) << error;
  EXPECT_EQ(again, path);
  EXPECT_EQ(message, "dark master of 3 frames (median, rejected 0.00 %) -> " +
                         ExtractFileName(path) + "; the earlier " + ExtractFileName(path) +
                         " was damaged (Unexpected end of FITS data.)");
  // The rebuilt file equals the first byte for byte, so a master must not contain anything that
  // changes between runs, such as its time of writing. Comparing inside EXPECT_TRUE keeps binary
  // data out of a failure message.
  EXPECT_TRUE(ReadAll(path) == whole);
  // A third build shows that the repaired file is accepted again.
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "m", again, message, error));
  EXPECT_EQ(message, "dark master of 3 frames reused (" + ExtractFileName(path) + ")");
}

TEST(CalibMasters, CameraRawFramesGiveTheirKeyAndTheMastersFallbackCards) {
  // LibRaw is loaded at run time; where it is not available, the test is skipped instead of
  // failing.
  if (!LoadLibRaw()) GTEST_SKIP() << LibRawStatusText();
  TTempDir dir;
  TDngOptions o;
  o.Pattern = "GBRG";
  o.Exposure = 30;
  TStringArray frames;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint16_t> samples(32 * 24);
    // Frame i lies i above frame 0 at every pixel: sample 1 is 207, 208 and 209. The median is
    // therefore frame 1 everywhere, which is why frames[1] serves as the reference below.
    for (size_t k = 0; k < samples.size(); ++k)
      samples[k] = static_cast<uint16_t>(200 + (k * 7) % 50 + i);
    frames.push_back(dir.Write(Format("d%d.dng", i), TinyDng(32, 24, samples, o)));
  }
  EXPECT_TRUE(IsCalibImageFile(frames[0]));
  const TTaviFrameKey key = ReadFrameKey(frames[0]);
  EXPECT_TRUE(key.Valid);
  EXPECT_EQ(FrameKeyText(key), "Tavi TestCam 32x24 GBRG 30 s");
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "m", path, message, error)) << error;
  // A camera raw file has no FITS cards to copy, so pattern, exposure and camera are written from
  // the frame key. The key knows no gain or temperature, and the card list below has neither.
  EXPECT_EQ(CardOf(path, "BAYERPAT"), "GBRG");
  EXPECT_EQ(CardOf(path, "EXPTIME"), "30");
  EXPECT_EQ(CardOf(path, "INSTRUME"), "Tavi TestCam");
  EXPECT_EQ(CardKeys(path), (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1",
                                                      "NAXIS2", "BAYERPAT", "EXPTIME", "INSTRUME",
                                                      "CALKIND", "CALFRAMS", "CALMETH", "CALSIG"}));
  // The master is the mosaic, not a debayered picture: the median of the raw samples.
  TTaviCfaImage cfa;
  ASSERT_TRUE(LoadCfaPlane(frames[1], cfa, error)) << error;
  EXPECT_EQ(ReadPlane(path), cfa.Plane);
  // Its key fits the frames' light in the library.
  EXPECT_EQ(FindLibraryMaster(dir / "m", lckDark, key, message), path);
}

TEST(CalibMasters, LongAndQuotedCardValuesStayReadable) {
  TTempDir dir;
  // Ten characters longer than the 60 that the master keeps of a text value.
  const std::string longType(70, 'x');
  TStringArray frames;
  for (int i = 0; i < 2; ++i)
    frames.push_back(
        WriteFrame(dir / Format("f%d.fits", i), NoisePlane(8, 6, 100, 1, i),
                   {FitsCardText("INSTRUME", "Bob's cam"), FitsCardText("IMAGETYP", longType),
                    FitsCardText("GAIN", "high")}));
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckBias, frames, "", dir / "m", path, message, error)) << error;
  // FITS doubles an apostrophe inside a quoted string; copying must undo and redo this, or the
  // value would end after "Bob".
  EXPECT_EQ(CardOf(path, "INSTRUME"), "Bob's cam");
  EXPECT_EQ(CardOf(path, "IMAGETYP"), longType.substr(0, 60));
  EXPECT_EQ(CardOf(path, "GAIN"), "<none>");  // not a number: not copied as one
  EXPECT_EQ(CardOf(path, "CALKIND"), "bias");
}
