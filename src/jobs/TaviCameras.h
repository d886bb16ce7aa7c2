#pragma once
// The cameras of a synchronized sequence of the capture program: each frame
// carries its camera (card CAMID) and its frame number in the sequence
// (card MCSEQ); frames of different cameras with the same number were
// exposed at the same moment. Images are tagged with both as method
// settings, one camera can be chosen, or two paired frame by frame as the
// INTRA and EXTRA images of the Roddier module.

#include <string>
#include <vector>

#include "jobs/TaviJob.h"

// True when the header of the image (FITS or XISF) holds a non-empty CAMID
// and an MCSEQ above 0; otherwise camera is empty and frame 0.
bool ReadCameraCards(const std::string& path, std::string& camera, int& frame);
// The same rule on "NAME=value" header cards.
bool CameraFromCards(const std::vector<std::string>& cards, std::string& camera, int& frame);
// Sets "CamId" and "McSeq" of the images that have no camera yet; the number
// tagged. An image whose header tells no camera is read again next time.
int TagCameraSettings(TTaviJob& job);
// The distinct cameras of the job, sorted; ids that differ only in letter
// case are one camera, spelled as in its first image.
std::vector<std::string> CameraIds(const TTaviJob& job);
// Keeps the images of one camera in use and rejects the others' by hand; an
// empty camera brings every camera image rejected by hand back. The number
// of images of that camera.
int UseOnlyCamera(TTaviJob& job, const std::string& camera);
// Pairs the frames of two cameras by their frame number as INTRA / EXTRA.
// True when at least one pair was formed.
[[nodiscard]] bool PairByMcSeq(TTaviJob& job, const std::string& intra, const std::string& extra,
                               int& pairs, int& unpaired, std::string& error);

// One entry of the camera choice of the job page.
struct TTaviCameraChoice {
  int Kind = 0;  // 0 all cameras, 1 only one camera, 2 a pair
  std::string First, Second;
  std::string Text;
  bool operator==(const TTaviCameraChoice&) const = default;
};
// Every pair (INTRA first), every single camera, then all cameras.
std::vector<TTaviCameraChoice> CameraChoices(const std::vector<std::string>& cameras);
std::string CameraChoicePrompt(const std::vector<std::string>& cameras);
