// tavi-tool history over a data folder of results of two mirrors: each
// mirror's rows only, each row equal to its result's protocol, and the
// figures those rows give checked against the mirror the maps were made of.

#include <cmath>
#include <map>
#include <regex>

#include "TaviMirrorJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"

namespace {

int RunTool(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", BinDir() + "tavi-tool"};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, output);
}

// The figures of the protocol of a job's result, by the history's column names.
std::map<std::string, std::string> ProtocolFigures(const std::string& folder) {
  TTaviResult r;
  std::string error;
  EXPECT_TRUE(LoadResult(folder, r, error)) << error;
  std::vector<std::string> lines;
  BuildSummaryProtocol(r, nullptr, TTaviComparison(), lines);
  std::map<std::string, std::string> figures;
  const std::regex map(R"(^Map: +RMS (\S+) nm, PV (\S+) nm, Strehl \(PSF\) (\S+),)");
  const std::regex astig(R"(^Astigmatism: +(\S+) nm RMS, axis (\S+) deg .*; spherical (\S+) nm)");
  const std::regex module(R"(^Module: +(\S+), evaluated (.+)$)");
  const std::regex turned(R"(^Mirror: .*, turned (\S+) deg on the stand)");
  std::smatch m;
  for (const std::string& line : lines) {
    if (std::regex_search(line, m, map)) {
      figures["rms_nm"] = m[1];
      figures["pv_nm"] = m[2];
      figures["strehl"] = m[3];
    } else if (std::regex_search(line, m, astig)) {
      figures["astig_nm"] = m[1];
      figures["astig_deg"] = m[2];
      figures["spherical_nm"] = m[3];
    } else if (std::regex_search(line, m, module)) {
      figures["module"] = m[1];
      figures["date"] = m[2];
    } else if (std::regex_search(line, m, turned)) {
      figures["turned_deg"] = m[1];
    } else if (line.rfind("Job:", 0) == 0) {
      figures["test"] = Trim(line.substr(4));
    }
  }
  figures["kind"] = r.Average.Averaged ? "averaged" : "single";
  if (r.Average.Averaged) figures["turned_deg"] = "-";
  return figures;
}

std::vector<std::vector<std::string>> Rows(const std::string& output) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(output))
    if (!line.empty()) rows.push_back(SplitText(line, '\t'));
  return rows;
}

double Cell(const std::vector<std::string>& row, size_t column) {
  return ParseFloatText(row.at(column), kNaN);
}

}  // namespace

TEST(ToolHistory, ListsEachMirrorsRowsAsTheirProtocolsGiveThem) {
  if (!FileExists(BinDir() + "tavi-tool")) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  const std::string data = dir / "data";
  TTestMirror mirror;  // M250: 0.05 waves of astigmatism at 30 deg, the stand 0.03 at 0 deg
  std::map<std::string, std::string> folders;  // test name -> folder
  const double angles[] = {0, 45, 90, 135};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "m250-" + FloatText(angles[i]);
    folders[name] =
        MakeMirrorJob(data, name, Format("2024-05-0%d 10:00:00", i + 1), mirror, angles[i]);
  }
  // A test of another mirror, made between them.
  TTestMirror other;
  other.Name = "M300";
  const std::string m300 = MakeMirrorJob(data, "m300-0", "2024-05-02 12:00:00", other, 0);
  std::string averageFolder, error;
  std::vector<std::string> sources;
  for (const auto& [name, folder] : folders) sources.push_back(folder);
  ASSERT_TRUE(AverageResultJobs(sources, data, 2, averageFolder, error)) << error;
  TTaviResult average;
  ASSERT_TRUE(LoadResult(averageFolder, average, error)) << error;
  folders[average.JobName] = averageFolder;

  std::string out;
  ASSERT_EQ(RunTool({"history", data, "--mirror", "m250"}, &out), 0) << out;
  const auto rows = Rows(out);
  ASSERT_EQ(rows.size(), 6u) << out;  // the header, four tests and their average
  const std::vector<std::string> header = rows[0];
  EXPECT_EQ(JoinText(header, ","),
            "date,test,module,rms_nm,pv_nm,strehl,astig_nm,astig_deg,spherical_nm,kind,turned_deg");
  std::vector<std::string> dates;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), header.size()) << out;
    ASSERT_TRUE(folders.count(row[1])) << row[1];  // no result of M300
    const auto figures = ProtocolFigures(folders[row[1]]);
    for (size_t c = 0; c < header.size(); ++c)
      EXPECT_EQ(row[c], figures.at(header[c])) << header[c] << " of " << row[1];
    dates.push_back(row[0]);
  }
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end())) << out;

  // The figures against the mirror the maps were made of: a test turned
  // by 0 shows the mirror's astigmatism plus the stand's, the average the
  // mirror's alone (nm at 632.8 nm; the axis is half the vector's angle).
  const double wave = 632.8, kRad = M_PI / 180;
  const double x0 =
                   mirror.AstigWaves * std::cos(2 * mirror.AstigAxisDeg * kRad) + mirror.StandWaves,
               y0 = mirror.AstigWaves * std::sin(2 * mirror.AstigAxisDeg * kRad);
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_NEAR(Cell(row, 8), mirror.SphericalWaves * wave, 0.3) << row[1];
    if (row[1] == "m250-0") {
      EXPECT_NEAR(Cell(row, 6), std::hypot(x0, y0) * wave, 0.3);
      EXPECT_NEAR(Cell(row, 7), 0.5 * std::atan2(y0, x0) / kRad, 0.3);
      EXPECT_EQ(row[9], "single");
    }
    if (row[9] == "averaged") {
      EXPECT_NEAR(Cell(row, 6), mirror.AstigWaves * wave, 0.3);
      EXPECT_NEAR(Cell(row, 7), mirror.AstigAxisDeg, 0.3);
    }
  }

  ASSERT_EQ(RunTool({"history", data, "--mirror", "M300"}, &out), 0) << out;
  ASSERT_EQ(Rows(out).size(), 2u) << out;
  EXPECT_EQ(Rows(out)[1][1], "m300-0");
  EXPECT_EQ(Rows(out)[1][3], ProtocolFigures(m300).at("rms_nm"));
}

TEST(ToolHistory, SaysWhatIsWrong) {
  if (!FileExists(BinDir() + "tavi-tool")) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  const std::string data = dir / "data";
  TTestMirror mirror;
  MakeMirrorJob(data, "a", "2024-05-01 10:00:00", mirror, 0);
  std::string out;
  EXPECT_EQ(RunTool({"history", data}, &out), 2);
  EXPECT_NE(out.find("give the mirror with --mirror NAME"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"history", "--mirror", "M250"}, &out), 2);
  EXPECT_EQ(RunTool({"history", data, "--mirror", "M400"}, &out), 1);
  EXPECT_NE(out.find("no results of mirror M400 in " + data + " (its mirrors: M250)"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunTool({"history", dir / "empty", "--mirror", "M250"}, &out), 1);
  EXPECT_NE(out.find("it holds no results"), std::string::npos) << out;
}
