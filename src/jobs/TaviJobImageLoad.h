#pragma once
// Loading a job image for analysis: the file read once by the image loader,
// its plane in the job's channel, and, when asked, the job's calibration
// masters applied with the image's own facts (colour, full scale, exposure)
// through the process's master set. Quality, the preview and stacking all
// load their images here.

#include <string>

#include "common/TaviTypes.h"
#include "jobs/TaviJob.h"

// The analysis plane of a job image in the job's channel; saturation is the
// image's full scale. With calibrate and masters in the job, the masters are
// applied ("calibration: " + reason on failure).
[[nodiscard]] bool LoadJobImagePlane(const TTaviJob& job, int index, bool calibrate,
                                     TDoubleImage& plane, double& saturation, std::string& error);
