// Frame keys, matching, folder search, frame choice, signatures and the
// library search of calibration masters.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "calibration/TaviCalibLib.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// A small 16-bit FITS frame with the given value cards ("GAIN", "120").
std::string FrameBytes(int w, int h,
                       const std::vector<std::pair<std::string, std::string>>& cards) {
  // Card values go in as raw FITS text, so a string must bring its own quotes ('Ha') while a
  // number stands bare. Each pixel is 1000, because these tests read headers and never look at
  // samples.
  std::vector<std::string> extra;
  for (const auto& [key, value] : cards) extra.push_back(FitsValueCard(key, value));
  return FitsUInt16File(TDoubleImage(w, h, 1000.0), extra);
}

// Only exposure and temperature are on the cards. Camera, gain and offset stay unknown, so they
// cannot decide a match between frames made here.
std::string Dark(double exposure, double temp = -10) {
  return FrameBytes(8, 6, {{"EXPTIME", FloatText(exposure)}, {"CCD-TEMP", FloatText(temp)}});
}

// Signatures and library ranking depend on file times, so tests pin them to whole seconds instead
// of relying on when a file was written. The assertion leaves only this helper on failure; the
// calling test goes on.
void SetFileTime(const std::string& path, time_t seconds) {
  struct utimbuf t = {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// The reference for the match table. Binning and filter keep their defaults, which is why its key
// text below mentions neither.
TTaviFrameKey LightKey() {
  TTaviFrameKey k;
  k.Valid = true;
  k.Camera = "Cam 1";
  k.Bayer = "RGGB";
  k.Width = 4144;
  k.Height = 2822;
  k.Gain = 120;
  k.Offset = 30;
  k.Temperature = -10;
  k.Exposure = 300;
  return k;
}

}  // namespace

TEST(CalibLib, FolderNamesGiveTheirKinds) {
  // The second value is the expected kind, or -1 for a name that must be refused. Case, hyphen,
  // underscore and blanks do not matter, so "flat dark s" still means flat darks, but the extra
  // digit in "Darks 2" does.
  const std::pair<const char*, int> cases[] = {
      {"Dark", lckDark},           {"DARKS", lckDark},   {"Flat-Darks", lckFlatDark},
      {"dark_flat", lckFlatDark},  {"Offsets", lckBias}, {"bias", lckBias},
      {"Flats", lckFlat},          {"Darks 2", -1},      {"Lights", -1},
      {"flat dark s", lckFlatDark}};
  for (const auto& [name, expected] : cases) {
    TTaviCalibKind kind = lckFlat;
    const bool found = CalibFolderKind(name, kind);
    EXPECT_EQ(found, expected >= 0) << name;
    // On refusal the value left in kind has no meaning, so it is compared only after a hit.
    if (found) {
      EXPECT_EQ(kind, expected) << name;
    }
  }
  // The decision rests on the extension alone, whatever its case; none of these paths is created
  // by the test.
  EXPECT_TRUE(IsCalibImageFile("/a/b.FITS"));
  EXPECT_TRUE(IsCalibImageFile("/a/b.cr2"));
  EXPECT_FALSE(IsCalibImageFile("/a/notes.txt"));
}

TEST(CalibLib, KeysMatchWithinTheirTolerances) {
  struct TCase {
    const char* What;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*Change)(TTaviFrameKey&);
    bool CheckTemperature;
    const char* Reason;  // "" = fits
  };
  // The reason quotes the frame's own value, not the light's. Limits are tested from both sides:
  // against gain 120, 120.5 fits and 120.6 does not; against -10 °C, -7.1 fits and -6.9 does not.
  // An unknown value, whether an empty camera or a NaN gain, fits everything.
  const TCase cases[] = {
      {"same", [](TTaviFrameKey&) {}, true, ""},
      {"size", [](TTaviFrameKey& k) { k.Width = 4000; }, true, "size 4000x2822"},
      {"binning", [](TTaviFrameKey& k) { k.Binning = 2; }, true, "binning 2"},
      {"camera case", [](TTaviFrameKey& k) { k.Camera = "CAM 1"; }, true, ""},
      {"camera", [](TTaviFrameKey& k) { k.Camera = "Cam 2"; }, true, "camera Cam 2"},
      {"no camera", [](TTaviFrameKey& k) { k.Camera.clear(); }, true, ""},
      {"bayer", [](TTaviFrameKey& k) { k.Bayer = "BGGR"; }, true, "Bayer BGGR"},
      {"gain 120.5", [](TTaviFrameKey& k) { k.Gain = 120.5; }, true, ""},
      {"gain 120.6", [](TTaviFrameKey& k) { k.Gain = 120.6; }, true, "gain 120.6"},
      {"no gain", [](TTaviFrameKey& k) { k.Gain = kNaN; }, true, ""},
      {"offset", [](TTaviFrameKey& k) { k.Offset = 31; }, true, "offset 31"},
      {"2.9 warmer", [](TTaviFrameKey& k) { k.Temperature = -7.1; }, true, ""},
      {"3.1 warmer", [](TTaviFrameKey& k) { k.Temperature = -6.9; }, true, "temperature -6.9 °C"},
      {"3.1 warmer unchecked", [](TTaviFrameKey& k) { k.Temperature = -6.9; }, false, ""},
      {"size before gain",
       [](TTaviFrameKey& k) {
         // Two mismatches at once: the size is checked before the gain, so only the size is
         // reported.
         k.Gain = 0;
         k.Height = 1;
       },
       true, "size 4144x1"},
      {"exposure and filter not compared",
       [](TTaviFrameKey& k) {
         // These two are judged later by SelectCalibFrames, so the key match has to let them pass.
         k.Exposure = 1;
         k.Filter = "Ha";
       },
       true, ""},
  };
  for (const TCase& c : cases) {
    // A fresh key for each case, so that changes do not add up from row to row.
    TTaviFrameKey frame = LightKey();
    c.Change(frame);
    std::string reason;
    // The expected result comes from the reason text: an empty string starts with the zero
    // character, which means the keys must fit.
    EXPECT_EQ(FrameKeysMatch(frame, LightKey(), c.CheckTemperature, reason), *c.Reason == 0)
        << c.What;
    EXPECT_EQ(reason, c.Reason) << c.What;
  }
}

TEST(CalibLib, ExposureDistanceAndKeyText) {
  // Two unknown exposures count as equal. One unknown or zero exposure gives a fixed huge distance
  // instead of NaN or infinity, so results can still be ordered.
  EXPECT_EQ(ExposureDistance(kNaN, kNaN), 0);
  EXPECT_EQ(ExposureDistance(kNaN, 5), 1000000);
  EXPECT_EQ(ExposureDistance(0, 5), 1000000);
  // The distance is the natural logarithm of the ratio: 600 s against 300 s gives ln 2, about
  // 0.693.
  EXPECT_NEAR(ExposureDistance(600, 300), std::log(2.0), 1e-12);
  // The limit for "same exposure" lies between ln(305/300), about 0.0165, and ln(307/300), about
  // 0.0231.
  EXPECT_LT(ExposureDistance(305, 300), kSameExposure);
  EXPECT_GE(ExposureDistance(307, 300), kSameExposure);

  // The offset of 30 takes part in matching but is not shown in the text.
  EXPECT_EQ(FrameKeyText(LightKey()), "Cam 1 4144x2822 RGGB gain 120 -10.0 °C 300 s");
  TTaviFrameKey bare;
  bare.Width = 10;
  bare.Height = 20;
  bare.Binning = 2;
  bare.Filter = "Ha";
  // Unknown parts are dropped without leaving a gap or a "nan".
  EXPECT_EQ(FrameKeyText(bare), "10x20 bin 2 Ha");
}

TEST(CalibLib, KeysAreReadFromCardsWithFallbacksAndFromImages) {
  TTempDir dir;
  // BLKLEVEL, SET-TEMP and EXPOSURE stand in here for the offset, temperature and exposure. Bayer
  // pattern and row order are written in lower case to show that the reader turns them into
  // capitals.
  const std::string fits = dir.Write("a.fits", FrameBytes(12, 7,
                                                          {{"INSTRUME", "'ZWO ASI'"},
                                                           {"BAYERPAT", "'rggb'"},
                                                           {"XBINNING", "2"},
                                                           {"GAIN", "'high'"},
                                                           {"BLKLEVEL", "40"},
                                                           {"SET-TEMP", "-15"},
                                                           {"EXPOSURE", "30"},
                                                           {"ROWORDER", "'bottom-up'"},
                                                           {"FILTER", "'L'"}}));
  const TTaviFrameKey k = ReadFrameKey(fits);
  EXPECT_TRUE(k.Valid);
  EXPECT_EQ(k.Width, 12);
  EXPECT_EQ(k.Height, 7);
  EXPECT_EQ(k.Camera, "ZWO ASI");
  EXPECT_EQ(k.Bayer, "RGGB");
  EXPECT_EQ(k.RowOrder, "BOTTOM-UP");
  EXPECT_EQ(k.Filter, "L");
  EXPECT_EQ(k.Binning, 2);
  EXPECT_TRUE(std::isnan(k.Gain));  // GAIN is not a number
  EXPECT_EQ(k.Offset, 40);
  EXPECT_EQ(k.Temperature, -15);
  EXPECT_EQ(k.Exposure, 30);

  // Valid says that the frame could be read, not that it carries cards: missing numbers become NaN
  // and binning falls back to 1.
  const TTaviFrameKey none = ReadFrameKey(dir.Write("b.fits", FrameBytes(5, 4, {})));
  EXPECT_TRUE(none.Valid);
  EXPECT_TRUE(std::isnan(none.Gain) && std::isnan(none.Exposure) && std::isnan(none.Temperature));
  EXPECT_EQ(none.Binning, 1);

  // Garbage and a missing file are reported through Valid, not by an exception, so callers must
  // check it before using the other fields.
  EXPECT_FALSE(ReadFrameKey(dir.Write("c.fits", "not a FITS file")).Valid);
  EXPECT_FALSE(ReadFrameKey(dir / "missing.png").Valid);
}

TEST(CalibLib, FolderSearchTakesTheNearestNonEmptyFolderOfEachKind) {
  TTempDir dir;
  const std::string images = dir / "Session/Lights/";
  dir.Write("Session/Lights/light.fits", Dark(300));
  ForceDirectories(images + "Dark");  // empty: must not hide Darks a level up
  dir.Write("Session/Lights/Flat-Darks/fd2.fits", Dark(2));
  dir.Write("Session/Lights/Flat-Darks/FD1.fits", Dark(2));
  // This text file and the frame in the subfolder below must both stay out: a folder gives only
  // its own image files.
  dir.Write("Session/Lights/Flat-Darks/readme.txt", "x");
  dir.Write("Session/Lights/Flat-Darks/sub/deep.fits", Dark(2));
  dir.Write("Session/Lights/Offsets/b1.fits", Dark(0));
  // Nearer to the lights than Session/Darks, so it would win if its name were accepted as a dark
  // folder.
  dir.Write("Session/Lights/Darks 2/x.fits", Dark(300));
  // Written in reverse, so that the expected order must come from sorting and not from the order
  // of creation.
  dir.Write("Session/Darks/d2.fits", Dark(300));
  dir.Write("Session/Darks/d1.fits", Dark(300));
  dir.Write("Session/Bias/other.fits", Dark(0));  // one level up: the nearer Offsets wins
  dir.Write("Session/Flats/f1.fits", Dark(2));

  // Each kind is settled separately: flat darks and bias come from inside Lights, darks and flats
  // from one level up.
  const TTaviCalibFiles f = FindCalibFolders(images);
  const std::string up = dir.Path() + "Session/";
  EXPECT_EQ(f.Files[lckDark], (TStringArray{up + "Darks/d1.fits", up + "Darks/d2.fits"}));
  EXPECT_EQ(f.Files[lckFlatDark],
            (TStringArray{images + "Flat-Darks/FD1.fits", images + "Flat-Darks/fd2.fits"}));
  EXPECT_EQ(f.Files[lckBias], (TStringArray{images + "Offsets/b1.fits"}));
  EXPECT_EQ(f.Files[lckFlat], (TStringArray{up + "Flats/f1.fits"}));

  // A blank folder name and a folder that does not exist both give empty lists for all kinds.
  for (const std::string& folder : {std::string("  "), dir / "nowhere/"})
    for (const TStringArray& list : FindCalibFolders(folder).Files)
      EXPECT_TRUE(list.empty()) << folder;
}

TEST(CalibLib, DarksAreHeldToOneExposure) {
  TTempDir dir;
  TStringArray files;
  // Leaves 120 s at indices 0 and 3, 300 s at 1, 2 and 4; the unreadable file then takes index 5.
  // The expectations below rely on this order.
  for (double e : {120.0, 300.0, 300.0, 120.0, 300.0})
    files.push_back(dir.Write(Format("d%d.fits", static_cast<int>(files.size())), Dark(e)));
  files.push_back(dir.Write("bad.fits", "garbage"));
  // Taken from one of the darks, so size and temperature fit and only the exposure separates them.
  // The exposure to hold to is passed as its own argument.
  TTaviFrameKey light = ReadFrameKey(files[1]);
  std::string text;
  TStringArray sel = SelectCalibFrames(files, lckDark, light, 300, text);
  EXPECT_EQ(sel, (TStringArray{files[1], files[2], files[4]}));
  // Each reason with its count: the key checks first, then the exposures.
  EXPECT_EQ(text, "3 of 6 frames (3 left out: 1 unreadable, 2 exposure 120 s)");
  SelectCalibFrames({files[0], files[1], files[2]}, lckDark, light, 300, text);
  EXPECT_EQ(text, "2 of 3 frames (1 left out: 1 exposure 120 s)");
  // An unknown exposure reads "-", never "nan".
  const std::string unknown = dir.Write("u.fits", FrameBytes(8, 6, {{"CCD-TEMP", "-10"}}));
  SelectCalibFrames({files[1], unknown}, lckDark, light, 300, text);
  EXPECT_EQ(text, "1 of 2 frames (1 left out: 1 exposure - s)");

  // Only 120 s darks: taken for a 300 s light.
  TStringArray short120 = {files[0], files[3]};
  // With no 300 s dark at hand the 120 s ones are better than none, and they are not reported as
  // left out.
  EXPECT_EQ(SelectCalibFrames(short120, lckDark, light, 300, text), short120);
  EXPECT_EQ(text, "2 of 2 frames");

  // A light without exposure: the most frequent exposure; on a tie the earlier frame's.
  EXPECT_EQ(SelectCalibFrames(files, lckDark, light, kNaN, text).size(), 3u);
  // Two frames of each exposure; the first frame has 120 s, so 120 s wins and indices 0 and 3
  // remain.
  TStringArray tie = {files[0], files[1], files[2], files[3]};
  EXPECT_EQ(SelectCalibFrames(tie, lckDark, light, kNaN, text), (TStringArray{files[0], files[3]}));

  // Unreadable frames are left out first; flats ignore exposure and temperature.
  TStringArray withBad = {files[5], files[1]};
  SelectCalibFrames(withBad, lckDark, light, 300, text);
  EXPECT_EQ(text, "1 of 2 frames (1 left out: 1 unreadable)");
  // At 20 °C this frame is 30 degrees warmer than the light, which excludes it as a dark but not
  // as a flat.
  const std::string warmFlat = dir.Write("wf.fits", Dark(2, 20));
  // The pair mixes 2 s and 120 s, and both stay when they are chosen as flats.
  EXPECT_EQ(SelectCalibFrames({warmFlat, files[0]}, lckFlat, light, kNaN, text).size(), 2u);
  // When every frame fails, the selection is empty; the text still gives the count and the reason.
  EXPECT_TRUE(SelectCalibFrames({warmFlat}, lckDark, light, 300, text).empty());
  EXPECT_EQ(text, "0 of 1 frames (1 left out: 1 temperature 20.0 °C)");
}

TEST(CalibLib, FlatsOfAnotherFilterAreLeftOut) {
  TTempDir dir;
  const std::string ha = dir.Write("ha.fits", FrameBytes(8, 6, {{"FILTER", "'Ha'"}}));
  const std::string l = dir.Write("l.fits", FrameBytes(8, 6, {{"FILTER", "'l'"}}));
  const std::string none = dir.Write("n.fits", FrameBytes(8, 6, {}));
  TTaviFrameKey light =
      ReadFrameKey(dir.Write("light.fits", FrameBytes(8, 6, {{"FILTER", "'L'"}})));
  std::string text;
  // The light has filter L: a lower-case l fits, and so does a flat that names no filter. Only Ha
  // is refused.
  EXPECT_EQ(SelectCalibFrames({ha, l, none}, lckFlat, light, kNaN, text), (TStringArray{l, none}));
  EXPECT_EQ(text, "2 of 3 frames (1 left out: 1 filter Ha)");
  // Darks are not held to the filter.
  EXPECT_EQ(SelectCalibFrames({ha, l}, lckDark, light, kNaN, text).size(), 2u);
}

TEST(CalibLib, SignatureFollowsTheFramesKindAndSubtractedMaster) {
  // Without frames no temporary path or file time enters the signature, so its value can be
  // pinned. Master file names contain it: if these constants change, masters already in a library
  // are no longer found for reuse.
  EXPECT_EQ(Format("%.8x", MasterSignature(lckDark, {}, "")), "cfab3608");
  EXPECT_EQ(Format("%.8x", MasterSignature(lckFlat, {}, "/x/Master-Bias-00000000.fits")),
            "8ca8f6c8");
  TTempDir dir;
  const std::string a = dir.Write("a.fits", Dark(300)), b = dir.Write("B.fits", Dark(300));
  // Both times are fixed, so the later change to b is the only difference in the last comparison.
  SetFileTime(a, 1700000000);
  SetFileTime(b, 1700000000);
  const uint32_t sig = MasterSignature(lckDark, {a, b}, "");
  // The order in which frames are listed must not matter, while a change of kind, frame list or
  // subtracted master must.
  EXPECT_EQ(MasterSignature(lckDark, {b, a}, ""), sig);
  EXPECT_NE(MasterSignature(lckBias, {a, b}, ""), sig);
  EXPECT_NE(MasterSignature(lckDark, {a}, ""), sig);
  EXPECT_NE(MasterSignature(lckDark, {a, b}, "m.fits"), sig);
  // A missing frame is entered with -1 and a zero time rather than failing, so a signature can be
  // made for any list. Paths are entered in lower case.
  const std::string text = MasterSignatureText(lckDark, {b, dir / "gone.fits"}, "");
  EXPECT_NE(text.find(LowerCase(dir / "gone.fits") + "|-1|0.000000\r\n"), std::string::npos);
  EXPECT_LT(text.find(LowerCase(b)), text.find(LowerCase(dir / "gone.fits")));  // sorted
  SetFileTime(b, 1700000010);
  EXPECT_NE(MasterSignature(lckDark, {a, b}, ""), sig);
  // The signature is padded to eight hex digits, so names of one kind have the same length.
  EXPECT_EQ(MasterFileName(lckFlatDark, 0xab), "master-flatdark-000000ab.fits");
}

TEST(CalibLib, LibraryRanksFittingMastersByExposureThenTemperatureThenAge) {
  TTempDir dir;
  // File name and CALKIND are given separately so that they can contradict each other; the default
  // width fits the light.
  auto master = [&](const char* name, const char* kind, double exposure, double temp, int w = 8) {
    return dir.Write(name, FrameBytes(w, 6,
                                      {{"CALKIND", Format("'%s'", kind)},
                                       {"EXPTIME", FloatText(exposure)},
                                       {"CCD-TEMP", FloatText(temp)}}));
  };
  master("master-dark-00000001.fits", "dark", 120, -10);
  // One degree off, so it must rank behind the two exact fits although it gets a later time than
  // either below.
  const std::string near = master("master-dark-00000002.fits", "dark", 300, -11);
  const std::string best = master("master-dark-00000003.fits", "dark", 300, -10);
  const std::string same = master("master-dark-00000004.fits", "dark", 300, -10);
  master("master-dark-00000005.fits", "bias", 300, -10);     // header lies about its kind
  master("master-dark-00000006.fits", "dark", 300, -10, 9);  // other size
  master("master-dark-00000007.fits", "dark", 300, -4);      // too warm
  // All its cards fit and it is newer than the dated files; only its name keeps it out.
  master("other-dark-00000008.fits", "dark", 300, -10);
  SetFileTime(best, 1700000100);
  SetFileTime(same, 1700000000);
  SetFileTime(near, 1700000200);
  // The best master doubles as the light, which makes its exposure and temperature distances zero.
  TTaviFrameKey light = ReadFrameKey(best);
  std::string text;
  EXPECT_EQ(FindLibraryMaster(dir.Path(), lckDark, light, text), best);
  EXPECT_EQ(text, "library master-dark-00000003.fits (8x6 -10.0 °C 300 s)");
  SetFileTime(same, 1700000500);  // equal score: the later one
  EXPECT_EQ(FindLibraryMaster(dir.Path(), lckDark, light, text), same);

  // Darks of another exposure are still accepted; nothing for no library or a file.
  light.Exposure = 60;
  // At 60 s the 120 s dark is nearer than the 300 s ones: ln 2 against ln 5. Without a temperature
  // that check falls away.
  light.Temperature = kNaN;
  EXPECT_EQ(ExtractFileName(FindLibraryMaster(dir.Path(), lckDark, light, text)),
            "master-dark-00000001.fits");
  // The file with the bias card is named as a dark, and a bias search does not accept it.
  EXPECT_TRUE(FindLibraryMaster(dir.Path(), lckBias, light, text).empty());
  EXPECT_TRUE(FindLibraryMaster("", lckDark, light, text).empty());
  EXPECT_TRUE(FindLibraryMaster(best, lckDark, light, text).empty());
  // The text still held the last hit's description, so a failed search has to clear it.
  EXPECT_TRUE(text.empty());
}
