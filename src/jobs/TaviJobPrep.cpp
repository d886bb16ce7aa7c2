#include "jobs/TaviJobPrep.h"

#include <cmath>
#include <set>

#include "analysis/TaviFrameQuality.h"
#include "common/TaviParallel.h"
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
      if (img.Use == liuReference) img.Use = liuUsed;
      if (img.Use != liuUsed || std::isnan(img.Quality.Score)) continue;
      if (best < 0 || img.Quality.Score > job.Images[static_cast<size_t>(best)].Quality.Score)
        best = i;
    }
    if (best >= 0) job.Images[static_cast<size_t>(best)].Use = liuReference;
  }
}

TTaviImageMeasure MeasureJobImage(const TTaviJob& job, int index, TTaviChannel channel,
                                  const TTaviCalibMasters* masters,
                                  const std::string& mastersError) {
  TTaviImageMeasure m;
  TTaviJobPlane loaded;
  std::string error;
  bool ok = LoadJobPlane(job, index, channel, loaded, error);
  if (ok && !mastersError.empty()) {
    error = mastersError;
    ok = false;
  }
  if (ok && masters) ok = CalibrateJobPlane(loaded, *masters, error);
  if (ok) {
    m.Ok = true;
    m.Quality = MeasureFrameQuality(loaded.Plane, loaded.Saturation);
    m.Channel = loaded.Channel;
    m.Colour = loaded.Colour;
    m.Width = loaded.Plane.Width();
    m.Height = loaded.Plane.Height();
  } else {
    m.LogLine = Format("quality: image %d - %s", index + 1, error);
  }
  return m;
}

std::string QualityProgressText(int index, int count) {
  return Format("quality %d / %d", index + 1, count);
}

void ScoreJobImages(TTaviJob& job) {
  for (const TTaviIndexList& group : SideGroups(job)) {
    TTaviFrameQualities qualities;
    for (int i : group) qualities.push_back(job.Images[static_cast<size_t>(i)].Quality);
    ScoreFrames(qualities);
    for (size_t k = 0; k < group.size(); ++k)
      job.Images[static_cast<size_t>(group[k])].Quality.Score = qualities[k].Score;
  }
}

std::string QualityRunText(int evaluated, int notReadable) {
  std::string more = notReadable > 0 ? Format(", %d not readable", notReadable) : std::string();
  return Format("quality of %d image(s) evaluated%s", evaluated, more);
}

namespace {

// The run's state as the images come in, in job order.
class TQualityRun {
 public:
  TQualityRun(TTaviJob& job, const std::function<void(const std::string&)>& log,
              const std::function<void(const std::string&)>& progress)
      : job_(job), snapshot_(job), log_(log), progress_(progress), channel_(JobChannel(job)) {
    if (!PrepareJobMasters(job, masters_, mastersError_)) masters_ = nullptr;
  }

  int Count() const { return ImageCount(job_); }
  TTaviChannel Channel() const { return channel_; }
  // Reads only the copy of the job taken at the start, so it may run on
  // any thread while the caller's thread takes results (and its window may
  // change the job meanwhile).
  TTaviImageMeasure Measure(int index, TTaviChannel channel) const {
    return MeasureJobImage(snapshot_, index, channel, masters_, mastersError_);
  }
  // Puts the image's result into the job. An image measured in flight
  // before an earlier one chose the run's channel is measured again in it.
  void Take(int index, TTaviImageMeasure m, TTaviChannel measuredIn) {
    if (m.Ok && m.Colour && measuredIn != channel_ && m.Channel != channel_)
      m = Measure(index, channel_);
    std::string line = m.LogLine;
    if (m.Ok && channel_ == lcAuto && m.Colour) {
      channel_ = m.Channel;
      line = Format("quality: channel %s for every image (auto, chosen on image %d)",
                    ChannelName(channel_), index + 1);
    }
    job_.Images[static_cast<size_t>(index)].Quality = m.Ok ? m.Quality : TTaviFrameQuality();
    ++(m.Ok ? Result.Evaluated : Result.NotReadable);
    if (log_ && !line.empty()) log_(line);
    if (progress_) progress_(QualityProgressText(index, Count()));
  }

  TTaviQualityRun Result;

 private:
  TTaviJob& job_;
  const TTaviJob snapshot_;
  const std::function<void(const std::string&)>& log_;
  const std::function<void(const std::string&)>& progress_;
  TTaviChannel channel_;
  const TTaviCalibMasters* masters_ = nullptr;
  std::string mastersError_;
};

}  // namespace

TTaviQualityRun EvaluateJobQuality(TTaviJob& job,
                                   const std::function<void(const std::string&)>& log,
                                   const std::function<void(const std::string&)>& progress) {
  TQualityRun run(job, log, progress);
  const int count = run.Count();
  // One image at a time until one reads: it tells how large the frames are,
  // and so how many fit into memory side by side, and chooses the channel
  // of a colour job.
  int next = 0;
  int64_t bytes = 0;
  while (next < count && bytes == 0) {
    const TTaviChannel channel = run.Channel();
    TTaviImageMeasure m = run.Measure(next, channel);
    if (m.Ok) bytes = ImageWorkBytes(m.Width, m.Height, m.Colour);
    run.Take(next++, std::move(m), channel);
  }
  std::vector<TTaviImageMeasure> measured(static_cast<size_t>(count));
  const TTaviChannel channel = run.Channel();
  ParallelInOrder(
      FramesInFlight(bytes), next, count - 1,
      [&](int i) { measured[static_cast<size_t>(i)] = run.Measure(i, channel); },
      [&](int i) { run.Take(i, std::move(measured[static_cast<size_t>(i)]), channel); });
  ScoreJobImages(job);
  ChooseReferences(job);
  return run.Result;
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
      if (!ScoreCompetes(job.Images[static_cast<size_t>(i)].Use)) copy.back().Score = kNaN;
    }
    const TTaviKeepFlags keep = KeepBest(copy, percent);
    for (size_t k = 0; k < group.size(); ++k) {
      TTaviJobImage& img = job.Images[static_cast<size_t>(group[k])];
      if (!ScoreCompetes(img.Use) || std::isnan(copy[k].Score)) continue;
      if (keep[k]) {
        if (img.Use == liuRejectedQuality) img.Use = liuUsed;
      } else {
        img.Use = liuRejectedQuality;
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
    use = (use == liuUsed || use == liuReference) ? liuRejectedManual : liuUsed;
  }
  ChooseReferences(job);
}
