#pragma once
// The two pictures of the job page: the wavefront map of the job's last
// result and a preview of the image selected in the list.

#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "jobs/TaviJob.h"

class TTaviPictureControl;

// The largest side of a preview, in pixels.
inline constexpr int kPreviewMaxSide = 600;

// The smallest integer factor that brings the larger side to at most
// kPreviewMaxSide (1 when it already is).
int PreviewFactor(int width, int height);
// The plane reduced by that factor: each pixel the mean of a factor x factor
// block (the size divided by the factor, rounded down).
TDoubleImage ReducePreview(const TDoubleImage& plane);
// "#3  score 0.87  REJECTED".
std::string PreviewCaption(const TTaviJob& job, int index);

// The analysis plane of a job image in the profile's channel, calibrated
// with the job's masters when it has any, reduced for the preview and drawn
// with its caption. False when the image cannot be loaded: its error is
// drawn in the picture and given in error.
bool DrawPreview(const TTaviJob& job, int index, TTaviPictureControl& control,
                 std::string* error = nullptr);

// Draws the map of the job's result into the control. False with the
// reader's error when the map file exists but cannot be read; true (and
// nothing drawn) when the result names no existing map. figureLines (when
// given) gets what became of a raw map's null and the map's figures as
// DFTFringe shows them.
[[nodiscard]] bool DrawResultMap(const TTaviJob& job, TTaviPictureControl& control,
                                 std::string& error,
                                 std::vector<std::string>* figureLines = nullptr);
