#pragma once
// Stacking: combines equally sized, aligned planes pixel by pixel, with
// optional normalisation of the frames' levels, one of five combination
// methods (three with outlier rejection) and optional trail masking. It
// reports per pixel how many values were used (coverage) and rejected.
//
// The frames are read in bands of rows of every frame at once, so that the
// memory of a stack is a fixed budget for the bands besides its result,
// whatever the number of frames. Each pixel is combined from its own values
// only, so a stack made in bands is the stack made from whole frames, bit
// for bit. Trail masking needs each frame's whole residual against the
// median stack: the median stack is made in bands first, then each frame is
// read whole (a few at a time) to find its trails, whose masks are kept as
// runs of rows, and then the frames are combined in bands.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/TaviCombine.h"
#include "analysis/TaviStackFrames.h"
#include "analysis/TaviTrails.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviTypes.h"

struct TTaviStackResult {
  TDoubleImage Image;                 // NaN where no value was available
  TDoubleImage Rejected;              // values rejected per pixel
  TDoubleImage Coverage;              // values used per pixel, before rejection
  TTaviStackMethod Method = lsmAuto;  // resolved for the frame count
  double RejectedFraction = 0;        // rejected values / all values used
  int32_t Frames = 0;
  int32_t TrailLines = 0;            // trails found in all frames
  int32_t TrailValues = 0;           // pixel values left out because of trail masks
  std::vector<int32_t> TrailCounts;  // trails per frame
};

// The memory the bands of all frames may take at once.
inline constexpr int64_t kStackBandBytes = int64_t(256) << 20;

// How a stack is run, besides its options.
struct TTaviStackRun {
  int64_t BandBytes = kStackBandBytes;  // the bands of frames not in memory
  bool Maps = true;                     // make the Rejected and Coverage planes
};

// Bytes a stack of `frames` planes of width x height read from files or a
// frame cache takes while it runs: its bands, its result planes and, with
// trail masking, the median stack and the trail search.
int64_t StackMemoryNeed(int frames, int width, int height, bool maskTrails,
                        const TTaviStackRun& run = TTaviStackRun());
// Before the frames are read: false with "not enough memory for this
// stack: ... need ..., ... are free" when the need exceeds the budget
// (kMachineMemory: what the machine has available now).
[[nodiscard]] bool CheckStackMemory(int frames, int width, int height, bool maskTrails,
                                    int64_t budget, std::string& error,
                                    const TTaviStackRun& run = TTaviStackRun());

// Stacks the frames; samples that are not finite are no values. False with
// error for no frames, frames of another size and frames that cannot be read.
[[nodiscard]] bool StackFrames(const TTaviStackFrames& frames, const TTaviStackOptions& options,
                               TTaviStackResult& result, std::string& error,
                               const TTaviStackRun& run = TTaviStackRun());
[[nodiscard]] bool StackFrames(const std::vector<TDoubleImage>& frames,
                               const TTaviStackOptions& options, TTaviStackResult& result,
                               std::string& error, const TTaviStackRun& run = TTaviStackRun());
