/*
 * Checks an INI store that parses text, answers typed reads, edits keys and sections in place, and
 * writes itself back as text or to disk. Names of sections and keys match in any case but keep the
 * spelling and order of their first appearance. Several tests write with one object and read the
 * text or file with a second, so both directions must agree.
 */
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"

TEST(Ini, SectionsAndKeysIgnoreCaseAndKeepOrder) {
  TTaviIniFile ini;
  // The byte order mark at the start and the mixed CR LF and LF line ends must not end up in a
  // name or value.
  ini.SetText(
      "\xEF\xBB\xBF[Job]\r\nName=Mirror 1\r\n State = "
      "x\r\n[Images]\nCount=2\n[JOB]\nModule=TaviRonchi\n");
  EXPECT_EQ(ini.ReadString("job", "NAME"), "Mirror 1");
  EXPECT_EQ(ini.ReadString("Job", "state"), " x");           // values kept as written
  EXPECT_EQ(ini.ReadString("Job", "Module"), "TaviRonchi");  // repeated header merged
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Job", "Images"}));
  EXPECT_EQ(ini.SectionKeys("job"), (std::vector<std::string>{"Name", "State", "Module"}));
  EXPECT_EQ(ini.ReadInteger("images", "count", 0), 2);
}

TEST(Ini, TypedReadsFallBackToDefaults) {
  TTaviIniFile ini;
  ini.SetText("[A]\nI=12x\nF=0.5\nG=0,5\nB1=1\nB2=10\nB0=0\nBE=\nBY=yes\n");
  // A number must be valid as a whole: 12x and the decimal comma in 0,5 give the default, not 12
  // or 0.
  EXPECT_EQ(ini.ReadInteger("A", "I", 7), 7);
  EXPECT_EQ(ini.ReadInteger("A", "missing", 7), 7);
  EXPECT_EQ(ini.ReadFloat("A", "F", 0), 0.5);
  EXPECT_EQ(ini.ReadFloat("A", "G", 9), 9);
  EXPECT_TRUE(ini.ReadBool("A", "B1", false));
  EXPECT_TRUE(ini.ReadBool("A", "B2", false));
  EXPECT_FALSE(ini.ReadBool("A", "B0", true));
  // A key that is present but empty reads as false, not as the default; here the default serves a
  // missing key alone.
  EXPECT_FALSE(ini.ReadBool("A", "BE", true));
  EXPECT_FALSE(ini.ReadBool("A", "BY", true));
  EXPECT_TRUE(ini.ReadBool("A", "missing", true));
}

TEST(Ini, WritesReplaceInPlaceAndNeverAddLines) {
  TTaviIniFile ini;
  ini.WriteString("S", "A", "1");
  ini.WriteString("S", "B", "2");
  ini.WriteString("s", "a", "3");
  ini.WriteString("S", "Evil", "x\n[Other]\nInjected=1");
  // Line breaks in a value become spaces, so [Other] stays part of the value and cannot open a
  // section when the text is read back.
  EXPECT_EQ(ini.Text(), "[S]\nA=3\nB=2\nEvil=x [Other] Injected=1\n\n");
  TTaviIniFile back;
  back.SetText(ini.Text());
  EXPECT_FALSE(back.SectionExists("Other"));
  EXPECT_EQ(back, ini);
}

TEST(Ini, UtfEightValuesSurviveARoundTrip) {
  TTaviIniFile ini;
  ini.WriteString("Profile", "Name", "Spiegel f\xC3\xBCr M\xC3\xBCller \xE2\x80\x93 200/1200");
  ini.WriteFloat("Profile", "DiameterMm", 203.2);
  TTaviIniFile back;
  back.SetText(ini.Text());
  EXPECT_EQ(back.ReadString("Profile", "Name"), ini.ReadString("Profile", "Name"));
  EXPECT_EQ(back.ReadFloat("Profile", "DiameterMm", 0), 203.2);
}

TEST(Ini, EraseAndDelete) {
  TTaviIniFile ini;
  ini.SetText("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\n");
  ini.DeleteKey("a", "X");
  ini.EraseSection("b");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  ini.WriteString("B", "k", "v");  // a new B goes to the end
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "C", "B"}));
}

TEST(Ini, SaveGoesThroughATemporaryFile) {
  TTempDir dir;
  std::string path = dir / "job.ini";
  TTaviIniFile ini;
  ini.WriteString("Job", "Name", "first");
  std::string error;
  ASSERT_TRUE(ini.SaveFile(path, error)) << error;
  EXPECT_FALSE(FileExists(path + ".tmp"));

  // The temporary name taken by a folder with content: nothing can be written,
  // and the previous file stays as it was.
  ForceDirectories(path + ".tmp/blocker");
  ini.WriteString("Job", "Name", "second");
  EXPECT_FALSE(ini.SaveFile(path, error));
  EXPECT_EQ(error, "cannot write " + path + ".tmp: Is a directory");
  TTaviIniFile back;
  ASSERT_TRUE(back.LoadFile(path));
  EXPECT_EQ(back.ReadString("Job", "Name"), "first");
}

TEST(Ini, MissingFileLoadsEmpty) {
  TTaviIniFile ini;
  // Filled first, so that the empty result shows a failed load clearing old content instead of
  // keeping it.
  ini.WriteString("A", "b", "c");
  EXPECT_FALSE(ini.LoadFile("/nonexistent/x.ini"));
  EXPECT_TRUE(ini.Sections().empty());
}
