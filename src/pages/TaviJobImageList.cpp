/*
 * Keeps the image list and the preview in step with the open job. The click handlers change the
 * job's images, save through the page and end in Refresh, which fills the rows and drops a preview
 * whose image is gone or no longer selected. selectedImage_ is an index into the job's Images, and
 * previewPath_ holds the file it stood for, so a shifted index is noticed. Add, remove, clear,
 * find and the camera choice use the job without a test, so the page must call them only while one
 * is open.
 */
#include "pages/TaviJobImageList.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviCatalogue.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "imaging/TaviImageLoad.h"
#include "pages/TaviJobPictures.h"
#include "results/TaviDraw.h"

void TTaviJobImageList::Reset() {
  sort_ = {};
  selectedImage_ = -1;
}

// Index, path and picture go together. With the index back at -1, selecting the same image again
// draws it anew instead of being skipped in Selected.
void TTaviJobImageList::ClearPreview() {
  selectedImage_ = -1;
  previewPath_.clear();
  page_.View().FramePicture().SetPicture(QImage());
}

void TTaviJobImageList::Refresh() {
  TTaviJob* job = page_.Job();
  // Tagging can change the job although the list is only being shown; a count above 0 is therefore
  // saved at once, provided the job has a folder.
  std::string error;
  if (job && TagCameraSettings(*job) > 0 && !job->Folder.empty() && !job->Save(error))
    page_.ShowProblem("job not saved: " + error, true);
  bool cameras = job && !CameraIds(*job).empty();
  if (cameras != camerasVisible_) {
    // The view is told only when the answer changes, not at each refresh.
    camerasVisible_ = cameras;
    page_.View().SetCamerasVisible(cameras);
  }
  if (!job) {
    page_.View().SetImageRows({});
    page_.View().SetImageCount("");
    return;
  }
  // The preview goes when its image is no longer the job's (removed or replaced).
  if (selectedImage_ >= 0 && (selectedImage_ >= static_cast<int>(job->Images.size()) ||
                              job->ImagePath(selectedImage_) != previewPath_))
    ClearPreview();
  page_.View().SetImageRows(ImageRows(*job, sort_));
  page_.View().SetImageCount(ImageCountText(*job));
  // The preview shows what is selected, or nothing: a list filled anew may
  // have lost the selection.
  const std::vector<int> selected = page_.View().SelectedImages();
  if (selectedImage_ >= 0 &&
      std::find(selected.begin(), selected.end(), selectedImage_) == selected.end())
    ClearPreview();
}

void TTaviJobImageList::AfterChange() {
  Refresh();
  page_.UpdateButtons();
}

std::string TTaviJobImageList::ImageDialogFolder() {
  for (const std::string& folder :
       {page_.Settings().LastImageDir, page_.Job()->SourceDir, Trim(page_.View().CaptureDirText())})
    if (!folder.empty() && DirectoryExists(folder)) return folder;
  // None of the three exists, so the dialog gets no start folder.
  return std::string();
}

void TTaviJobImageList::AddClick() {
  TTaviFileDialog dialog;
  dialog.Title = "Images for the job";
  dialog.Filter = kImageFilesFilter;
  dialog.MultiSelect = true;
  dialog.MustExist = true;
  dialog.InitialDir = ImageDialogFolder();
  std::vector<std::string> files;
  if (!page_.Io().OpenFiles(dialog, files) || files.empty()) return;
  // Remembered before the files are added, so the folder is kept even if they are refused.
  // Expanding first gives a full path.
  page_.Settings().LastImageDir = ExtractFilePath(ExpandFileName(files.front()));
  // A refused file does not stop the others: of 3 files with 1 refused, 2 are added and one log
  // line gives the count.
  int refused = 0;
  for (const std::string& file : files)
    if (page_.Job()->AddImage(file, {}) < 0) ++refused;
  if (refused > 0)
    page_.Log(Format("%d file(s) not added: a line break in the name cannot be stored", refused));
  page_.SaveJobFromPage(true);
  AfterChange();
}

void TTaviJobImageList::RemoveClick() {
  std::vector<int> selected = page_.View().SelectedImages();
  if (selected.empty()) return;
  // The images to keep are copied in job order rather than erased one by one, which would shift
  // the indices still to come: dropping 1 and 3 of five keeps 0, 2 and 4.
  std::set<int> drop(selected.begin(), selected.end());
  TTaviJobImages kept;
  TTaviJob& job = *page_.Job();
  for (size_t i = 0; i < job.Images.size(); ++i)
    if (drop.count(static_cast<int>(i)) == 0) kept.push_back(job.Images[i]);
  // Counted before the move below, which takes the contents of kept.
  int removed = static_cast<int>(job.Images.size() - kept.size());
  job.Images = std::move(kept);
  ClearPreview();
  page_.SaveJobFromPage(true);
  page_.Log(Format("%d image(s) removed from the job (the files stay)", removed));
  AfterChange();
}

void TTaviJobImageList::ClearClick() {
  if (page_.Io().Ask(TTaviMessageKind::Confirmation, "Job",
                     "Remove all images from the job? (The files "
                     "stay.)",
                     TTaviQuestion::YesNo) != TTaviAnswer::Yes)
    return;
  page_.Job()->Images.clear();
  // Cleared with the images, so the image dialog no longer falls back to their folder.
  page_.Job()->SourceDir.clear();
  ClearPreview();
  page_.SaveJobFromPage(true);
  AfterChange();
}

void TTaviJobImageList::RemapClick() {
  std::string folder;
  if (!page_.Io().SelectFolder("Capture folder", page_.Job()->SourceDir, folder)) return;
  int missing = 0;
  // Saved only on success; otherwise missing tells the user how many images the folder lacks.
  if (page_.Job()->FindImageFolder(folder, missing)) {
    page_.SaveJobFromPage(true);
    page_.Log("images found in " + page_.Job()->SourceDir);
  } else {
    page_.Io().Message(TTaviMessageKind::Warning, "Find folder",
                       Format("%d image(s) of the job are not in this folder.", missing));
  }
  Refresh();
}

void TTaviJobImageList::ColumnClick(int column) {
  sort_.Click(column);
  Refresh();
}

void TTaviJobImageList::Selected(int index) {
  // An index past the end is ignored, while a negative one goes on to clear the preview.
  if (!page_.Job() || index >= static_cast<int>(page_.Job()->Images.size())) return;
  if (index < 0) {
    ClearPreview();
    return;
  }
  if (index == selectedImage_) return;
  // Kept even while the preview is paused: the long action calls ShowPreview at its end and then
  // draws this image.
  selectedImage_ = index;
  ShowPreview();
}

void TTaviJobImageList::ShowPreview() {
  TTaviJob* job = page_.Job();
  if (previewPaused_ || !job || selectedImage_ < 0 ||
      selectedImage_ >= static_cast<int>(job->Images.size()))
    return;
  TTaviBusyScope busy(page_.Io());
  // Set before drawing, so after a failed preview Refresh can still tell whether the index means
  // the same file.
  previewPath_ = job->ImagePath(selectedImage_);
  std::string error;
  if (!DrawPreview(*job, selectedImage_, page_.View().FramePicture(), &error))
    page_.ShowProblem(Format("preview of #%d: ", selectedImage_ + 1) + error, true);
}

void TTaviJobImageList::ChooseCameras() {
  std::vector<std::string> cameras = CameraIds(*page_.Job());
  if (cameras.empty()) {
    page_.Io().Message(TTaviMessageKind::Information, "Synchronized sequence",
                       "No image of the job comes from a synchronized sequence (FITS cards CAMID / "
                       "MCSEQ).");
    return;
  }
  std::vector<TTaviCameraChoice> choices = CameraChoices(cameras);
  std::vector<std::string> texts;
  // The texts stand in the order of choices, so the index chosen among them also picks the choice.
  for (const TTaviCameraChoice& c : choices) texts.push_back(c.Text);
  int index = -1;
  if (!page_.Io().Choose("Synchronized sequence", CameraChoicePrompt(cameras), texts, index))
    return;
  std::string outcome = ApplyCameraChoice(choices[static_cast<size_t>(index)]);
  // An empty outcome means the pairing was refused and ApplyCameraChoice has already shown why.
  if (!outcome.empty()) {
    page_.Log(outcome);
    // Also on the page: the list alone does not tell what the choice did.
    page_.View().SetRunState(outcome);
  }
  page_.SaveJobFromPage(true);
  AfterChange();
}

// Kind 0 uses the images of all cameras, 1 only those of First, and any other value pairs First
// with Second.
std::string TTaviJobImageList::ApplyCameraChoice(const TTaviCameraChoice& choice) {
  TTaviJob& job = *page_.Job();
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
    page_.Io().Message(TTaviMessageKind::Warning, "Synchronized sequence", error);
    return std::string();
  }
  // SelectModule marks the change as the program's own, so ModuleChanged does not store it and the
  // job's Module is set here. Both must agree, since the next save takes the module from the page.
  page_.SelectModule(lmRoddier);
  job.Module = ModuleDef(lmRoddier).Name;
  return Format("cameras: %d INTRA / EXTRA pair(s) %s / %s by MCSEQ, %d image(s) without a partner",
                pairs, choice.First, choice.Second, unpaired);
}
