/*
 * Compares the text lines of the protocol of one result, or of two side by side, with the lines
 * expected. Each case starts from the same made-up result and hands it to BuildSummaryProtocol
 * with a comparison and, but for one call, a fixed date, so neither the clock nor a job on disk
 * changes the output. The first two cases compare the whole list, so a shifted column or a changed
 * blank fails them. The other two look at single lines: the text of a failed comparison, and
 * control characters in names.
 */
#include <regex>

#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "results/TaviProtocol.h"

namespace {

// The figures have more decimals than the protocol prints, so the expected lines check the
// rounding too: 33.04 becomes 33.0, 170.06 becomes 170.1 and 10.126 becomes 10.13. Fields left
// unset here keep their defaults, and some of these are printed as well, such as D 200.0 mm and
// conic -1.000. A changed default therefore changes the expected lines.
TTaviResult FixedResult() {
  TTaviResult r;
  r.Valid = true;
  // The closing slash is missing from the printed "Folder:" line. The two files below start with
  // this path, and "Files:" names their folder relative to it, as out/TaviIF/.
  r.JobDir = "/data/Jobs/2024-05-01_1000-M200/";
  r.JobName = "M200";
  r.Module = "TaviIF";
  r.Time = "2024-05-01 10:00:00";
  r.JobState = "done";
  r.Profile.Name = "Newton 200";
  r.Profile.ObstructionRatio = 0.25;
  r.Profile.WavelengthNm = 632.8;
  r.Profile.TestType = lttCoc;
  r.WftFile = r.JobDir + "out/TaviIF/result.wft";
  r.ProtocolFile = r.JobDir + "out/TaviIF/result_protocol.txt";
  r.RmsNm = 35.2;
  r.PvNm = 180.4;
  // NaN means no value and is printed as "-" in the "Protocol:" line. The Strehl ratio in Optics
  // is a separate figure and still appears in the "Map:" line.
  r.Strehl = kNaN;  // the module reported none
  // The position in the list is the mode number j, so five values give the table rows 0 to 4.
  r.Wft.Coefficients = {1.5, -0.333, 2, 10.126, 0.004};
  r.Lambda = 632.8;
  r.MapRms = 33.04;
  r.MapPv = 170.06;
  r.ZernikeRms = 31.26;
  r.Optics.Strehl = 0.9123;
  return r;
}

// The 56 seconds show that the printed time is cut and not rounded: 12:34:56 must appear as 12:34.
double ProtocolDate() {
  double t = 0;
  TryEncodeDateTime({2024, 6, 1, 12, 34, 56, 0}, t);
  return t;
}

}  // namespace

TEST(SummaryProtocol, OneResultMatchesItsColumns) {
  // The line already in the list must be gone afterwards, because the call replaces the contents
  // and does not append to them.
  std::vector<std::string> lines = {"old line"};
  BuildSummaryProtocol(FixedResult(), nullptr, TTaviComparison(), lines, ProtocolDate());
  std::vector<std::string> expected = {
      "TAVI ANALYSER - RESULT",
      "Date: 2024-06-01 12:34",
      "",
      "Job:          M200",
      "Folder:       /data/Jobs/2024-05-01_1000-M200",
      "Module:       TaviIF, evaluated 2024-05-01 10:00:00",
      "Optics:       Newton 200, D 200.0 mm, f 1000.0 mm, ROC 2000.0 mm, conic -1.000, "
      "obstruction 25.0 %, 632.8 nm, centre of curvature",
      "Protocol:     RMS 35.2 nm, PV 180.4 nm, Strehl -",
      "Map:          RMS 33.0 nm, PV 170.1 nm, Strehl (PSF) 0.912, lambda 632.8 nm (map without "
      "the outermost 1.5 px)",
      "Zernike fit:  RMS 31.3 nm (28 modes on the whole pupil)",
      "Files:        out/TaviIF/: result.wft, result_protocol.txt",
      "Map and Zernike fit figures: piston, tilt and defocus removed (they depend on the "
      "alignment)",
      "",
      "ZERNIKE MODES of the map [nm RMS] (ANSI order and signs: angle counter-clockwise from +x, "
      "y up; circle polynomials, unit RMS; piston / tilt / defocus depend on the alignment)",
      "   j   n   m  mode                          value",
      "   0   0   0  Piston                         1.50",
      "   1   1  -1  Tilt Y                        -0.33",
      "   2   1   1  Tilt X                         2.00",
      "   3   2  -2  Astigmatism 45 deg            10.13",
      "   4   2   0  Defocus                        0.00",
  };
  EXPECT_EQ(lines, expected);
}

TEST(SummaryProtocol, TwoResultsListTheSmallerSetOfModes) {
  TTaviResult a = FixedResult(), b = FixedResult();
  b.JobName = "M200 after";
  b.JobDir = "/data/Jobs/2024-05-02_0900-M200 after/";
  b.Time = "2024-05-02 09:00:00";
  b.Profile.RocMm = 1998.5;
  b.Profile.TestType = lttSinglePass;
  // A file without a path is left out of B's "Files:" line, which then names result.wft alone.
  b.ProtocolFile = "";
  b.Strehl = 0.95;
  // B has three modes and A has five, so the table stops at j = 2. The last column is A minus B
  // with its sign: for j = 2 it is 2.00 - (-1.25) = 3.25.
  b.Wft.Coefficients = {0.5, 0.0, -1.25};
  TTaviComparison c;
  c.Valid = true;
  c.DiffRms = 4.44;
  c.DiffPv = 20.06;
  // In a valid comparison the note follows the difference figures on a line of its own.
  c.Note = "different wavelengths 632.8 / 550.0 nm (maps in nm are compared)";
  std::vector<std::string> lines;
  BuildSummaryProtocol(a, &b, c, lines, ProtocolDate());
  std::vector<std::string> expected = {
      "TAVI ANALYSER - COMPARISON OF TWO RESULTS",
      "Date: 2024-06-01 12:34",
      "",
      "A  Job:          M200",
      "A  Folder:       /data/Jobs/2024-05-01_1000-M200",
      "A  Module:       TaviIF, evaluated 2024-05-01 10:00:00",
      "A  Optics:       Newton 200, D 200.0 mm, f 1000.0 mm, ROC 2000.0 mm, conic -1.000, "
      "obstruction 25.0 %, 632.8 nm, centre of curvature",
      "A  Protocol:     RMS 35.2 nm, PV 180.4 nm, Strehl -",
      "A  Map:          RMS 33.0 nm, PV 170.1 nm, Strehl (PSF) 0.912, lambda 632.8 nm (map "
      "without the outermost 1.5 px)",
      "A  Zernike fit:  RMS 31.3 nm (28 modes on the whole pupil)",
      "A  Files:        out/TaviIF/: result.wft, result_protocol.txt",
      "",
      "B  Job:          M200 after",
      "B  Folder:       /data/Jobs/2024-05-02_0900-M200 after",
      "B  Module:       TaviIF, evaluated 2024-05-02 09:00:00",
      "B  Optics:       Newton 200, D 200.0 mm, f 1000.0 mm, ROC 1998.5 mm, conic -1.000, "
      "obstruction 25.0 %, 632.8 nm, single pass",
      "B  Protocol:     RMS 35.2 nm, PV 180.4 nm, Strehl 0.950",
      "B  Map:          RMS 33.0 nm, PV 170.1 nm, Strehl (PSF) 0.912, lambda 632.8 nm (map "
      "without the outermost 1.5 px)",
      "B  Zernike fit:  RMS 31.3 nm (28 modes on the whole pupil)",
      "B  Files:        out/TaviIF/: result.wft",
      "Map and Zernike fit figures: piston, tilt and defocus removed (they depend on the "
      "alignment)",
      "",
      "Difference A - B (piston, tilt and defocus removed): RMS 4.4 nm, PV 20.1 nm",
      "Note: different wavelengths 632.8 / 550.0 nm (maps in nm are compared)",
      "",
      "ZERNIKE MODES of the map [nm RMS] (ANSI order and signs: angle counter-clockwise from +x, "
      "y up; circle polynomials, unit RMS; piston / tilt / defocus depend on the alignment)",
      "   j   n   m  mode                              A          B      A - B",
      "   0   0   0  Piston                         1.50       0.50       1.00",
      "   1   1  -1  Tilt Y                        -0.33       0.00      -0.33",
      "   2   1   1  Tilt X                         2.00      -1.25       3.25",
  };
  EXPECT_EQ(lines, expected);
}

TEST(SummaryProtocol, AFailedComparisonPrintsItsMessageOnly) {
  // Valid is not set here, so the note takes the place of the figures after "Difference A - B:".
  TTaviComparison c;
  c.Note = "the pupils do not overlap";
  std::vector<std::string> lines;
  TTaviResult a = FixedResult();
  // The same result serves as both sides, since only the lines about the difference matter here.
  BuildSummaryProtocol(a, &a, c, lines, ProtocolDate());
  auto it = std::find(lines.begin(), lines.end(), "Difference A - B: the pupils do not overlap");
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*(it + 1), "");
  // Searching backwards from position 0 can match only at the start of a line, so this counts the
  // lines that begin with "Note: ".
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Note: ", 0) == 0; }),
            0);
  // Without a comparison date the protocol carries today's.
  BuildSummaryProtocol(a, nullptr, c, lines);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Date: \d{4}-\d\d-\d\d \d\d:\d\d)")))
      << lines[1];
}

// Names and paths come from outside: their control characters are written as
// visible codes, so the text file never carries escape sequences or stray
// line breaks; every other letter stays as it is.
TEST(SummaryProtocol, ControlCharactersBecomeVisibleCodes) {
  TTaviResult r = FixedResult();
  // U+009B is a control character above ASCII that takes two bytes in UTF-8, so it is found only
  // when whole characters are looked at. The Cyrillic and Chinese letters, also of several bytes,
  // must come through unchanged.
  r.JobName = "Esc\x1b[31mred\x1b[0m\tTab\nLine\x7f\u009B \u041A\u0438\u0440 \u4E2D \u00D8";
  r.JobDir = "/data/Jobs/a\rb/";
  std::vector<std::string> lines;
  BuildSummaryProtocol(r, nullptr, TTaviComparison(), lines, ProtocolDate());
  EXPECT_EQ(lines[3],
            "Job:          Esc<U+001B>[31mred<U+001B>[0m<U+0009>Tab<U+000A>Line<U+007F><U+009B> "
            "\u041A\u0438\u0440 \u4E2D \u00D8");
  EXPECT_EQ(lines[4], "Folder:       /data/Jobs/a<U+000D>b");
  for (const std::string& line : lines)
    for (char c : line) {
      // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail this comparison
      // without the cast.
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
      EXPECT_NE(c, '\x7f') << line;
    }
}
