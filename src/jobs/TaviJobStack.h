#pragma once
// Stacking a job's images group by group: the groups of images with equal
// method settings, the stack of one group (aligned by stars, by light
// centroid or not at all, written with its rejection and coverage maps into
// the job's "stack" folder), and putting the stack back into the job in
// place of its frames.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TaviStack.h"
#include "common/TaviTypes.h"
#include "jobs/TaviJob.h"

enum TTaviStackAlign { lsaAuto, lsaNone, lsaStars, lsaCentroid };

using TTaviIndexList = std::vector<int32_t>;  // job image indices
using TTaviIndexLists = std::vector<TTaviIndexList>;

struct TTaviGroupStack {
  std::string FileName;             // the stack FITS file written
  int32_t Frames = 0;               // frames stacked
  int32_t Skipped = 0;              // unreadable, other size, not registered
  TTaviIndexList Indices;           // job indices of the stacked frames, in stacking order
  TTaviStackAlign Align = lsaAuto;  // alignment actually used
  TTaviStackResult Stack;
  std::string Message;  // one-line summary with the notes on skipped frames
};

// Receives a short line on each step of a long run (loading, aligning,
// stacking, writing), for the caller's progress display; always called on
// the thread that called StackGroup.
using TTaviStackProgress = std::function<void(const std::string& line)>;

// "auto", "none", "stars", "centroid".
std::string StackAlignName(TTaviStackAlign align);
// Case-insensitive; false (align unchanged) for an unknown name.
bool StackAlignFromName(std::string_view name, TTaviStackAlign& align);

// The used and reference images grouped by their method settings (lower-cased
// and sorted); groups in order of first appearance, images in job order.
TTaviIndexLists BuildStackGroups(const TTaviJob& job);

// Whether count planes of width x height, held as doubles with the
// stacker's planes on top, fit into availableBytes of free memory (0 =
// unknown: taken as fitting); else false with the message. A group that
// would not fit ends with it instead of running the machine out of memory.
[[nodiscard]] bool GroupFitsInMemory(int width, int height, int count,
                                     unsigned long long availableBytes, std::string& error);

// True when the job's frames are defocused stars (the Roddier module), which
// are aligned by their light centroid when they show too few stars.
bool JobHasDefocusedStars(const TTaviJob& job);

// Aligns and stacks one group and writes stack-N.fits with its -rejected and
// -coverage maps into the job's "stack" folder; false with error (and no
// file written) when the group cannot be stacked.
[[nodiscard]] bool StackGroup(const TTaviJob& job, const TTaviIndexList& group,
                              const TTaviStackOptions& options, TTaviStackAlign align,
                              bool defocusedStars, TTaviGroupStack& result, std::string& error,
                              const TTaviStackProgress& progress = nullptr);

// Adds the stack file as a new image with the settings of the group's
// reference (else its first) image and marks the given images stacked;
// the index of the new image.
int AddStackToJob(TTaviJob& job, const TTaviIndexList& indices, const std::string& stackFile);
