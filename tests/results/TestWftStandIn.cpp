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

namespace {

// A Foucault set of the mirror M turned by angle on the stand, run in batch
// mode; its map read with its Zernike terms.
TTaviWftData FoucaultMap(const TTempDir& dir, double angle, const std::string& image) {
  const std::string name = "turned" + FloatText(angle);
  std::string set = dir.Write(
      "sets/" + name + ".foucaultset",
      "[FoucaultSet]\nVersion=1\n[Images]\nCount=1\nChannel=0\n"
      "[Mirror]\nDiameterMm=250\nRocMm=2400\nConicTarget=-1\nObstructionMm=0\nWavelengthNm=550\n"
      "MirrorName=M\nRotationDeg=" +
          FloatText(angle) + "\n[Image1]\nFile=../img/" + image + "\n");
  TScopedEnv quick("TAVI_SIM_DELAY_MS", "0");
  EXPECT_EQ(RunProgram(BinDir() + "modules/TaviFoucault/TaviFoucault",
                       {"--job=" + set, "--out=" + dir / name, "--batch",
                        "--parent-pid=" + std::to_string(::getpid())}),
            0);
  TTaviWftData d;
  std::string error;
  EXPECT_TRUE(ReadWftMap(dir / name + "/" + name + ".wft", 256, 6, d, error)) << error;
  return d;
}

}  // namespace

// A set that names its mirror gets that mirror's figure, turned by the set's
// angle counter-clockwise (coma turns by the angle, astigmatism by twice it,
// spherical aberration not at all), plus the stand's astigmatism, which stays.
TEST(WftStandIn, TheMirrorTurnsOnTheStandAndTheStandStays) {
  if (!FileExists(BinDir() + "modules/TaviFoucault/TaviFoucault")) GTEST_SKIP() << "no stand-in";
  TTempDir dir;
  dir.Write("img/a.fits", "first image");
  dir.Write("img/b.fits", "second image");
  const TTaviWftData at0 = FoucaultMap(dir, 0, "a.fits"), at90 = FoucaultMap(dir, 90, "b.fits");
  ASSERT_EQ(at0.Coefficients.size(), 28u);
  ASSERT_EQ(at90.Coefficients.size(), 28u);
  const double air = 0.0015 * 550;  // the air of one test, at most, in nm of a coefficient
  const double* c0 = at0.Coefficients.data();
  const double* c90 = at90.Coefficients.data();
  // Coma (8: x, 7: y) turned by 90 deg: x becomes y, y becomes -x.
  EXPECT_NEAR(c90[7], c0[8], 2 * air);
  EXPECT_NEAR(c90[8], -c0[7], 2 * air);
  EXPECT_GT(std::hypot(c0[7], c0[8]), 4 * air);  // a coma the test can see
  EXPECT_NEAR(c90[12], c0[12], 0.05);
  // Astigmatism turned by 180 deg changes its sign: the mean of the two
  // tests is the stand's, 0.030 waves of x^2 - y^2 and 0.012 of 2xy.
  EXPECT_NEAR((c0[5] + c90[5]) / 2, 0.030 / std::sqrt(6.0) * 550, 2 * air);
  EXPECT_NEAR((c0[3] + c90[3]) / 2, 0.012 / std::sqrt(6.0) * 550, 2 * air);
}
