// The suite's internal map variant as a stand-in module writes it on request.

#include <unistd.h>

#include <cmath>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "results/TaviWftKey.h"
#include "results/TaviWftMap.h"

namespace {

// A Ronchi set with two images, run in batch mode into out; the map's path
// (and the protocol's, when asked for).
std::string RonchiMap(const TTempDir& dir, const std::string& out,
                      std::string* protocol = nullptr) {
  dir.Write("img/a.fits", "first image");
  dir.Write("img/b.fits", "second image");
  std::string set = dir.Write(
      "sets/job.ronchiset",
      "[Set]\nVersion=1\nCount=2\n"
      "[Instrument]\nApertureMm=250\nFocalLengthMm=1200\nObstructionPct=20\nWavelengthNm=632.8\n"
      "DoublePass=0\n[Image1]\nFile=../img/a.fits\n[Image2]\nFile=../img/b.fits\n");
  std::string exe = BinDir() + "modules/TaviRonchi/TaviRonchi";
  TScopedEnv quick("TAVI_SIM_DELAY_MS", "0");
  EXPECT_EQ(RunProgram(exe, {"--job=" + set, "--out=" + dir / out, "--batch",
                             "--parent-pid=" + std::to_string(::getpid())}),
            0);
  TTaviIniFile contract;
  EXPECT_TRUE(contract.LoadFile(dir / out + "/result.ini"));
  if (protocol) *protocol = dir / out + "/" + contract.ReadString("Files", "Protocol");
  return dir / out + "/" + contract.ReadString("Files", "Wft");
}

}  // namespace

TEST(WftStandIn, ReaderReadsTheInternalVariantTheStandInWrites) {
  if (!FileExists(BinDir() + "modules/TaviRonchi/TaviRonchi")) GTEST_SKIP() << "no stand-in";
  TTempDir dir;
  std::string plain = RonchiMap(dir, "plain");
  std::string internal;
  {
    TScopedEnv format("TAVI_SIM_WFT_FORMAT", "internal");
    internal = RonchiMap(dir, "internal");
  }
  std::string bytes = ReadAll(internal);
  ASSERT_EQ(bytes.rfind(std::string(kWftInternalHeader) + "\n", 0), 0u);
  EXPECT_EQ(bytes.find("Lambda"), std::string::npos);
  EXPECT_NE(ReadAll(plain).find("Lambda 632.8"), std::string::npos);

  TTaviWftData a, b;
  std::string error;
  ASSERT_TRUE(ReadWftMap(plain, 128, 6, a, error)) << error;
  ASSERT_TRUE(ReadWftMap(internal, 128, 6, b, error)) << error;
  EXPECT_EQ(b.Wavelength, 632.8);
  EXPECT_EQ(b.Diameter, 250);
  EXPECT_NEAR(b.ObstructionRatio, 0.2, 1e-9);
  EXPECT_EQ(a, b);
}

// The stand-in's protocol lists its aberrations in waves of the ANSI
// polynomials without their norms (2xy, (3r^2 - 2) y, ...); the fit of its map
// gives each with the same sign, times lambda over the norm.
TEST(WftStandIn, TheFitAgreesWithTheModuleProtocolInSign) {
  if (!FileExists(BinDir() + "modules/TaviRonchi/TaviRonchi")) GTEST_SKIP() << "no stand-in";
  TTempDir dir;
  std::string protocol;
  const std::string map = RonchiMap(dir, "out", &protocol);
  TTaviWftData d;
  std::string error;
  ASSERT_TRUE(ReadWftMap(map, 256, 6, d, error)) << error;
  const struct {
    const char* line;
    int j;
    double norm;
  } terms[] = {{"Astigmatism 0 deg: ", 5, std::sqrt(6.0)},
               {"Astigmatism 45 deg: ", 3, std::sqrt(6.0)},
               {"Coma X: ", 8, std::sqrt(8.0)},
               {"Coma Y: ", 7, std::sqrt(8.0)},
               {"Trefoil X: ", 9, std::sqrt(8.0)},
               {"Trefoil Y: ", 6, std::sqrt(8.0)},
               {"Spherical aberration: ", 12, std::sqrt(5.0)}};
  const std::vector<std::string> lines = SplitLines(ReadAll(protocol));
  for (const auto& t : terms) {
    double waves = kNaN;
    for (const std::string& line : lines) {
      const std::string text = Trim(line);
      const size_t start = strlen(t.line), end = text.find(" waves");
      if (text.rfind(t.line, 0) == 0 && end != std::string::npos)
        waves = ParseFloatText(text.substr(start, end - start), kNaN);
    }
    ASSERT_TRUE(std::isfinite(waves)) << t.line;
    EXPECT_NEAR(d.Coefficients[t.j], waves * 632.8 / t.norm, 0.002 * 632.8 / t.norm) << t.line;
  }
}
