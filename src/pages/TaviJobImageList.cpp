#include "pages/TaviJobImageList.h"

#include <set>
#include <vector>

#include "common/TaviText.h"
#include "config/TaviCatalogue.h"
#include "config/TaviUserIo.h"
#include "imaging/TaviImageLoad.h"
#include "pages/TaviJobPictures.h"
#include "results/TaviDraw.h"

void TTaviJobImageList::Reset() {
  sort_ = {};
  selectedImage_ = -1;
}

void TTaviJobImageList::ClearPreview() {
  selectedImage_ = -1;
  previewPath_.clear();
  s_.View.FramePicture().SetPicture(QImage());
}

void TTaviJobImageList::Refresh() {
  TTaviJob* job = s_.Job.get();
  std::string error;
  if (job && TagCameraSettings(*job) > 0 && !job->Folder.empty() && !job->Save(error))
    s_.Problem("job not saved: " + error, true);
  bool cameras = job && !CameraIds(*job).empty();
  if (cameras != camerasVisible_) {
    camerasVisible_ = cameras;
    s_.View.SetCamerasVisible(cameras);
  }
  if (!job) {
    s_.View.SetImageRows({});
    s_.View.SetImageCount("");
    return;
  }
  // The preview goes when its image is no longer the job's (removed or replaced).
  if (selectedImage_ >= 0 && (selectedImage_ >= static_cast<int>(job->Images.size()) ||
                              job->ImagePath(selectedImage_) != previewPath_))
    ClearPreview();
  s_.View.SetImageRows(ImageRows(*job, sort_));
  s_.View.SetImageCount(ImageCountText(*job));
}

void TTaviJobImageList::AfterChange() {
  Refresh();
  s_.UpdateButtons();
}

void TTaviJobImageList::AddClick() {
  TTaviFileDialog dialog;
  dialog.Title = "Images for the job";
  dialog.Filter = kImageFilesFilter;
  dialog.MultiSelect = true;
  dialog.MustExist = true;
  dialog.InitialDir =
      s_.Job->SourceDir.empty() ? Trim(s_.View.CaptureDirText()) : s_.Job->SourceDir;
  std::vector<std::string> files;
  if (!s_.Io.OpenFiles(dialog, files)) return;
  for (const std::string& file : files) s_.Job->AddImage(file, {});
  s_.SaveJob(true);
  AfterChange();
}

void TTaviJobImageList::RemoveClick() {
  std::vector<int> selected = s_.View.SelectedImages();
  if (selected.empty()) return;
  std::set<int> drop(selected.begin(), selected.end());
  TTaviJobImages kept;
  TTaviJob& job = *s_.Job;
  for (size_t i = 0; i < job.Images.size(); ++i)
    if (drop.count(static_cast<int>(i)) == 0) kept.push_back(job.Images[i]);
  int removed = static_cast<int>(job.Images.size() - kept.size());
  job.Images = std::move(kept);
  ClearPreview();
  s_.SaveJob(true);
  s_.Log(Format("%d image(s) removed from the job (the files stay)", removed));
  AfterChange();
}

void TTaviJobImageList::ClearClick() {
  if (s_.Io.Ask(TTaviMessageKind::Confirmation, "Job",
                "Remove all images from the job? (The files "
                "stay.)",
                TTaviQuestion::YesNo) != TTaviAnswer::Yes)
    return;
  s_.Job->Images.clear();
  s_.Job->SourceDir.clear();
  ClearPreview();
  s_.SaveJob(true);
  AfterChange();
}

void TTaviJobImageList::RemapClick() {
  std::string folder;
  if (!s_.Io.SelectFolder("Capture folder", s_.Job->SourceDir, folder)) return;
  int missing = 0;
  if (s_.Job->FindImageFolder(folder, missing)) {
    s_.SaveJob(true);
    s_.Log("images found in " + s_.Job->SourceDir);
  } else {
    s_.Io.Message(TTaviMessageKind::Warning, "Find folder",
                  Format("%d image(s) of the job are not in this folder.", missing));
  }
  Refresh();
}

void TTaviJobImageList::ColumnClick(int column) {
  sort_.Click(column);
  Refresh();
}

void TTaviJobImageList::Selected(int index) {
  if (!s_.Job || index < 0 || index >= static_cast<int>(s_.Job->Images.size())) return;
  if (index == selectedImage_) return;
  selectedImage_ = index;
  ShowPreview();
}

void TTaviJobImageList::ShowPreview() {
  TTaviJob* job = s_.Job.get();
  if (!job || selectedImage_ < 0 || selectedImage_ >= static_cast<int>(job->Images.size())) return;
  TTaviBusyScope busy(s_.Io);
  previewPath_ = job->ImagePath(selectedImage_);
  std::string error;
  if (!DrawPreview(*job, selectedImage_, s_.View.FramePicture(), &error))
    s_.Problem(Format("preview of #%d: ", selectedImage_ + 1) + error, true);
}

void TTaviJobImageList::ChooseCameras() {
  std::vector<std::string> cameras = CameraIds(*s_.Job);
  if (cameras.empty()) {
    s_.Io.Message(TTaviMessageKind::Information, "Synchronized sequence",
                  "No image of the job comes from a synchronized sequence (FITS cards CAMID / "
                  "MCSEQ).");
    return;
  }
  std::vector<TTaviCameraChoice> choices = CameraChoices(cameras);
  std::vector<std::string> texts;
  for (const TTaviCameraChoice& c : choices) texts.push_back(c.Text);
  int index = -1;
  if (!s_.Io.Choose("Synchronized sequence", CameraChoicePrompt(cameras), texts, index)) return;
  std::string outcome = ApplyCameraChoice(choices[static_cast<size_t>(index)]);
  if (!outcome.empty()) {
    s_.Log(outcome);
    // Also on the page: the list alone does not tell what the choice did.
    s_.View.SetRunState(outcome);
  }
  s_.SaveJob(true);
  AfterChange();
}

std::string TTaviJobImageList::ApplyCameraChoice(const TTaviCameraChoice& choice) {
  TTaviJob& job = *s_.Job;
  if (choice.Kind == 0) {
    UseOnlyCamera(job, "");
    return "cameras: the images of all cameras are used";
  }
  if (choice.Kind == 1) {
    int n = UseOnlyCamera(job, choice.First);
    return Format("cameras: only %s (%d image(s)), the others rejected by hand", choice.First, n);
  }
  int pairs = 0, unpaired = 0;
  std::string error;
  if (!PairByMcSeq(job, choice.First, choice.Second, pairs, unpaired, error)) {
    s_.Io.Message(TTaviMessageKind::Warning, "Synchronized sequence", error);
    return std::string();
  }
  s_.SelectModule(lmRoddier);
  job.Module = ModuleDef(lmRoddier).Name;
  return Format("cameras: %d INTRA / EXTRA pair(s) %s / %s by MCSEQ, %d image(s) without a partner",
                pairs, choice.First, choice.Second, unpaired);
}
