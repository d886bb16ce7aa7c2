/*
 * Checks mirror profiles: the rules a profile must meet, the list of differences between two,
 * their section in an INI file and their files in the profiles folder. Most tests change a field
 * or two of DefaultProfile() or Mirror() and compare the exact message, text or profile. Reading
 * falls back to the default field by field, and saving refuses an invalid profile before a file
 * appears. Tests that save create a TProfileDir first, which points TAVI_CONFIG_DIR at a temporary
 * folder and so keeps them away from the user's own profiles.
 */
#include <clocale>
#include <functional>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "config/TaviProfile.h"

namespace {

// Profiles folder below a fresh configuration folder.
struct TProfileDir {
  // Must stay declared before env: members are initialised in this order, and env takes its value
  // from dir.
  TTempDir dir;
  TScopedEnv env{"TAVI_CONFIG_DIR", dir.Path().c_str()};
};

// Sets each of the ten fields that are always stored, many with fractions, so that a lost field or
// digit shows when profiles are compared. The radius 2401.25 differs from twice the focal length
// (2400), so a derived radius can't pass for the stored one.
TTaviProfile Mirror() {
  TTaviProfile p;
  p.Name = "Newton 250/1200";
  p.DiameterMm = 250.5;
  p.FocalMm = 1200;
  p.RocMm = 2401.25;
  p.ConicTarget = -0.95;
  p.ObstructionRatio = 0.22;
  p.WavelengthNm = 632.8;
  p.TestType = lttCoc;
  p.PixelUm = 3.76;
  p.Channel = "Green";
  return p;
}

}  // namespace

TEST(Profile, ValidationRulesInOrder) {
  struct TCase {
    std::function<void(TTaviProfile&)> change;
    std::string message;
  };
  // Each case changes a default profile and names the message expected, empty for a valid one. The
  // limits 200 and 2000 nm and conics of -100 and 100 are allowed, but an obstruction ratio of 1
  // is refused.
  const TCase cases[] = {
      {[](TTaviProfile&) {}, ""},
      {[](TTaviProfile& p) {
         // Two rules are broken and only the diameter is reported: the first broken rule ends the
         // check, so the order of the rules is part of the result.
         p.DiameterMm = 0;
         p.WavelengthNm = 1;
       },
       "diameter must be positive"},
      {[](TTaviProfile& p) {
         p.FocalMm = 0;
         p.RocMm = 0;
       },
       "focal length or radius of curvature is needed"},
      {[](TTaviProfile& p) {
         // One of the two lengths is enough; 0 means not given.
         p.FocalMm = 0;
         p.RocMm = 2000;
       },
       ""},
      {[](TTaviProfile& p) {
         // A usable radius doesn't excuse a negative focal length.
         p.FocalMm = -5;
         p.RocMm = 2000;
       },
       "focal length / radius of curvature must not be negative"},
      {[](TTaviProfile& p) { p.RocMm = -1; },
       "focal length / radius of curvature must not be negative"},
      {[](TTaviProfile& p) { p.ObstructionRatio = 1; }, "obstruction ratio must be 0 .. 1"},
      {[](TTaviProfile& p) { p.ObstructionRatio = -0.01; }, "obstruction ratio must be 0 .. 1"},
      {[](TTaviProfile& p) { p.WavelengthNm = 200; }, ""},
      {[](TTaviProfile& p) { p.WavelengthNm = 2000; }, ""},
      {[](TTaviProfile& p) { p.WavelengthNm = 2000.5; }, "wavelength must be 200 .. 2000 nm"},
      {[](TTaviProfile& p) {
         p.WavelengthNm = 199;
         p.PixelUm = -1;
       },
       "wavelength must be 200 .. 2000 nm"},
      {[](TTaviProfile& p) { p.PixelUm = -1; }, "pixel size must not be negative"},
      {[](TTaviProfile& p) { p.ConicTarget = 2450; }, "target conic must be -100 .. 100"},
      {[](TTaviProfile& p) { p.ConicTarget = -100.5; }, "target conic must be -100 .. 100"},
      {[](TTaviProfile& p) { p.ConicTarget = -100; }, ""},
      {[](TTaviProfile& p) { p.ConicTarget = 100; }, ""},
      {[](TTaviProfile& p) { p.DiameterMm = kNaN; }, ""},  // NaN breaks no rule
  };
  for (const TCase& c : cases) {
    // A fresh profile for each case, so no change carries over to the next.
    TTaviProfile p = DefaultProfile();
    c.change(p);
    EXPECT_EQ(ValidateProfile(p), c.message) << c.message;
  }
}

TEST(Profile, ChangesNameTheFieldsThatDiffer) {
  TTaviProfile then = DefaultProfile(), now = DefaultProfile();
  then.DiameterMm = 300;
  now.DiameterMm = 310;
  now.ConicTarget = 0;
  // The new name is missing from the expected text, because only settings are listed.
  now.Name = "renamed";
  EXPECT_EQ(ProfileChanges(then, now), "D 300 -> 310, conic -1 -> 0");
  EXPECT_EQ(ProfileChanges(then, then), "");
  // A focal length without its own ROC changes the ROC too; type and channel by their names.
  now = then;
  // No radius is stored, so the effective one is compared: 2 x 1000 = 2000 against 2 x 1500 =
  // 3000. The diameter is 300 on both sides and is not listed.
  now.FocalMm = 1500;
  now.TestType = lttCoc;
  now.Channel = "green";
  EXPECT_EQ(ProfileChanges(then, now),
            "f 1000 -> 1500, ROC 2000 -> 3000, test autocollimation -> coc, channel auto -> green");
}

TEST(Profile, DefaultsEffectiveRocAndTextForms) {
  TTaviProfile d = DefaultProfile();
  EXPECT_EQ(d.Name, "Default");
  EXPECT_EQ(d.DiameterMm, 200);
  EXPECT_EQ(d.FocalMm, 1000);
  EXPECT_EQ(d.TestType, lttAutocollimation);
  EXPECT_EQ(d.Channel, "auto");
  EXPECT_EQ(EffectiveRocMm(d), 2000);
  d.RocMm = 1990;
  EXPECT_EQ(EffectiveRocMm(d), 1990);
  // A radius of NaN counts as not given, so twice the focal length is used again.
  d.RocMm = kNaN;
  EXPECT_EQ(EffectiveRocMm(d), 2000);

  EXPECT_EQ(TestTypeText(lttSinglePass), "singlepass");
  EXPECT_EQ(TestTypeText(lttCoc), "coc");
  // A value outside the enumeration gets the text of the default type instead of an error.
  EXPECT_EQ(TestTypeText(static_cast<TTaviTestType>(7)), "autocollimation");
  EXPECT_EQ(ParseTestType("COC", lttSinglePass), lttCoc);
  EXPECT_EQ(ParseTestType("SinglePass", lttCoc), lttSinglePass);
  // An unknown word returns the fallback passed in, not a fixed type.
  EXPECT_EQ(ParseTestType("double", lttSinglePass), lttSinglePass);
}

TEST(Profile, SectionRoundTripAndFallbacks) {
  TTaviIniFile ini;
  WriteProfileSection(ini, "Profile", Mirror());
  // The order of the keys is checked too, not just their presence.
  EXPECT_EQ(ini.SectionKeys("Profile"),
            (std::vector<std::string>{"Name", "DiameterMm", "FocalMm", "RocMm", "ConicTarget",
                                      "ObstructionRatio", "WavelengthNm", "TestType", "PixelUm",
                                      "Channel"}));
  EXPECT_EQ(ini.ReadString("Profile", "TestType"), "coc");
  EXPECT_EQ(ini.ReadString("Profile", "ObstructionRatio"), "0.22");
  TTaviIniFile back;
  // Going through the text makes the reader parse what a file would hold. The section is then
  // found under "profile", so its case doesn't matter.
  back.SetText(ini.Text());
  EXPECT_EQ(ReadProfileSection(back, "profile"), Mirror());

  TTaviIniFile bad;
  // Each unreadable value falls back by itself: "12,5" has a decimal comma and gives the default
  // 200, "abc" gives 1000, and the unknown test type gives autocollimation.
  bad.SetText("[Profile]\nDiameterMm=12,5\nFocalMm=abc\nTestType=double\nChannel= Red \n");
  TTaviProfile p = ReadProfileSection(bad, "Profile");
  EXPECT_EQ(p.Name, "Default");
  EXPECT_EQ(p.DiameterMm, 200);
  EXPECT_EQ(p.FocalMm, 1000);
  EXPECT_EQ(p.TestType, lttAutocollimation);
  EXPECT_EQ(p.Channel, " Red ");  // kept as stored
}

TEST(Profile, TheReferenceMapIsWrittenOnlyWhenNamed) {
  // A profile with a reference map keeps it and its date; the ten keys come first.
  TTaviProfile withReference = Mirror();
  withReference.ReferenceMap = "/stand/astigmatism.wft";
  withReference.ReferenceDate = "2026-03-01";
  TTaviIniFile ini;
  WriteProfileSection(ini, "Profile", withReference);
  const std::vector<std::string> keys = ini.SectionKeys("Profile");
  // An ASSERT, as keys[10] and keys[11] are read next.
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys[10], "ReferenceMap");
  EXPECT_EQ(keys[11], "ReferenceDate");
  TTaviIniFile back;
  back.SetText(ini.Text());
  EXPECT_EQ(ReadProfileSection(back, "Profile"), withReference);
  // A file written before profiles had one (or by a profile without one) reads as none.
  TTaviIniFile older;
  older.SetText("[Profile]\nName=Old\nDiameterMm=150\n");
  EXPECT_EQ(ReadProfileSection(older, "Profile").ReferenceMap, "");
  TTaviProfile changed = withReference;
  changed.ReferenceMap = "/stand/other.wft";
  EXPECT_EQ(ProfileChanges(withReference, changed), "");  // not a setting of the evaluation
}

TEST(Profile, DecimalCommaLocaleChangesNothing) {
  TTempDir dir;
  if (!UseDecimalCommaLocale(dir)) GTEST_SKIP() << "no decimal-comma locale";
  TTaviIniFile ini;
  WriteProfileSection(ini, "Profile", Mirror());
  std::string text = ini.Text();
  TTaviIniFile back;
  back.SetText(text);
  TTaviProfile p = ReadProfileSection(back, "Profile");
  // Writing and reading are done by now, so "C" is set again before the checks and also holds for
  // the tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(text.find("DiameterMm=250.5\n"), std::string::npos);
  EXPECT_EQ(p, Mirror());
}

TEST(Profile, SaveLoadAndListInTheProfilesFolder) {
  TProfileDir env;
  std::string folder = ProfilesFolder();
  // The configuration folder is new, so ProfilesFolder() itself has created this one.
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_EQ(folder, env.dir.Path() + "TaviAnalyser/Profiles/");

  std::string message;
  TTaviProfile ab = Mirror();
  // A slash can't stand in a file name, so the file becomes A_B.ini. The true name is kept inside
  // the file, which is why the loaded profile equals the saved one.
  ab.Name = "A/B";
  ASSERT_TRUE(SaveProfile(ab, message)) << message;
  EXPECT_TRUE(FileExists(folder + "A_B.ini"));
  TTaviProfile loaded;
  ASSERT_TRUE(LoadProfile("A/B", loaded));
  EXPECT_EQ(loaded, ab);

  // A:B shares the file of A/B; the later save wins.
  TTaviProfile colon = DefaultProfile();
  colon.Name = "A:B";
  ASSERT_TRUE(SaveProfile(colon, message));
  ASSERT_TRUE(LoadProfile("A/B", loaded));
  EXPECT_EQ(loaded.Name, "A:B");

  // A file without a name is listed under its file name. The .txt file and the folder dir.ini must
  // not appear, and the "stale" entry shows that the list is emptied first.
  env.dir.Write("TaviAnalyser/Profiles/nameless.ini", "[Profile]\nDiameterMm=100\n");
  env.dir.Write("TaviAnalyser/Profiles/b.ini", "[Profile]\nName=b\n");
  env.dir.Write("TaviAnalyser/Profiles/notes.txt", "[Profile]\nName=x\n");
  ForceDirectories(folder + "dir.ini");
  std::vector<std::string> list = {"stale"};
  ListProfiles(list);
  EXPECT_EQ(list, (std::vector<std::string>{"A:B", "b", "nameless"}));
  ASSERT_TRUE(LoadProfile("nameless", loaded));
  // The file is found by its own name, but the profile inside has none and so gets the default.
  EXPECT_EQ(loaded.Name, "Default");
  EXPECT_EQ(loaded.DiameterMm, 100);

  EXPECT_FALSE(LoadProfile("missing", loaded));
  // A failed load sets the profile to the defaults, so the 100 mm of the previous load don't
  // remain.
  EXPECT_EQ(loaded, DefaultProfile());
}

TEST(Profile, SaveRefusesInvalidOrNamelessProfiles) {
  TProfileDir env;
  std::string message;
  TTaviProfile p = DefaultProfile();
  p.DiameterMm = -1;
  EXPECT_FALSE(SaveProfile(p, message));
  EXPECT_EQ(message, "diameter must be positive");
  p = DefaultProfile();
  // A name of blanks counts as none, although SafeFileName would turn it into "_".
  p.Name = "   ";
  EXPECT_FALSE(SaveProfile(p, message));
  EXPECT_EQ(message, "the profile needs a name");
  std::vector<std::string> list;
  ListProfiles(list);
  // Neither refused save left a file behind.
  EXPECT_TRUE(list.empty());
}

TEST(Profile, FailedSaveKeepsTheOldFile) {
  TProfileDir env;
  std::string message;
  TTaviProfile p = Mirror();
  ASSERT_TRUE(SaveProfile(p, message));
  std::string file = ProfileFileName(p.Name);
  std::string before = ReadAll(file);
  // A folder in the way of the temporary file makes the write fail.
  ForceDirectories(file + ".tmp/x");
  p.DiameterMm = 300;
  EXPECT_FALSE(SaveProfile(p, message));
  EXPECT_FALSE(message.empty());
  // The new content goes to the .tmp file first, so a failure there never reaches the existing
  // profile.
  EXPECT_EQ(ReadAll(file), before);
}
