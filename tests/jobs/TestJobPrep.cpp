// The preparation rules on jobs whose scores are set by hand: the groups by
// Side, the choice of the references, and the moves of use / reject.

#include <gtest/gtest.h>

#include <cmath>

#include "jobs/TaviJobPrep.h"

namespace {

// One image per score (NaN = not measured), with the given sides and uses.
TTaviJob JobOf(const std::vector<double>& scores, const std::vector<std::string>& sides,
               const std::vector<TTaviImageUse>& uses) {
  TTaviJob job;
  for (size_t i = 0; i < scores.size(); ++i) {
    std::vector<std::string> settings;
    if (!sides[i].empty()) settings.push_back("Side=" + sides[i]);
    job.AddImage("/nowhere/f" + std::to_string(i) + ".fits", settings);
    TTaviFrameQuality& q = job.Images[i].Quality;
    q.Valid = !std::isnan(scores[i]);
    q.Score = scores[i];
    job.Images[i].Use = uses[i];
  }
  return job;
}

std::vector<TTaviImageUse> UsesOf(const TTaviJob& job) {
  std::vector<TTaviImageUse> uses;
  for (const TTaviJobImage& img : job.Images) uses.push_back(img.Use);
  return uses;
}

}  // namespace

TEST(JobPrep, ReferencesPerSideGroup) {
  // Side compared without letter case; the images without a Side form a group of their own.
  TTaviJob job = JobOf(
      {0.8, 0.9, 0.9, 1.2, 0.5, kNaN, 0.7}, {"intra", "INTRA", "Intra", "extra", "", "", "extra"},
      {liuReference, liuUsed, liuUsed, liuRejectedManual, liuUsed, liuUsed, liuStacked});
  EXPECT_EQ(SideGroup(job, 2), (TTaviIndexList{0, 1, 2}));
  EXPECT_EQ(SideGroups(job), (TTaviIndexLists{{0, 1, 2}, {3, 6}, {4, 5}}));
  ChooseReferences(job);
  // Equal best scores: the first in job order. A side without a used scored
  // image has no reference (3 is rejected by hand, 6 in a stack).
  EXPECT_EQ(UsesOf(job),
            (std::vector<TTaviImageUse>{liuUsed, liuReference, liuUsed, liuRejectedManual,
                                        liuReference, liuUsed, liuStacked}));
}

TEST(JobPrep, UseRejectAndKeepBestMoves) {
  TTaviJob job =
      JobOf({0.9, 0.8, 0.7, 0.6, 0.5, 1.5}, {"", "", "", "", "", ""},
            {liuUsed, liuReference, liuRejectedQuality, liuRejectedManual, liuStacked, liuStacked});
  ToggleUse(job, {0, 1, 2, 3, 4, 99, -1});
  EXPECT_EQ(UsesOf(job), (std::vector<TTaviImageUse>{liuRejectedManual, liuRejectedManual,
                                                     liuReference, liuUsed, liuUsed, liuStacked}));
  // Keeping 50 %: the three that compete are 2, 3 and 4 (0 and 1 by hand, 5 in a
  // stack, whatever its score); the best two stay.
  TTaviKeepRun run;
  ASSERT_TRUE(KeepBestImages(job, 50, run));
  EXPECT_EQ(run.Evaluated, 6);
  EXPECT_EQ(run.Rejected, 1);
  EXPECT_EQ(UsesOf(job),
            (std::vector<TTaviImageUse>{liuRejectedManual, liuRejectedManual, liuReference, liuUsed,
                                        liuRejectedQuality, liuStacked}));
  // Back to 100 %: the image rejected by quality is used again.
  ASSERT_TRUE(KeepBestImages(job, 100, run));
  EXPECT_EQ(run.Rejected, 0);
  EXPECT_EQ(job.Images[4].Use, liuUsed);

  TTaviJob unscored = JobOf({kNaN, kNaN}, {"", ""}, {liuUsed, liuUsed});
  EXPECT_FALSE(KeepBestImages(unscored, 80, run));
  EXPECT_EQ(run.Evaluated, 0);
}
