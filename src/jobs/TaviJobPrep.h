#pragma once
// Preparing a job's images before an evaluation: the groups by the method
// setting "Side" (the intra- and extra-focal images of a Roddier test are
// judged apart), one reference image per group, the quality of every image
// scored within its group, keeping the best share, and using or rejecting
// images by hand. The job page and tavi-tool run the same steps and write
// the same log lines; the job is changed in memory only (callers save it).

#include <functional>
#include <string>
#include <vector>

#include "jobs/TaviJob.h"
#include "jobs/TaviJobStack.h"

// The images whose lower-cased "Side" setting equals that of image index, in
// job order (index included). Images without the setting form one group.
TTaviIndexList SideGroup(const TTaviJob& job, int index);
// Every Side group once, in the order of their first image.
TTaviIndexLists SideGroups(const TTaviJob& job);

// Per Side group: the reference goes back to used, then the used image with
// the highest score (the first on equal scores) becomes the reference. A
// group without a scored used image has none.
void ChooseReferences(TTaviJob& job);

// One step of the quality run: the image's quality measured afresh on its
// calibrated analysis plane in the run's channel. The run measures every
// image in one channel: auto becomes the channel the first colour image
// takes, and logLine says so. False (quality left not measured) with the log
// line "quality: image N - reason" when the image cannot be loaded.
bool MeasureJobImage(TTaviJob& job, int index, TTaviChannel& channel, std::string& logLine);
// The progress line after image index: "quality 3 / 12".
std::string QualityProgressText(int index, int count);
// Scores every Side group on its own; only the scores are written back.
void ScoreJobImages(TTaviJob& job);
// "quality of 11 image(s) evaluated, 1 not readable".
std::string QualityRunText(int evaluated, int notReadable);

struct TTaviQualityRun {
  int Evaluated = 0;
  int NotReadable = 0;
};
// The whole measurement: every image measured in job order in one channel
// (log gets the line of each image that cannot be read and the channel
// chosen for auto, progress the progress line after each image, both as
// they happen), then every Side group scored and the references chosen.
// The summary line is the caller's (QualityRunText).
TTaviQualityRun EvaluateJobQuality(TTaviJob& job,
                                   const std::function<void(const std::string&)>& log,
                                   const std::function<void(const std::string&)>& progress);

// The refusal when no image has a score yet.
extern const char* const kEvaluateQualityFirst;
struct TTaviKeepRun {
  int Evaluated = 0;  // images measured with a score
  int Rejected = 0;   // images rejected by quality now
};
// Keeps the best percent of the scored images of every Side group and
// rejects the others by quality; images rejected by hand or in a stack keep
// their use and take no part. Then the references are chosen again. False
// (job unchanged) when no image has a score.
bool KeepBestImages(TTaviJob& job, int percent, TTaviKeepRun& run);
// "best 80 % kept (in each group by Side): 2 of 10 evaluated image(s) rejected by quality".
std::string KeepBestText(int percent, const TTaviKeepRun& run);

// Used and reference images become rejected by hand; any other (rejected
// by quality or by hand, in a stack) becomes used. Then the references are
// chosen again. Indexes outside the job are ignored.
void ToggleUse(TTaviJob& job, const std::vector<int>& indexes);
