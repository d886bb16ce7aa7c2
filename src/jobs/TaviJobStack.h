#pragma once
// Stacking a job's images group by group: the groups of images with equal
// method settings (a group that holds an earlier stack is stacked again from
// that stack's frames and its new images), the stack of one group, and
// putting the stack back into the job in place of its frames. Every frame
// is loaded in the group's one channel and calibrated on its own sensor grid
// before it is measured and aligned (by stars, by light centroid or not at
// all) onto the reference; the stack is written with its rejection and
// coverage maps into the job's "stack" folder, marked calibrated and
// carrying the facts its frames share.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TaviStack.h"
#include "analysis/TaviStars.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviTypes.h"
#include "imaging/TaviImageFacts.h"
#include "jobs/TaviJob.h"

enum TTaviStackAlign { lsaAuto, lsaNone, lsaStars, lsaCentroid };

using TTaviIndexList = std::vector<int32_t>;  // job image indices
using TTaviIndexLists = std::vector<TTaviIndexList>;

struct TTaviGroupStack {
  std::string FileName;             // the stack FITS file written
  int32_t Frames = 0;               // frames stacked
  int32_t Skipped = 0;              // unreadable, other size, not calibrated or registered
  TTaviIndexList Indices;           // job indices of the stacked frames, in stacking order
  TTaviIndexList Replaced;          // the group's earlier stacks, which this one replaces
  TTaviStackAlign Align = lsaAuto;  // alignment actually used
  TTaviChannel Channel = lcAuto;    // the channel stacked (luminance for mono frames)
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

// What stacking a group means. A group without a stack is stacked from its
// images. A group that holds earlier stacks is stacked from all its frames:
// the images marked stacked with the group's settings and its new images;
// the earlier stacks are replaced.
struct TTaviStackPlan {
  TTaviIndexList Frames;  // what is stacked, in job order
  TTaviIndexList Stacks;  // the group's earlier stacks
  int NewImages = 0;      // the group's used images that are not stacks
  int Reference = -1;     // the earlier stack's reference when it is a frame; -1: the group's
};
std::vector<TTaviStackPlan> PlanStackGroups(const TTaviJob& job);
// A group of stacks and nothing new: stacking it again would make the same stack.
bool StackedAlready(const TTaviStackPlan& plan);
// "stacked already (stack-1): no new images"
std::string StackedAlreadyText(const TTaviJob& job, const TTaviStackPlan& plan);
// "stack-1, stack-2": the names of the plan's earlier stacks.
std::string StackNames(const TTaviJob& job, const TTaviIndexList& stacks);

// Whether count planes of width x height, held as doubles with the
// stacker's planes on top, fit into availableBytes of free memory (0 =
// unknown: taken as fitting); else false with the message. A group that
// would not fit ends with it instead of running the machine out of memory.
[[nodiscard]] bool GroupFitsInMemory(int width, int height, int count,
                                     unsigned long long availableBytes, std::string& error);

// True when the job's frames are defocused stars (the Roddier module), which
// are aligned by their light centroid when they show too few stars.
bool JobHasDefocusedStars(const TTaviJob& job);

// What every frame of a group is prepared with: the reference's grid and
// alignment, the group's channel, and the job's calibration.
struct TTaviStackGrid {
  TTaviStackAlign Align = lsaNone;
  int Width = 0, Height = 0;
  TTaviStarMeasures Stars;                     // lsaStars: the reference's stars
  double Cx = 0, Cy = 0;                       // lsaCentroid: the reference's light centroid
  TTaviChannel Channel = lcAuto;               // auto resolved on the reference
  bool Colour = false;                         // the reference is a colour image
  const TTaviCalibMasters* Masters = nullptr;  // prepared; null: the job has none
};

// One frame of a group on its way into the stack.
struct TTaviStackFrame {
  int Index = 0;       // job image index
  TDoubleImage Plane;  // calibrated, on the reference grid
  TTaviImageFacts Facts;
  bool Usable = false;
  std::string Note;  // why it was left out (" #5 other size;")
};

// The reference loaded and calibrated: the grid, the alignment and the
// channel of its group. False with the group's error.
[[nodiscard]] bool PrepareStackGrid(const TTaviJob& job, int reference, TTaviStackAlign align,
                                    bool defocusedStars, const TTaviCalibMasters* masters,
                                    TTaviStackFrame& frame, TTaviStackGrid& grid,
                                    std::string& error);
// A frame as it is stacked: loaded in the grid's channel, checked against
// the reference, calibrated on its own sensor grid, registered on its
// calibrated stars and warped onto the reference grid. It only reads the
// grid, so frames may be prepared on several threads at once.
void PrepareStackFrame(const TTaviJob& job, const TTaviStackGrid& grid, TTaviStackFrame& frame);

// Calibrates, aligns and stacks the plan's frames and writes stack-N.fits
// with its -rejected and -coverage maps into the job's "stack" folder; false
// with error (and no file written) when the group cannot be stacked. The
// job's masters are prepared in the process's master set on the calling
// thread.
[[nodiscard]] bool StackGroup(const TTaviJob& job, const TTaviStackPlan& plan,
                              const TTaviStackOptions& options, TTaviStackAlign align,
                              bool defocusedStars, TTaviGroupStack& result, std::string& error,
                              const TTaviStackProgress& progress = nullptr);
// The group's images, as a plan without earlier stacks.
[[nodiscard]] bool StackGroup(const TTaviJob& job, const TTaviIndexList& group,
                              const TTaviStackOptions& options, TTaviStackAlign align,
                              bool defocusedStars, TTaviGroupStack& result, std::string& error,
                              const TTaviStackProgress& progress = nullptr);

// Deletes a stack file with its maps (a stack taken back).
void DeleteStackFiles(const std::string& stackFile);

// Adds the stack file as a new image with the settings of the group's
// reference (else its first) image and marks the given images, and the
// earlier stacks it replaces, stacked; the index of the new image.
int AddStackToJob(TTaviJob& job, const TTaviIndexList& indices, const std::string& stackFile,
                  const TTaviIndexList& replaced = {});
