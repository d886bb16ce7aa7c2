#pragma once
// Stacking: combines equally sized, aligned planes pixel by pixel, with
// optional normalisation of the frames' levels, one of five combination
// methods (three with outlier rejection) and optional trail masking. It
// reports per pixel how many values were used (coverage) and rejected.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/TaviCombine.h"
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

// Bytes a stack of `frames` planes of width x height takes while it runs:
// the frames, the three result planes and, with trail masking, the median
// stack and one mask per frame.
int64_t StackMemoryNeed(int frames, int width, int height, bool maskTrails);
// Before the frames are loaded: false with "not enough memory for this
// stack: ... need ..., ... are free" when the need exceeds the budget
// (kMachineMemory: what the machine has available now).
[[nodiscard]] bool CheckStackMemory(int frames, int width, int height, bool maskTrails,
                                    int64_t budget, std::string& error);

// Stacks the frames; samples that are not finite are no values. False with
// error for no frames or frames of another size.
[[nodiscard]] bool StackFrames(const std::vector<TDoubleImage>& frames,
                               const TTaviStackOptions& options, TTaviStackResult& result,
                               std::string& error);
