// A profile's reference map (the test stand's own error) subtracted from
// every result of its jobs: the figures with it subtracted, the raw ones
// beside them, and the protocol naming the reference and its RMS.

#include <algorithm>
#include <cmath>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"
#include "results/TaviZernike.h"

namespace {

// The mirror has coma; the stand adds astigmatism of its own.
double Coma(double x, double y) { return 0.02 * ZernikeValue(7, x, y); }
double Stand(double x, double y) { return 0.04 * ZernikeValue(5, x, y); }
double Measured(double x, double y) { return Coma(x, y) + Stand(x, y); }

// The job's profile names the reference; extra result lines as MakeResultJob.
std::string JobWithReference(const TTempDir& data, const std::string& name,
                             const std::string& reference,
                             const std::vector<std::string>& extra = {}) {
  const std::string dir =
      MakeResultJob(data.Path(), name, "2024-05-01 10:00:00", ResultWftText(64, Measured), extra);
  TTaviJob job;
  std::string error;
  EXPECT_TRUE(job.Load(dir, error)) << error;
  job.Profile.ReferenceMap = reference;
  job.Profile.ReferenceDate = "2026-03-01";
  EXPECT_TRUE(job.Save(error)) << error;
  return dir;
}

TTaviResult Loaded(const std::string& dir) {
  TTaviResult r;
  std::string error;
  EXPECT_TRUE(LoadResult(dir, r, error)) << error;
  return r;
}

std::vector<std::string> Protocol(const TTaviResult& r) {
  std::vector<std::string> lines;
  BuildSummaryProtocol(r, nullptr, TTaviComparison(), lines, 0);
  return lines;
}

std::string LineStarting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return line;
  return std::string();
}

}  // namespace

TEST(ResultReference, IsSubtractedBeforeEveryFigureAndTheRawFiguresStay) {
  TTempDir data;
  const std::string plain =
      MakeResultJob(data.Path(), "plain", "2024-05-01 10:00:00", ResultWftText(64, Measured));
  const std::string comaOnly =
      MakeResultJob(data.Path(), "coma", "2024-05-01 10:00:00", ResultWftText(64, Coma));
  // A relative name is the job folder's file.
  const std::string dir = JobWithReference(data, "corrected", "stand.wft");
  ASSERT_TRUE(WriteFileBytes(dir + "stand.wft", ResultWftText(64, Stand, "lambda 632.8\n")));

  const TTaviResult raw = Loaded(plain), coma = Loaded(comaOnly), r = Loaded(dir);
  ASSERT_TRUE(r.Reference.Subtracted) << r.Reference.Problem;
  EXPECT_EQ(r.Reference.File, dir + "stand.wft");
  EXPECT_EQ(r.Reference.Date, "2026-03-01");
  EXPECT_TRUE(r.Removed.Reference);
  EXPECT_FALSE(raw.Removed.Reference);
  // What is left is the mirror's coma: 0.02 waves of 632.8 nm, 12.66 nm RMS
  // on the whole pupil, as the map of the coma alone gives it.
  EXPECT_NEAR(r.ZernikeRms, 0.02 * 632.8, 0.15);
  EXPECT_NEAR(r.Wft.Coefficients[5], 0, 0.01);
  EXPECT_NEAR(r.MapRms, coma.MapRms, 0.01);
  EXPECT_NEAR(r.MapPv, coma.MapPv, 0.01);
  EXPECT_NEAR(r.Optics.Strehl, coma.Optics.Strehl, 1e-4);
  // The raw figures are those of the map as measured; the reference's RMS is
  // its 0.04 waves of astigmatism on the mask, whose radius is 1 - 1.5 / 31.5
  // of the pupil's (astigmatism grows as the square of the radius).
  EXPECT_NEAR(r.Reference.RawMapRms, raw.MapRms, 1e-9);
  EXPECT_NEAR(r.Reference.RawZernikeRms, std::hypot(0.02, 0.04) * 632.8, 0.3);
  EXPECT_NEAR(r.Reference.RawStrehl, raw.Optics.Strehl, 1e-12);
  EXPECT_NEAR(r.Reference.Rms, 0.04 * 632.8 * std::pow(1 - 1.5 / 31.5, 2), 0.1);

  const std::vector<std::string> lines = Protocol(r);
  EXPECT_EQ(LineStarting(lines, "Reference:"), "Reference:    stand.wft (2026-03-01), RMS " +
                                                   FmtNum(r.Reference.Rms, 1) +
                                                   " nm, subtracted before the figures above");
  EXPECT_EQ(LineStarting(lines, "Raw map:"),
            Format("Raw map:      RMS %s nm, PV %s nm, Strehl (PSF) %s, Zernike fit RMS %s nm (as "
                   "measured)",
                   FmtNum(raw.MapRms, 1), FmtNum(raw.MapPv, 1), FmtNum(raw.Optics.Strehl, 3),
                   FmtNum(raw.ZernikeRms, 1)));
  EXPECT_EQ(LineStarting(lines, "Map and Zernike"),
            "Map and Zernike fit figures: piston, tilt, defocus and reference map removed (the "
            "terms depend on the alignment)");
  // A result of a profile without a reference has neither line.
  EXPECT_EQ(LineStarting(Protocol(raw), "Reference:"), "");
  EXPECT_EQ(LineStarting(Protocol(raw), "Raw map:"), "");
}

TEST(ResultReference, AReferenceThatCannotBeReadLeavesTheFiguresAndSaysWhy) {
  TTempDir data;
  const std::string dir = JobWithReference(data, "mirror", data / "nowhere/stand.wft");
  const TTaviResult r = Loaded(dir);
  EXPECT_TRUE(r.Valid);
  EXPECT_FALSE(r.Reference.Subtracted);
  EXPECT_EQ(r.Reference.Problem, "file not found");
  EXPECT_FALSE(r.Removed.Reference);
  EXPECT_EQ(LineStarting(Protocol(r), "Reference:"),
            "Reference:    stand.wft (2026-03-01) NOT subtracted: file not found");
  EXPECT_EQ(LineStarting(Protocol(r), "Raw map:"), "");
}

TEST(ResultReference, TheJobsPresentReferenceCountsAndItsFileMakesTheResultNew) {
  TTempDir data;
  const std::string stand = data.Write("stand.wft", ResultWftText(64, Stand));
  // The result section keeps the profile of the evaluation, which named another reference.
  TTaviProfile then;
  then.WavelengthNm = 632.8;
  then.ReferenceMap = data / "old.wft";
  const std::string dir = JobWithReference(data, "mirror", stand, ResultProfileLines(then));
  const TTaviResult r = Loaded(dir);
  EXPECT_TRUE(r.Reference.Subtracted) << r.Reference.Problem;
  EXPECT_EQ(r.Profile.ReferenceMap, stand);
  EXPECT_EQ(r.ProfileNote, "");

  // Measured again, the reference makes every result of the job stale.
  const std::string before = ResultStamp(dir);
  ASSERT_TRUE(WriteFileBytes(stand, ResultWftText(65, Stand)));
  EXPECT_NE(ResultStamp(dir), before);
}
