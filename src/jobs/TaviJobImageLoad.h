#pragma once
// Loading a job image for analysis: the file read once by the image loader,
// its plane in the job's channel, and, when asked, the job's calibration
// masters applied with the image's own facts (colour, full scale, exposure)
// through the process's master set. A file that says it is calibrated
// already (a stack of calibrated frames) is never calibrated again. Quality,
// the preview and stacking all load their images here.

#include <string>
#include <vector>

#include "calibration/TaviCalibration.h"
#include "common/TaviTypes.h"
#include "imaging/TaviImageFacts.h"
#include "jobs/TaviJob.h"

// The card that names the calibrations a frame has had ("BDF": bias, dark,
// flat), as camera control programs write it; absent on a raw frame.
inline constexpr const char* kCalStatCard = "CALSTAT";

// True when the header cards say the frame is calibrated already.
bool CalibratedAlready(const std::vector<std::string>& cards);
// The same for an image file's FITS or XISF header (false for other files).
bool ImageFileCalibrated(const std::string& fileName);

// One job image as analysis takes it.
struct TTaviJobPlane {
  TDoubleImage Plane;
  double Saturation = 0;               // the image's full scale, 0 when unknown
  bool Colour = false;                 // the file holds colour (or a colour mosaic)
  TTaviChannel Channel = lcLuminance;  // the channel taken: luminance for a mono image
  TTaviImageFacts Facts;               // what the file says about the frame
};

// The channel of the job's profile.
TTaviChannel JobChannel(const TTaviJob& job);

// The job's masters prepared in the process's master set, on the calling
// thread: masters is null when the job has none; false with the error
// ("calibration: " + reason) when they cannot be prepared.
[[nodiscard]] bool PrepareJobMasters(const TTaviJob& job, const TTaviCalibMasters*& masters,
                                     std::string& error);

// Image index in channel (auto: the plane of the largest spread of a colour
// image, which out.Channel reports), not calibrated.
[[nodiscard]] bool LoadJobPlane(const TTaviJob& job, int index, TTaviChannel channel,
                                TTaviJobPlane& out, std::string& error);
// The masters applied to a loaded plane with the frame's own facts, unless
// its file says it is calibrated already; false with "calibration: " +
// reason (the plane emptied). Only reads the masters, so several threads may
// calibrate frames with the same set at once.
[[nodiscard]] bool CalibrateJobPlane(TTaviJobPlane& plane, const TTaviCalibMasters& masters,
                                     std::string& error);

// LoadJobPlane, then with calibrate the job's masters prepared and applied.
[[nodiscard]] bool LoadJobImage(const TTaviJob& job, int index, TTaviChannel channel,
                                bool calibrate, TTaviJobPlane& out, std::string& error);

// The analysis plane of a job image in the job's channel; saturation is the
// image's full scale. With calibrate and masters in the job, the masters are
// applied ("calibration: " + reason on failure).
[[nodiscard]] bool LoadJobImagePlane(const TTaviJob& job, int index, bool calibrate,
                                     TDoubleImage& plane, double& saturation, std::string& error);
