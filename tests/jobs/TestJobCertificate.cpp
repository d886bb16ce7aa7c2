// The certificate of a mirror: one page, read by the PDF tools, holding
// every line of its result's summary protocol; and the conic its map's
// spherical term says the mirror has.

#include <cmath>

#include "TaviGuiTestApp.h"
#include "TaviMirrorJobs.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobCertificate.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"

namespace {

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The average of four tests of one mirror at 0, 45, 90 and 135 deg.
TTaviResult AverageOfFourTests(const std::string& data) {
  TTestMirror mirror;
  std::vector<std::string> tests;
  for (double angle : {0.0, 45.0, 90.0, 135.0})
    tests.push_back(
        MakeMirrorJob(data, "m250-" + FloatText(angle), "2024-05-01 10:00:00", mirror, angle));
  std::string folder, error;
  EXPECT_TRUE(AverageResultJobs(tests, data, 2, folder, error)) << error;
  TTaviResult average;
  EXPECT_TRUE(LoadResult(folder, average, error)) << error;
  return average;
}

}  // namespace

TEST(Certificate, OnePageThePdfToolsReadWithEveryLineOfTheProtocol) {
  EnsureGuiApplication();
  TTempDir dir;
  const TTaviResult average = AverageOfFourTests(dir / "data");
  ASSERT_TRUE(average.Average.Averaged);
  const std::string pdf = dir / ("out/" + CertificateFileName(average));
  EXPECT_EQ(ExtractFileName(pdf), "M250 certificate.pdf");
  TTaviProtocolLayout layout;
  std::string error;
  ASSERT_TRUE(WriteCertificate(average, pdf, error, &layout)) << error;
  EXPECT_EQ(layout.Pages, 1);
  int pictures = 0;
  for (const TTaviProtocolItem& item : layout.Items) {
    EXPECT_EQ(item.Page, 1);
    EXPECT_LE(item.Y + item.Height, 290) << item.Text;
    EXPECT_GE(item.Size, item.Kind == TTaviProtocolItem::kText ? 4.5 : 0) << item.Text;
    pictures += item.Kind == TTaviProtocolItem::kPicture;
  }
  EXPECT_EQ(pictures, 4);  // map, PSF, the tests' astigmatism, MTF

  if (!HaveTool("qpdf") || !HaveTool("pdffonts") || !HaveTool("pdftotext"))
    GTEST_SKIP() << "the PDF tools qpdf, pdffonts and pdftotext (poppler-utils) are not installed";
  int code;
  const std::string check = ToolOutput("qpdf", {"--check", pdf}, code);
  EXPECT_EQ(code, 0) << check;
  // Every font one of PDF's standard Type 1 fonts, not embedded.
  const std::string fonts = ToolOutput("pdffonts", {pdf}, code);
  const std::vector<std::string> rows = SplitLines(fonts);
  ASSERT_GT(rows.size(), 2u) << fonts;
  for (size_t i = 2; i < rows.size(); ++i) {
    std::vector<std::string> cols;
    for (const std::string& c : SplitText(rows[i], ' '))
      if (!c.empty()) cols.push_back(c);
    if (cols.empty()) continue;
    EXPECT_TRUE(cols[0] == "Courier" || cols[0] == "Helvetica" || cols[0] == "Helvetica-Bold")
        << rows[i];
    ASSERT_GE(cols.size(), 5u) << rows[i];
    EXPECT_EQ(cols[1] + " " + cols[2], "Type 1") << rows[i];
    EXPECT_EQ(cols[4], "no") << rows[i];
  }
  // Every line of the summary protocol, but its date and where its files
  // lie, as it stands (lines broken on the page are whole again without
  // their blanks); its job and module lines are the test's facts.
  const std::string text = WithoutBlanks(ToolOutput("pdftotext", {"-layout", pdf, "-"}, code));
  std::vector<std::string> protocol;
  BuildSummaryProtocol(average, nullptr, TTaviComparison(), protocol);
  for (const std::string& line : protocol) {
    if (line.rfind("Date:", 0) == 0 || line.rfind("Folder:", 0) == 0 ||
        line.rfind("Files:", 0) == 0 || line.rfind("TAVI ANALYSER", 0) == 0)
      continue;
    if (line.rfind("Job:", 0) == 0 || line.rfind("Module:", 0) == 0) continue;
    EXPECT_NE(text.find(WithoutBlanks(line)), std::string::npos) << line;
  }
  for (const std::string& fact : std::vector<std::string>{
           "CertificateofthemirrorM250", "Mirror:M250,diameter250.0mm,radiusofcurvature",
           WithoutBlanks("Result: " + average.JobName + ", Average " + average.Time),
           "Averaged:4of4tests,turned0,45,90and135deg",
           "Test4:m250-135,TaviIF2024-05-0110:00:00,"
           "turned135deg,632.8nm",
           "Reportedat:632.8nm", "Removed:piston,tiltanddefocusremoved",
           "Conic:target-1.000,fitted"})
    EXPECT_NE(text.find(fact), std::string::npos) << fact << "\n" << text;
}

// A mirror of conic -0.9 tested against a null for the paraboloid keeps
// the fourth-order wavefront of the difference, -dK r^4 / (4 R^3) (a
// surface met twice), with dK = 0.1 here; its fitted conic is -0.9.
TEST(Certificate, TheFittedConicOfTheSphericalTerm) {
  TTempDir dir;
  const double d = 250, roc = 2500, dk = 0.1, wave = 632.8;
  auto waves = [&](double x, double y) {
    const double r = std::hypot(x, y) * d / 2;  // mm
    return -dk * std::pow(r, 4) / (4 * std::pow(roc, 3)) * 1e6 / wave;
  };
  TTaviProfile profile = DefaultProfile();
  profile.DiameterMm = d;
  profile.RocMm = roc;
  profile.ConicTarget = -1;
  profile.WavelengthNm = wave;
  const std::string folder = MakeResultJob(dir / "data", "conic", "2024-05-01 10:00:00",
                                           ResultWftText(128, waves), ResultProfileLines(profile));
  TTaviResult r;
  std::string error;
  ASSERT_TRUE(LoadResult(folder, r, error)) << error;
  EXPECT_NEAR(FittedConic(r), -1 + dk, 0.002);
  r.Profile.DiameterMm = 0;
  EXPECT_TRUE(std::isnan(FittedConic(r)));
}
