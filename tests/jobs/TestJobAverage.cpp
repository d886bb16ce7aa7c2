// Averages of the results of one mirror as result jobs of their own, and
// what a result is of.

#include <cmath>

#include "TaviMirrorJobs.h"
#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobResults.h"

namespace {

constexpr double kLambda = 632.8;

struct TMirrorData {
  TTempDir dir;
  TTestMirror mirror;
  std::vector<std::string> jobs;
  std::string Data() const { return dir / "data"; }
  void Test(const std::string& name, double angle, const std::string& time) {
    jobs.push_back(MakeMirrorJob(Data(), name, time, mirror, angle));
  }
};

// Tests of the mirror at 0, 45, 90 and 135 deg.
struct TFourAngles : TMirrorData {
  TFourAngles() {
    Test("t0", 0, "2024-05-01 10:00:00");
    Test("t45", 45, "2024-05-01 11:00:00");
    Test("t90", 90, "2024-05-01 12:00:00");
    Test("t135", 135, "2024-05-01 13:00:00");
  }
};

double AxisDifference(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 180);
  return std::min(d, 180 - d);
}

}  // namespace

// An average is a result like any other: listed first (it is the newest),
// loaded by LoadResult with its figures as saved, its sources and what the
// stand's astigmatism was, and its stand's map beside its own.
TEST(JobAverage, IsAResultJobOfItsOwn) {
  TFourAngles d;
  std::string folder, error;
  ASSERT_TRUE(AverageResultJobs(d.jobs, d.Data(), 2, folder, error)) << error;
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingSeparator(folder)), d.dir / "data/Jobs/");
  std::vector<std::string> listed;
  ListResultJobs(d.Data(), listed);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0], folder);

  TTaviResult r;
  ASSERT_TRUE(LoadResult(folder, r, error)) << error;
  EXPECT_EQ(r.JobName, "M250 average");
  EXPECT_EQ(r.Module, "Average");
  EXPECT_EQ(MirrorNameOf(r.Profile), "M250");
  EXPECT_EQ(r.Profile.RotationDeg, 0);
  EXPECT_EQ(r.ProfileNote, "");
  EXPECT_NEAR(r.RmsNm, r.MapRms, 1e-9 * r.MapRms);  // the figures of the map as saved
  EXPECT_NEAR(r.Strehl, r.Optics.Strehl, 1e-12);
  ASSERT_TRUE(r.Average.Averaged);
  ASSERT_EQ(r.Average.Sources.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.Average.Sources[i].Folder, d.jobs[i]);
    EXPECT_EQ(r.Average.Sources[i].LeftOut, "");
  }
  EXPECT_EQ(r.Average.Sources[1].Job, "t45");
  EXPECT_EQ(r.Average.Sources[1].RotationDeg, 45);
  const TTaviAstigFit& fit = r.Average.Astig;
  ASSERT_TRUE(fit.Valid) << fit.Note;
  EXPECT_NEAR(fit.Mirror.Magnitude, 0.05 * kLambda, 0.2);
  EXPECT_LT(AxisDifference(fit.Mirror.AngleDeg, 30), 0.3);
  EXPECT_NEAR(fit.Stand.Magnitude, 0.03 * kLambda, 0.2);
  EXPECT_LT(AxisDifference(fit.Stand.AngleDeg, 0), 0.3);
  // The saved map carries the mirror's astigmatism, its coma turned back.
  EXPECT_NEAR(r.Wft.Coefficients[5], fit.Mirror.X, 0.3);
  EXPECT_NEAR(r.Wft.Coefficients[3], fit.Mirror.Y, 0.3);
  EXPECT_NEAR(r.Wft.Coefficients[8], 0.02 * kLambda, 0.3);
  TTaviWftData stand;
  ASSERT_EQ(r.Average.StandMapFile, folder + "out/Average/stand-astigmatism.wft");
  ASSERT_TRUE(ReadWftMap(r.Average.StandMapFile, 256, 2, stand, error)) << error;
  EXPECT_NEAR(stand.Coefficients[5], fit.Stand.X, 0.1);
  EXPECT_NEAR(stand.Coefficients[3], fit.Stand.Y, 0.1);
  EXPECT_TRUE(FileExists(folder + "out/Average/average-protocol.txt"));

  TTaviResultOrigin origin;
  ASSERT_TRUE(ReadResultOrigin(d.jobs[2], origin, error)) << error;
  EXPECT_EQ(origin.Mirror, "M250");
  EXPECT_EQ(origin.RotationDeg, 90);
  EXPECT_FALSE(origin.Average.Averaged);
  ASSERT_TRUE(ReadResultOrigin(folder, origin, error)) << error;
  EXPECT_TRUE(origin.Average.Averaged);
  EXPECT_EQ(origin.Average.Sources, r.Average.Sources);
}

// The sources are kept by the name of their folder beside the average, so
// the data folder may move.
TEST(JobAverage, FindsItsSourcesAfterTheDataFolderMoved) {
  TFourAngles d;
  std::string folder, error;
  ASSERT_TRUE(AverageResultJobs(d.jobs, d.Data(), 2, folder, error)) << error;
  TTaviJob job;
  ASSERT_TRUE(job.Load(folder, error)) << error;
  EXPECT_EQ(LineListValue(job.Result, "Source1.Folder"),
            "../" + ExtractFileName(ExcludeTrailingSeparator(d.jobs[0])) + "/");
  ASSERT_EQ(std::rename(d.Data().c_str(), (d.dir / "moved").c_str()), 0);
  const std::string moved =
      d.dir / "moved/Jobs/" + ExtractFileName(ExcludeTrailingSeparator(folder)) + "/";
  TTaviResult r;
  ASSERT_TRUE(LoadResult(moved, r, error)) << error;
  EXPECT_EQ(r.Average.Sources[3].Folder,
            d.dir / "moved/Jobs/" + ExtractFileName(ExcludeTrailingSeparator(d.jobs[3])) + "/");
}

// An average of an average and new tests: the average enters the fit as
// free of the stand, and at one further angle the stand is told apart.
TEST(JobAverage, AveragesAnAverageAgain) {
  TFourAngles d;
  std::string first, folder, error;
  ASSERT_TRUE(AverageResultJobs(d.jobs, d.Data(), 2, first, error)) << error;
  d.Test("again", 0, "2024-06-01 10:00:00");
  ASSERT_TRUE(AverageResultJobs({first, d.jobs.back()}, d.Data(), 2, folder, error)) << error;
  TTaviResult r;
  ASSERT_TRUE(LoadResult(folder, r, error)) << error;
  ASSERT_EQ(r.Average.Sources.size(), 2u);
  EXPECT_TRUE(r.Average.Sources[0].StandFree);
  ASSERT_TRUE(r.Average.Astig.Valid) << r.Average.Astig.Note;
  EXPECT_NEAR(r.Average.Astig.Stand.Magnitude, 0.03 * kLambda, 0.3);
  EXPECT_NEAR(r.Average.Astig.Mirror.Magnitude, 0.05 * kLambda, 0.3);
}

// The stand's astigmatism stored as the reference map of the saved profile:
// a later test with that profile shows the mirror's astigmatism alone, an
// average of such tests subtracts no reference again, and its stand (what
// the reference left) is not stored over it.
TEST(JobAverage, TheStandsAstigmatismBecomesTheProfilesReferenceMap) {
  TTempDir config;
  TScopedEnv env("TAVI_CONFIG_DIR", config.Path().c_str());
  TFourAngles d;
  std::string folder, profile, replaced, error;
  ASSERT_TRUE(AverageResultJobs(d.jobs, d.Data(), 2, folder, error)) << error;
  TTaviProfile before = MirrorTestProfile(d.mirror, 0);
  before.ReferenceMap = "null-lens.wft";
  ASSERT_TRUE(SaveProfile(before, error)) << error;
  ASSERT_TRUE(StoreStandAsReference(folder, profile, replaced, error)) << error;
  EXPECT_EQ(profile, "Newton 250");
  EXPECT_EQ(replaced, "null-lens.wft");
  TTaviProfile saved;
  ASSERT_TRUE(LoadProfile(profile, saved));
  EXPECT_EQ(saved.ReferenceMap, folder + "out/Average/stand-astigmatism.wft");
  TTaviResult average;
  ASSERT_TRUE(LoadResult(folder, average, error)) << error;
  EXPECT_EQ(saved.ReferenceDate, average.Time.substr(0, 10));
  EXPECT_EQ(saved.MirrorName, "M250");

  // Tests of the mirror made with the profile: the stand is gone from them.
  std::vector<std::string> later;
  for (double angle : {0.0, 90.0}) {
    later.push_back(
        MakeMirrorJob(d.Data(), Format("r%g", angle), "2024-06-01 10:00:00", d.mirror, angle));
    TTaviJob job;
    ASSERT_TRUE(job.Load(later.back(), error)) << error;
    job.Profile = saved;
    job.Profile.RotationDeg = angle;
    ASSERT_TRUE(job.Save(error)) << error;
    TTaviResult r;
    ASSERT_TRUE(LoadResult(later.back(), r, error)) << error;
    ASSERT_TRUE(r.Reference.Subtracted) << r.Reference.Problem;
    double x, y;
    TurnAstig(average.Average.Astig.Mirror.X, average.Average.Astig.Mirror.Y, angle, x, y);
    EXPECT_NEAR(r.Wft.Coefficients[5], x, 0.3) << angle;
    EXPECT_NEAR(r.Wft.Coefficients[3], y, 0.3) << angle;
  }
  std::string again;
  ASSERT_TRUE(AverageResultJobs(later, d.Data(), 2, again, error)) << error;
  TTaviResult r;
  ASSERT_TRUE(LoadResult(again, r, error)) << error;
  EXPECT_TRUE(r.Profile.ReferenceMap.empty());
  EXPECT_FALSE(r.Reference.Subtracted);
  ASSERT_TRUE(r.Average.Astig.Valid) << r.Average.Astig.Note;
  EXPECT_LT(r.Average.Astig.Stand.Magnitude, 0.3);
  EXPECT_NEAR(r.Average.Astig.Mirror.Magnitude, average.Average.Astig.Mirror.Magnitude, 0.3);
  EXPECT_FALSE(StoreStandAsReference(again, profile, replaced, error));
  EXPECT_EQ(error,
            "the result of r0 had a reference map subtracted already: the average found what "
            "that map left of the stand's astigmatism");
  EXPECT_TRUE(r.Average.Sources[1].ReferenceRemoved);
  std::string protocol;
  ASSERT_TRUE(ReadFileBytes(again + "out/Average/average-protocol.txt", protocol));
  EXPECT_NE(protocol.find(" nm, its reference map removed\n"), std::string::npos) << protocol;
  // An average at one angle tells no stand apart.
  ASSERT_TRUE(AverageResultJobs({d.jobs[0], d.jobs[0]}, d.Data(), 2, again, error)) << error;
  EXPECT_FALSE(StoreStandAsReference(again, profile, replaced, error));
  EXPECT_EQ(error, "the average did not tell the stand's astigmatism apart from the mirror's");
}

TEST(JobAverage, RefusesResultsOfSeveralMirrorsAndLeavesNothing) {
  TFourAngles d;
  d.mirror.Name = "M200";
  d.Test("other", 0, "2024-05-02 10:00:00");
  std::string folder, error;
  EXPECT_FALSE(AverageResultJobs(d.jobs, d.Data(), 2, folder, error));
  EXPECT_EQ(
      error,
      "the results are of 2 mirrors (M250, M200): an average takes the results of one mirror");
  EXPECT_FALSE(AverageResultJobs({d.jobs[0]}, d.Data(), 2, folder, error));
  EXPECT_EQ(error, "an average needs the results of two jobs or more");
  EXPECT_FALSE(AverageResultJobs({d.jobs[0], d.dir / "nothing"}, d.Data(), 2, folder, error));
  EXPECT_EQ(error.rfind(d.dir / "nothing: no job.ini in ", 0), 0u) << error;
  std::vector<std::string> listed;
  ListResultJobs(d.Data(), listed);
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_TRUE(folder.empty());
}
