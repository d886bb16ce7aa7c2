/*
 * Turns a job image into the plane that analysis works on. LoadJobImage chains the steps:
 * LoadJobPlane reads the file and picks the channel, PrepareJobMasters fills the process's master
 * set, and CalibrateJobPlane applies it. The steps are also callable singly, so masters can be
 * prepared once and then applied to many frames.
 */
#include "jobs/TaviJobImageLoad.h"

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

}  // namespace

// Any value that is not blank counts, so a frame marked just "D" gets no further calibration
// either; a missing or blank card means raw.
bool CalibratedAlready(const std::vector<std::string>& cards) {
  return !Trim(CardValue(cards, kCalStatCard)).empty();
}

bool ImageFileCalibrated(const std::string& fileName) {
  std::vector<std::string> cards;
  return ReadHeaderCards(fileName, cards) && CalibratedAlready(cards);
}

TTaviChannel JobChannel(const TTaviJob& job) {
  return static_cast<TTaviChannel>(ParseChannel(job.Profile.Channel));
}

// The masters are prepared again only when the job's master files changed.
bool PrepareJobMasters(const TTaviJob& job, const TTaviCalibMasters*& masters, std::string& error) {
  masters = nullptr;
  error.clear();
  if (!job.HasMasters()) return true;
  // The set is shared by the whole process and masters merely points into it, so the caller does
  // not own it, and preparing another job's masters works on the same set.
  TTaviCalibMasters& set = ProcessCalibMasters();
  error = PrepareCalibration(JobCalibFiles(job), set);
  if (!error.empty()) {
    error = "calibration: " + error;
    return false;
  }
  masters = &set;
  return true;
}

bool LoadJobPlane(const TTaviJob& job, int index, TTaviChannel channel, TTaviJobPlane& out,
                  std::string& error) {
  out = TTaviJobPlane();
  error.clear();
  if (index < 0 || index >= static_cast<int>(job.Images.size())) {
    // The message counts from 1: index 3 in a job of three images gives "no image 4".
    error = Format("no image %d in the job", index + 1);
    return false;
  }
  TTaviRawImage image;
  if (!LoadRawImage(job.ImagePath(index), image, error)) return false;
  // A mono image ignores the channel asked for and reports luminance, so CalibrateJobPlane is
  // given the channel really taken.
  if (!image.IsColour && !image.Planes[0].Empty()) {
    out.Plane = std::move(image.Planes[0]);  // the one plane of a mono image, without a copy
    out.Channel = lcLuminance;
  } else if (!ChannelPlane(image, channel, out.Plane, out.Channel)) {
    error = "no channel";
    return false;
  }
  out.Saturation = image.MaxValue;
  out.Colour = image.IsColour;
  out.Facts = std::move(image.Facts);
  return true;
}

bool CalibrateJobPlane(TTaviJobPlane& out, const TTaviCalibMasters& masters, std::string& error) {
  if (CalibratedAlready(out.Facts.Cards)) return true;
  std::string calibError;
  if (!ApplyCalibration(out.Plane, masters, out.Colour, out.Channel, out.Saturation,
                        out.Facts.Exposure, calibError)) {
    error = "calibration: " + calibError;
    // The whole result is reset, so a half-calibrated plane cannot be used by mistake; the reason
    // was kept apart in calibError and error.
    out = TTaviJobPlane();
    return false;
  }
  return true;
}

bool LoadJobImage(const TTaviJob& job, int index, TTaviChannel channel, bool calibrate,
                  TTaviJobPlane& out, std::string& error) {
  if (!LoadJobPlane(job, index, channel, out, error)) return false;
  // Stays null both when no calibration is asked for and when the job has no masters; either way
  // the plane is returned as loaded, and that is a success.
  const TTaviCalibMasters* masters = nullptr;
  if (calibrate && !PrepareJobMasters(job, masters, error)) {
    out = TTaviJobPlane();
    return false;
  }
  return !masters || CalibrateJobPlane(out, *masters, error);
}

bool LoadJobImagePlane(const TTaviJob& job, int index, bool calibrate, TDoubleImage& plane,
                       double& saturation, std::string& error) {
  TTaviJobPlane out;
  const bool ok = LoadJobImage(job, index, JobChannel(job), calibrate, out, error);
  plane = std::move(out.Plane);
  saturation = out.Saturation;
  return ok;
}
