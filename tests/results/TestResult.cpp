/*
 * Writes small synthetic jobs to a temporary data folder and checks what comes back when they are
 * listed, loaded, compared and drawn. A wave function becomes a map text in WftOf, MakeJob stores
 * that text beside a result section, and LoadResult reads both from disk, so the expected figures
 * follow from the Zernike terms put in. The tests share only these helpers, and each one has its
 * own folder. The last test covers the number format and needs no job.
 */
#include <cmath>
#include <functional>

#include "TaviGuiTestApp.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviCompare.h"
#include "results/TaviResult.h"
#include "results/TaviResultPictures.h"
#include "results/TaviZernike.h"

namespace {

// A DFTFringe map of n x n samples whose pupil is the whole file.
std::string WftOf(int n, const std::function<double(double, double)>& waves,
                  const std::string& trailer = "") {
  std::string text = std::to_string(n) + "\n" + std::to_string(n) + "\n";
  // The pupil's edge lies half a sample beyond the outer samples: for n = 64, c = 31.5 and r = 32,
  // so x runs from -0.984 to 0.984.
  double c = (n - 1) / 2.0, r = n / 2.0;
  // x runs fastest and row y = 0 comes first; that row is the bottom of the pupil, so positive y
  // points up.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) text += FloatText(waves((x - c) / r, (y - c) / r)) + "\n";
  return text + trailer;
}

// An evaluated job in dataDir/Jobs with its map in out/<module>/.
std::string MakeJob(const std::string& dataDir, const std::string& name, const std::string& time,
                    const std::string& wftText, std::vector<std::string> extra = {}) {
  TTaviJob job;
  std::string error;
  // EXPECT rather than ASSERT, here and in Loaded: gtest's ASSERT macros return without a value
  // and do not compile in a function that returns one.
  EXPECT_TRUE(job.CreateFolder(dataDir, name, error)) << error;
  job.Name = name;
  job.State = "done";
  job.Profile.WavelengthNm = 632.8;
  SetLineListValue(job.Result, "Module", "TaviIF");
  SetLineListValue(job.Result, "Time", time);
  // An empty text gives a job whose result names no map at all, which differs from a job whose
  // named map file has been deleted.
  if (!wftText.empty()) {
    SetLineListValue(job.Result, "Wft", "out/TaviIF/" + name + ".wft");
    EXPECT_TRUE(ForceDirectories(job.OutFolder("TaviIF")));
    EXPECT_TRUE(WriteFileBytes(job.OutFolder("TaviIF") + name + ".wft", wftText));
  }
  // Each extra line is split into name and value and goes into the same result section, before
  // Save writes it all to disk.
  for (const std::string& line : extra)
    SetLineListValue(job.Result, NameOfLine(line), ValueOfLine(line));
  EXPECT_TRUE(job.Save(error)) << error;
  // Callers append relative paths straight to this folder name, so it has to end with a separator.
  return job.Folder;
}

// The modes have unit RMS over the pupil, so the factor 0.05 is the RMS in waves.
const auto kDefocus = [](double x, double y) { return 0.05 * ZernikeValue(4, x, y); };
const auto kAstigmatism = [](double x, double y) { return 0.05 * ZernikeValue(5, x, y); };

// A mirror with astigmatism, coma and spherical aberration.
double Surface(double x, double y) {
  // Without piston, tilt or defocus, removing the alignment terms leaves this shape whole. Its RMS
  // is sqrt(0.04² + 0.02² + 0.03²) = 0.054 waves, about 34 nm at 632.8 nm.
  return 0.04 * ZernikeValue(5, x, y) + 0.02 * ZernikeValue(7, x, y) +
         0.03 * ZernikeValue(12, x, y);
}

TTaviResult Loaded(const std::string& jobDir) {
  TTaviResult r;
  std::string error;
  EXPECT_TRUE(LoadResult(jobDir, r, error)) << error;
  return r;
}

}  // namespace

TEST(ResultJobs, ListsEvaluatedJobsNewestFirst) {
  TTempDir data;
  std::string older = MakeJob(data.Path(), "older", "2024-05-01 10:00:00", WftOf(16, kDefocus));
  std::string newer = MakeJob(data.Path(), "newer", "2024-05-02 09:00:00", WftOf(16, kDefocus));
  std::string gone = MakeJob(data.Path(), "gone", "2024-05-03 09:00:00", WftOf(16, kDefocus));
  MakeJob(data.Path(), "unevaluated", "", "");
  data.Write("Jobs/not-a-job/readme.txt", "x");
  data.Write("Jobs/stray-file", "x");
  // The job still names its map and has the latest time, so it would head the list if the file's
  // existence were not checked.
  ASSERT_TRUE(DeleteFileIfExists(gone + "out/TaviIF/gone.wft"));

  // The old entry shows that the list is replaced, not appended to; a missing data folder below
  // must empty it too.
  std::vector<std::string> list = {"stale entry"};
  ListResultJobs(data.Path(), list);
  EXPECT_EQ(list, (std::vector<std::string>{newer, older}));
  ListResultJobs(data / "missing", list);
  EXPECT_TRUE(list.empty());
}

TEST(ResultJobs, LoadsTheFiguresTheMapAndItsOptics) {
  TTempDir data;
  // The blanks around 35.25 must not spoil the number, and a word such as "n/a" has to load as NaN
  // instead of failing the load.
  std::string dir =
      MakeJob(data.Path(), "mirror", "2024-05-01 10:00:00", WftOf(64, kAstigmatism, "lambda 600\n"),
              {"RmsNm= 35.25 ", "PvNm=180.4", "Strehl=n/a", "Protocol=out/TaviIF/p.txt"});
  TTaviResult r;
  std::string error;
  ASSERT_TRUE(LoadResult(dir, r, error)) << error;
  EXPECT_TRUE(r.Valid);
  EXPECT_EQ(r.JobDir, dir);
  EXPECT_EQ(r.JobName, "mirror");
  EXPECT_EQ(r.JobState, "done");
  EXPECT_EQ(r.Module, "TaviIF");
  EXPECT_EQ(r.Time, "2024-05-01 10:00:00");
  EXPECT_EQ(r.Profile.WavelengthNm, 632.8);
  EXPECT_EQ(r.WftFile, dir + "out/TaviIF/mirror.wft");
  EXPECT_EQ(r.ProtocolFile, dir + "out/TaviIF/p.txt");
  EXPECT_EQ(r.RmsNm, 35.25);
  EXPECT_EQ(r.PvNm, 180.4);
  EXPECT_TRUE(std::isnan(r.Strehl));
  // The grid is 256 although the file has only 64 samples a side. The 28 coefficients are those of
  // a fit of order 6: 7 * 8 / 2.
  EXPECT_EQ(r.Wft.GridSize, 256);
  ASSERT_EQ(r.Wft.Coefficients.size(), 28u);
  EXPECT_EQ(r.Lambda, 600);  // the map's own wavelength wins over the profile's
  // 0.05 waves of astigmatism at 600 nm: 30 nm RMS on the whole pupil; the
  // map's mask leaves out the rim, where astigmatism is largest.
  EXPECT_NEAR(r.Wft.Coefficients[5], 30, 0.5);
  EXPECT_NEAR(r.ZernikeRms, 30, 0.5);
  EXPECT_LT(r.MapRms, r.ZernikeRms);
  EXPECT_GT(r.MapRms, 25);
  // Astigmatism of unit RMS reaches +-sqrt(6) at the rim and grows with the square of the radius.
  // With the mask ending near 0.95 that gives 30 * 2.449 * 2 * 0.9025, about 133 nm.
  EXPECT_NEAR(r.MapPv, 30 * std::sqrt(6.0) * 2 * 0.95 * 0.95, 8);
  ASSERT_TRUE(r.Optics.Valid);
  // The Strehl from the optics is held against the Marechal approximation: for an RMS near 27 nm
  // at 600 nm it gives about 0.92.
  EXPECT_NEAR(r.Optics.Strehl, std::exp(-std::pow(2 * M_PI * r.MapRms / 600, 2)), 0.03);
}

TEST(ResultJobs, UsesTheProfileWavelengthAndHonoursTheObstruction) {
  TTempDir data;
  // A flat map with an obstruction of a third of the radius.
  std::string text = WftOf(
      64, [](double, double) { return 0.0; }, "obstruction ellipse 31.5 31.5 10.5 10.5\n");
  // The centre 31.5 is the middle of samples 0 to 63, and the ratio is 10.5 / 31.5 = 1/3. With no
  // lambda line in the text, the wavelength must come from the profile.
  std::string dir = MakeJob(data.Path(), "flat", "2024-05-01 10:00:00", text);
  TTaviResult r;
  std::string error;
  ASSERT_TRUE(LoadResult(dir, r, error)) << error;
  EXPECT_EQ(r.Lambda, 632.8);
  EXPECT_NEAR(r.Wft.ObstructionRatio, 1.0 / 3, 1e-12);
  EXPECT_NEAR(r.MapRms, 0, 1e-9);
  EXPECT_NEAR(r.ZernikeRms, 0, 1e-9);
  EXPECT_NEAR(r.Optics.Strehl, 1, 1e-12);
  // The centre of the 256 grid lies inside the obstruction.
  EXPECT_EQ(r.Wft.Mask[128][128], 0);
}

TEST(ResultJobs, FiguresDoNotDependOnTheAlignmentOfTheTest) {
  // The same mirror measured twice; the second time with piston, tilt and a
  // focus error of a quarter wave.
  auto misaligned = [](double x, double y) {
    // The added focus term alone is 0.25 * 632.8 = 158 nm RMS, several times the mirror's own
    // error, so a figure that kept it would be far off.
    return Surface(x, y) + 0.3 + 0.2 * x - 0.1 * y + 0.25 * ZernikeValue(4, x, y);
  };
  TTempDir data;
  TTaviResult a = Loaded(
      MakeJob(data.Path(), "a", "2024-05-01 10:00:00", WftOf(256, Surface, "lambda 632.8\n")));
  TTaviResult b = Loaded(
      MakeJob(data.Path(), "b", "2024-05-01 11:00:00", WftOf(256, misaligned, "lambda 632.8\n")));
  // The lower bound keeps the comparisons below from passing on two maps that are both nearly
  // zero.
  EXPECT_GT(a.MapRms, 20);
  EXPECT_NEAR(b.MapRms, a.MapRms, 0.05);
  EXPECT_NEAR(b.MapPv, a.MapPv, 0.05);
  EXPECT_NEAR(b.ZernikeRms, a.ZernikeRms, 0.05);
  ASSERT_TRUE(a.Optics.Valid && b.Optics.Valid);
  EXPECT_LT(a.Optics.Strehl, 0.95);
  EXPECT_NEAR(b.Optics.Strehl, a.Optics.Strehl, 1e-4);
  EXPECT_NEAR(b.Optics.Mtf[40], a.Optics.Mtf[40], 1e-4);
  // The Zernike table still tells the tester's focus error.
  EXPECT_NEAR(b.Wft.Coefficients[4] - a.Wft.Coefficients[4], 0.25 * 632.8, 0.5);
  TTaviComparison c = CompareResults(a, b);
  ASSERT_TRUE(c.Valid);
  EXPECT_NEAR(c.DiffRms, 0, 0.05);

  // Nor does the map picture: it shows the map the figures describe.
  EnsureGuiApplication();
  // All three pictures are drawn, but only the first, the map, is returned for the comparison.
  auto mapPicture = [](const TTaviResult& r) {
    TTaviMemoryPicture p1(220, 250), p2(220, 250), p3(220, 250);
    DrawResultPictures({1, &r, nullptr, nullptr}, {&p1, &p2, &p3});
    return p1.Picture;
  };
  const QImage pa = mapPicture(a), pb = mapPicture(b);
  ASSERT_EQ(pa.size(), pb.size());
  int differing = 0;
  for (int y = 0; y < pa.height(); ++y)
    for (int x = 0; x < pa.width(); ++x) differing += pa.pixel(x, y) != pb.pixel(x, y);
  // Rounding may tip a few pixels into a neighbouring colour; for 220 x 250 pixels the limit
  // allows 54 of them.
  EXPECT_LT(differing, pa.width() * pa.height() / 1000) << differing;
}

TEST(ResultJobs, AMapWithoutWavelengthIsInWavesOfTheJob) {
  TTempDir data;
  TTaviResult own = Loaded(
      MakeJob(data.Path(), "own", "2024-05-01 10:00:00", WftOf(64, Surface, "lambda 632.8\n")));
  TTaviResult none =
      Loaded(MakeJob(data.Path(), "none", "2024-05-01 11:00:00", WftOf(64, Surface)));
  EXPECT_EQ(none.Wft.Wavelength, 0);
  EXPECT_EQ(none.Lambda, 632.8);  // the job's
  // The map reader's own default is 550 nm; had it been used here, the figures would be 550 /
  // 632.8 = 0.87 of the right ones.
  EXPECT_NEAR(none.MapRms, own.MapRms, 1e-9);
  EXPECT_NEAR(none.MapPv, own.MapPv, 1e-9);
  EXPECT_NEAR(none.ZernikeRms, own.ZernikeRms, 1e-9);
  EXPECT_NEAR(none.Optics.Strehl, own.Optics.Strehl, 1e-9);
  EXPECT_NEAR(none.Wft.Coefficients[12], own.Wft.Coefficients[12], 1e-9);
  TTaviComparison c = CompareResults(own, none);
  ASSERT_TRUE(c.Valid);
  EXPECT_NEAR(c.DiffRms, 0, 1e-9);
  EXPECT_EQ(c.Note, "");
}

TEST(ResultJobs, NonFiniteFiguresOfTheJobAreUnknown) {
  TTempDir data;
  std::string dir = MakeJob(data.Path(), "inf", "2024-05-01 10:00:00", WftOf(16, kDefocus),
                            {"RmsNm=nan", "PvNm=-INF", "Strehl=inf"});
  TTaviResult r;
  std::string error;
  ASSERT_TRUE(LoadResult(dir, r, error)) << error;
  // isnan is false for an infinity, so the infinite values must really have been turned into NaN,
  // the one mark for an unknown figure.
  EXPECT_TRUE(std::isnan(r.RmsNm));
  EXPECT_TRUE(std::isnan(r.PvNm));
  EXPECT_TRUE(std::isnan(r.Strehl));
}

TEST(ResultJobs, ReportsWhyAResultCannotBeLoaded) {
  TTempDir data;
  TTaviResult r;
  std::string error;
  EXPECT_FALSE(LoadResult(data / "nothing", r, error));
  // Only the start is compared, since the folder's path follows it.
  EXPECT_EQ(error.rfind("no job.ini in ", 0), 0u) << error;

  std::string none = MakeJob(data.Path(), "none", "2024-05-01 10:00:00", "");
  EXPECT_FALSE(LoadResult(none, r, error));
  EXPECT_EQ(error, "the job has no map (.wft) - evaluate it first");
  EXPECT_FALSE(r.Valid);
  // The job's particulars are filled in even when its map cannot be loaded.
  EXPECT_EQ(r.JobName, "none");

  std::string bad =
      MakeJob(data.Path(), "bad", "2024-05-01 10:00:00", "4\n4\nx\n" + std::string(20, '\n'));
  EXPECT_FALSE(LoadResult(bad, r, error));
  EXPECT_EQ(error, "bad value on line 3");
  EXPECT_FALSE(r.Valid);
}

TEST(FmtNum, FormatsFixedPointWithAPoint) {
  // A value that rounds to zero loses its minus sign, -0.001 giving "0.00", and NaN and both
  // infinities give a dash.
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{kNaN, 1, "-"},     {1.26, 1, "1.3"},     {-3.14159, 3, "-3.142"},
               {0, 2, "0.00"},     {-0.001, 2, "0.00"},  {1234567.891, 1, "1234567.9"},
               {42, 0, "42"},      {0.9996, 3, "1.000"}, {-2.6, 0, "-3"},
               {INFINITY, 1, "-"}, {-INFINITY, 2, "-"}};
  for (const Case& c : cases) EXPECT_EQ(FmtNum(c.value, c.decimals), c.text) << c.value;
  TTempDir dir;
  if (!UseDecimalCommaLocale(dir)) GTEST_SKIP() << "no decimal-comma locale available";
  EXPECT_EQ(FmtNum(2.5, 1), "2.5");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, "C");
}
