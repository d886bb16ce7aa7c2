#include "jobs/TaviJobImageLoad.h"

#include "calibration/TaviCalibration.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

// The job's masters as calibration files, one per kind (none where empty).
TTaviCalibFiles JobCalibFiles(const TTaviJob& job) {
  TTaviCalibFiles files;
  for (TTaviCalibKind kind : kCalibKinds)
    if (!job.Masters[kind].empty()) files.Files[kind].push_back(job.Masters[kind]);
  return files;
}

// The masters are prepared again only when the job's master files changed.
bool CalibrateJobPlane(TDoubleImage& plane, const TTaviJob& job, const TTaviRawImage& image,
                       TTaviChannel used, std::string& error) {
  TTaviCalibMasters& masters = ProcessCalibMasters();
  error = PrepareCalibration(JobCalibFiles(job), masters);
  if (!error.empty()) return false;
  return ApplyCalibration(plane, masters, image, used, error);
}

}  // namespace

bool LoadJobImagePlane(const TTaviJob& job, int index, bool calibrate, TDoubleImage& plane,
                       double& saturation, std::string& error) {
  plane = TDoubleImage();
  saturation = 0;
  error.clear();
  if (index < 0 || index >= static_cast<int>(job.Images.size())) {
    error = Format("no image %d in the job", index + 1);
    return false;
  }
  TTaviRawImage image;
  if (!LoadRawImage(job.ImagePath(index), image, error)) return false;
  const auto channel = static_cast<TTaviChannel>(ParseChannel(job.Profile.Channel));
  TTaviChannel used = lcAuto;
  if (!image.IsColour && !image.Planes[0].Empty()) {
    plane = std::move(image.Planes[0]);  // the one plane of a mono image, without a copy
    used = lcLuminance;
  } else if (!ChannelPlane(image, channel, plane, used)) {
    error = "no channel";
    return false;
  }
  saturation = image.MaxValue;
  std::string calibError;
  if (calibrate && job.HasMasters() && !CalibrateJobPlane(plane, job, image, used, calibError)) {
    error = "calibration: " + calibError;
    plane = TDoubleImage();
    return false;
  }
  return true;
}
