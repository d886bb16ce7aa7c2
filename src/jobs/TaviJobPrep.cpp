/*
 * Measures, scores and selects a job's images, working on the Use and Quality fields of
 * job.Images. EvaluateJobQuality measures the images one by one, then scores each Side group and
 * picks its reference; KeepBestImages and ToggleUse change the uses afterwards. Both end in
 * ChooseReferences, because a change of use can remove a reference or bring in a better candidate.
 */
#include "jobs/TaviJobPrep.h"

#include <cmath>
#include <set>

#include "analysis/TaviFrameQuality.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJobImageLoad.h"

const char* const kEvaluateQualityFirst = "Evaluate the quality of the images first.";

namespace {

std::string SideKey(const TTaviJob& job, int index) {
  return LowerCase(job.ImageSetting(index, "Side"));
}

int ImageCount(const TTaviJob& job) { return static_cast<int>(job.Images.size()); }

// Neither rejected by hand nor in a stack: these take part in the choice by score.
bool ScoreCompetes(TTaviImageUse use) { return use != liuRejectedManual && use != liuStacked; }

// Quality can be valid while its score is still NaN, between measuring and scoring, so both are
// tested.
bool HasScore(const TTaviJobImage& img) {
  return img.Quality.Valid && !std::isnan(img.Quality.Score);
}

}  // namespace

TTaviIndexList SideGroup(const TTaviJob& job, int index) {
  TTaviIndexList group;
  if (index < 0 || index >= ImageCount(job)) return group;
  const std::string key = SideKey(job, index);
  for (int i = 0; i < ImageCount(job); ++i)
    if (SideKey(job, i) == key) group.push_back(i);
  return group;
}

TTaviIndexLists SideGroups(const TTaviJob& job) {
  TTaviIndexLists groups;
  std::set<std::string> seen;
  for (int i = 0; i < ImageCount(job); ++i)
    if (seen.insert(SideKey(job, i)).second) groups.push_back(SideGroup(job, i));
  return groups;
}

void ChooseReferences(TTaviJob& job) {
  for (const TTaviIndexList& group : SideGroups(job)) {
    int best = -1;
    for (int i : group) {
      TTaviJobImage& img = job.Images[static_cast<size_t>(i)];
      // The old reference is demoted before the use test below, so it competes again on its score
      // instead of being skipped.
      if (img.Use == liuReference) img.Use = liuUsed;
      if (img.Use != liuUsed || std::isnan(img.Quality.Score)) continue;
      // NaN scores were skipped above, so the comparison is between real numbers; scores 0.8, 0.9,
      // 0.9 choose the second image.
      if (best < 0 || img.Quality.Score > job.Images[static_cast<size_t>(best)].Quality.Score)
        best = i;
    }
    if (best >= 0) job.Images[static_cast<size_t>(best)].Use = liuReference;
  }
}

bool MeasureJobImage(TTaviJob& job, int index, TTaviChannel& channel, std::string& logLine) {
  TTaviJobImage& img = job.Images[static_cast<size_t>(index)];
  // The old quality is cleared before loading, so an image that fails to load does not keep
  // figures from an earlier run.
  img.Quality = TTaviFrameQuality();
  logLine.clear();
  TTaviJobPlane loaded;
  std::string error;
  if (!LoadJobImage(job, index, channel, true, loaded, error)) {
    logLine = Format("quality: image %d - %s", index + 1, error);
    return false;
  }
  img.Quality = MeasureFrameQuality(loaded.Plane, loaded.Saturation);
  // Here channel changes for the caller: mono images leave it on auto, and the first colour image
  // fixes it, so later calls load in that channel and log no second choice.
  if (channel == lcAuto && loaded.Colour) {
    channel = loaded.Channel;
    logLine = Format("quality: channel %s for every image (auto, chosen on image %d)",
                     ChannelName(channel), index + 1);
  }
  return true;
}

std::string QualityProgressText(int index, int count) {
  return Format("quality %d / %d", index + 1, count);
}

void ScoreJobImages(TTaviJob& job) {
  for (const TTaviIndexList& group : SideGroups(job)) {
    TTaviFrameQualities qualities;
    for (int i : group) qualities.push_back(job.Images[static_cast<size_t>(i)].Quality);
    // Scoring works on a copy of the group, so images are rated against their own side only, and
    // qualities[k] belongs to group[k].
    ScoreFrames(qualities);
    for (size_t k = 0; k < group.size(); ++k)
      job.Images[static_cast<size_t>(group[k])].Quality.Score = qualities[k].Score;
  }
}

std::string QualityRunText(int evaluated, int notReadable) {
  std::string more = notReadable > 0 ? Format(", %d not readable", notReadable) : std::string();
  return Format("quality of %d image(s) evaluated%s", evaluated, more);
}

TTaviQualityRun EvaluateJobQuality(TTaviJob& job,
                                   const std::function<void(const std::string&)>& log,
                                   const std::function<void(const std::string&)>& progress) {
  TTaviQualityRun run;
  const int count = ImageCount(job);
  TTaviChannel channel = JobChannel(job);
  for (int i = 0; i < count; ++i) {
    std::string line;
    if (MeasureJobImage(job, i, channel, line))
      ++run.Evaluated;
    else
      ++run.NotReadable;
    if (log && !line.empty()) log(line);
    if (progress) progress(QualityProgressText(i, count));
  }
  // Scoring waits until every image has been measured, since scores are given per group, and the
  // references can be chosen only from finished scores.
  ScoreJobImages(job);
  ChooseReferences(job);
  return run;
}

bool KeepBestImages(TTaviJob& job, int percent, TTaviKeepRun& run) {
  run = TTaviKeepRun();
  for (const TTaviJobImage& img : job.Images)
    if (HasScore(img)) ++run.Evaluated;
  if (run.Evaluated == 0) return false;
  for (const TTaviIndexList& group : SideGroups(job)) {
    TTaviFrameQualities copy;
    for (int i : group) {
      copy.push_back(job.Images[static_cast<size_t>(i)].Quality);
      // The score is blanked in the copy only: the image drops out of the ranking while the job
      // keeps its real score.
      if (!ScoreCompetes(job.Images[static_cast<size_t>(i)].Use)) copy.back().Score = kNaN;
    }
    const TTaviKeepFlags keep = KeepBest(copy, percent);
    for (size_t k = 0; k < group.size(); ++k) {
      TTaviJobImage& img = job.Images[static_cast<size_t>(group[k])];
      // Images without a score keep their use, whatever keep says about them.
      if (!ScoreCompetes(img.Use) || std::isnan(copy[k].Score)) continue;
      if (keep[k]) {
        // A quality rejection is undone here when a larger percent lets the image back in; a kept
        // reference stays one until ChooseReferences runs.
        if (img.Use == liuRejectedQuality) img.Use = liuUsed;
      } else {
        img.Use = liuRejectedQuality;
        // Images that were already rejected by quality are counted again, so this is how many now
        // stand rejected, not how many changed.
        ++run.Rejected;
      }
    }
  }
  ChooseReferences(job);
  return true;
}

std::string KeepBestText(int percent, const TTaviKeepRun& run) {
  return Format(
      "best %d %% kept (in each group by Side): %d of %d evaluated image(s) rejected by quality",
      percent, run.Rejected, run.Evaluated);
}

void ToggleUse(TTaviJob& job, const std::vector<int>& indexes) {
  for (int i : indexes) {
    if (i < 0 || i >= ImageCount(job)) continue;
    TTaviImageUse& use = job.Images[static_cast<size_t>(i)].Use;
    // Toggling twice does not always restore the start: rejected by quality becomes used, then
    // rejected by hand. An index listed twice is also toggled twice.
    use = (use == liuUsed || use == liuReference) ? liuRejectedManual : liuUsed;
  }
  ChooseReferences(job);
}
