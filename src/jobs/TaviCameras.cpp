/*
 * Tags job images with a camera and a frame number read from their headers, then relies on those
 * two settings alone to list the cameras, keep one of them in use or match two by frame number.
 * Tagging therefore has to come first: the other functions that work on a job pass over an image
 * without a camera setting. Results go into the job in memory, as image use, image settings and
 * the set's Method, so keeping them takes a save by the caller.
 */
#include "jobs/TaviCameras.h"

#include <algorithm>
#include <set>

#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

const char* const kCamId = "CamId";
const char* const kMcSeq = "McSeq";
const char* const kSide = "Side";
const char* const kPairId = "PairId";

std::string CameraOf(const TTaviJob& job, size_t i) {
  return Trim(job.ImageSetting(static_cast<int>(i), kCamId));
}

int FrameOf(const TTaviJob& job, size_t i) {
  int frame = 0;
  return TryParseInt(job.ImageSetting(static_cast<int>(i), kMcSeq), frame) ? frame : 0;
}

std::string CardValue(const std::vector<std::string>& cards, const char* name) {
  for (const std::string& card : cards)
    if (SameText(Trim(NameOfLine(card)), name)) return Trim(ValueOfLine(card));
  return std::string();
}

}  // namespace

bool CameraFromCards(const std::vector<std::string>& cards, std::string& camera, int& frame) {
  camera = CardValue(cards, "CAMID");
  // An absent or unreadable number becomes 0, which the test below refuses, so a camera without a
  // usable frame number counts as no camera at all.
  if (!TryParseInt(CardValue(cards, "MCSEQ"), frame)) frame = 0;
  if (!camera.empty() && frame > 0) return true;
  camera.clear();
  frame = 0;
  return false;
}

bool ReadCameraCards(const std::string& path, std::string& camera, int& frame) {
  std::vector<std::string> cards;
  camera.clear();
  frame = 0;
  return ReadHeaderCards(path, cards) && CameraFromCards(cards, camera, frame);
}

int TagCameraSettings(TTaviJob& job) {
  int tagged = 0;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    // A camera already set is kept and its header is not read again, so repeated calls only cost
    // time for the untagged images.
    if (!CameraOf(job, i).empty()) continue;
    std::string camera;
    int frame = 0;
    if (!ReadCameraCards(job.ImagePath(static_cast<int>(i)), camera, frame)) continue;
    job.SetImageSetting(static_cast<int>(i), kCamId, camera);
    job.SetImageSetting(static_cast<int>(i), kMcSeq, std::to_string(frame));
    ++tagged;
  }
  return tagged;
}

std::vector<std::string> CameraIds(const TTaviJob& job) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    std::string id = CameraOf(job, i);
    if (id.empty()) continue;
    if (std::none_of(ids.begin(), ids.end(), [&](const std::string& s) { return SameText(s, id); }))
      ids.push_back(id);
  }
  // Sorted by the lower-case form because the ids keep the spelling of their first image; a plain
  // comparison would put "B" before "a".
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return LowerCase(a) < LowerCase(b);
  });
  return ids;
}

int UseOnlyCamera(TTaviJob& job, const std::string& camera) {
  int count = 0;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    std::string id = CameraOf(job, i);
    if (id.empty()) continue;
    TTaviImageUse& use = job.Images[i].Use;
    if (!camera.empty() && !SameText(id, camera)) {
      // Only used and reference images are rejected, so an image already out for another reason
      // keeps that reason. A reference rejected here comes back as plain used.
      if (use == liuUsed || use == liuReference) use = liuRejectedManual;
      continue;
    }
    // With an empty camera nothing is counted and the result is 0, even when images were brought
    // back.
    if (!camera.empty()) ++count;
    if (use == liuRejectedManual) use = liuUsed;
  }
  return count;
}

bool PairByMcSeq(TTaviJob& job, const std::string& intra, const std::string& extra, int& pairs,
                 int& unpaired, std::string& error) {
  pairs = 0;
  unpaired = 0;
  error.clear();
  if (Trim(intra).empty() || Trim(extra).empty() || SameText(intra, extra)) {
    error = "choose two different cameras for INTRA and EXTRA";
    return false;
  }
  // Checked before any change: choosing an absent camera would reject all others.
  bool hasIntra = false;
  for (size_t i = 0; i < job.Images.size() && !hasIntra; ++i)
    hasIntra = SameText(CameraOf(job, i), intra);
  if (!hasIntra) {
    error = "no image of the camera " + intra;
    return false;
  }
  // This also rejects the images of the extra camera; the loop below brings them back, so the
  // order of the two matters.
  UseOnlyCamera(job, intra);
  std::set<std::string> extraFrames;
  std::set<int> intraFrames;
  for (size_t i = 0; i < job.Images.size(); ++i) {
    std::string id = CameraOf(job, i);
    if (SameText(id, extra)) {
      if (job.Images[i].Use == liuRejectedManual) job.Images[i].Use = liuUsed;
      job.SetImageSetting(static_cast<int>(i), kSide, "extra");
      extraFrames.insert(job.ImageSetting(static_cast<int>(i), kMcSeq));
    } else if (SameText(id, intra)) {
      job.SetImageSetting(static_cast<int>(i), kSide, "intra");
      intraFrames.insert(FrameOf(job, i));
    }
  }
  if (extraFrames.empty()) {
    error = "no image of the camera " + extra;
    return false;
  }
  // Needs a second pass, since an image can only be matched once the frame numbers of both cameras
  // are complete. Intra frames 1, 2, 3 and extra frames 2, 3, 4 give 2 pairs, counted on the intra
  // side, and 2 unpaired, counted on both sides (intra 1 and extra 4).
  for (size_t i = 0; i < job.Images.size(); ++i) {
    std::string id = CameraOf(job, i);
    bool isIntra = SameText(id, intra);
    if (!isIntra && !SameText(id, extra)) continue;
    int s = FrameOf(job, i);
    // Frame 0 stands for a missing number; without the test for it, images without a number could
    // pass as partners.
    bool partner =
        s > 0 && (isIntra ? extraFrames.count(std::to_string(s)) > 0 : intraFrames.count(s) > 0);
    // The empty value removes a PairId left from an earlier pairing.
    job.SetImageSetting(static_cast<int>(i), kPairId, partner ? std::to_string(s) : "");
    if (!partner)
      ++unpaired;
    else if (isIntra)
      ++pairs;
  }
  // Several pairs need the multiframe method, but Method is only changed where the stored set
  // already has one; no section or key is added to the set.
  if (SameText(job.SetModule, "TaviRoddier") && pairs > 1) {
    auto set = job.SetSections.find("Set");
    if (set != job.SetSections.end() && !LineListValue(set->second, "Method").empty())
      SetLineListValue(set->second, "Method", "multiframe");
  }
  if (pairs > 0) return true;
  error = "no frame of " + intra + " has a partner of the same MCSEQ in " + extra;
  return false;
}

std::vector<TTaviCameraChoice> CameraChoices(const std::vector<std::string>& cameras) {
  std::vector<TTaviCameraChoice> choices;
  for (const std::string& a : cameras)
    for (const std::string& b : cameras)
      if (&a != &b)
        choices.push_back({2, a, b, Format("TaviRoddier pairs: INTRA = %s, EXTRA = %s", a, b)});
  for (const std::string& a : cameras) choices.push_back({1, a, "", "Only the camera " + a});
  choices.push_back({0, "", "", "All cameras"});
  return choices;
}

std::string CameraChoicePrompt(const std::vector<std::string>& cameras) {
  return Format("%d camera(s): %s. Frames with the same MCSEQ were exposed at the same moment.",
                static_cast<int>(cameras.size()), JoinText(cameras, ", "));
}
