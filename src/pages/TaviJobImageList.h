#pragma once
// The image list of the job page and its preview: the rows in their sort
// order, adding, removing, clearing and finding the images, the preview of
// the selected one, and the choice among the cameras of a synchronized
// sequence. What changes the job's images saves the job through the page.

#include <string>

#include "jobs/TaviCameras.h"
#include "pages/TaviJobPageHost.h"

class TTaviJobImageList {
 public:
  explicit TTaviJobImageList(TTaviJobPageHost& page) : page_(page) {}

  // A new page: job order, nothing selected.
  void Reset();
  void Refresh();
  void ClearPreview();
  void ShowPreview();
  // While a long action works on the job (on a worker thread too), the
  // preview waits: the action shows it when it ends.
  void PausePreview(bool paused) { previewPaused_ = paused; }

  void AddClick();
  void RemoveClick();
  void ClearClick();
  void RemapClick();
  void ColumnClick(int column);
  // The row shown in the preview; -1: no row is selected any more.
  void Selected(int index);
  void ChooseCameras();

  const TTaviImageSort& Sort() const { return sort_; }
  int SelectedImage() const { return selectedImage_; }
  // The file the preview shows; empty when none.
  const std::string& PreviewPath() const { return previewPath_; }

 private:
  // Where the image dialog opens: the folder of the last images chosen (the
  // settings keep it, the viewer shares it), else the job's image folder,
  // else the capture folder; the first of them that exists.
  std::string ImageDialogFolder();
  // Carries out a camera choice; the line that tells the outcome, empty when refused.
  std::string ApplyCameraChoice(const TTaviCameraChoice& choice);
  // The list and the buttons after the images changed and the job was saved.
  void AfterChange();

  TTaviJobPageHost& page_;
  TTaviImageSort sort_;
  int selectedImage_ = -1;
  std::string previewPath_;  // the file the preview shows
  bool camerasVisible_ = false;
  bool previewPaused_ = false;
};
