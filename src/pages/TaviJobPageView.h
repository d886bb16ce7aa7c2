#pragma once
// The widgets of the job page as its logic sees them.

#include <string>
#include <vector>

#include "jobs/TaviJob.h"
#include "pages/TaviJobPageRules.h"

class TTaviPictureControl;

// Setters never run the widgets' change handlers back into the logic.
class TTaviJobPageView {
 public:
  virtual ~TTaviJobPageView() = default;

  virtual TTaviProfileTexts ProfileFields() = 0;
  // The profile name only when not empty.
  virtual void ShowProfileFields(const TTaviProfileTexts& texts) = 0;
  // The saved profiles; the combo box keeps its text.
  virtual void SetProfileNames(const std::vector<std::string>& names) = 0;
  virtual void SetProfileName(const std::string& name) = 0;
  // Marks the field the user must correct; pfNone marks none.
  virtual void MarkProfileField(TTaviProfileField field) = 0;

  virtual std::string JobNameText() = 0;
  virtual void SetJobNameText(const std::string& text) = 0;
  virtual void SetJobFolder(const std::string& text, const std::string& hint) = 0;
  // Index of the evaluation module in the list (0 = Ronchi ... 4 = Roddier), -1 none.
  virtual int ModuleIndex() = 0;
  virtual void SetModuleIndex(int index) = 0;

  virtual void SetImageRows(const std::vector<TTaviImageRow>& rows) = 0;
  // The image indexes of the selected rows.
  virtual std::vector<int> SelectedImages() = 0;
  // Selects the rows of these images only; the first of them in list order
  // becomes the focused row and is scrolled into view.
  virtual void SelectImages(const std::vector<int>& indexes) = 0;
  virtual void SetImageCount(const std::string& text) = 0;
  virtual void SetCamerasVisible(bool visible) = 0;

  virtual void SetResultLines(const std::vector<std::string>& lines) = 0;
  virtual void AddResultLine(const std::string& line) = 0;
  virtual TTaviPictureControl& MapPicture() = 0;
  virtual TTaviPictureControl& FramePicture() = 0;
  virtual void ClearMapPicture() = 0;

  // The preparation row: keep best percent, the stacking method's item
  // index (0 = auto ... 5 = ESD), trail masking.
  virtual int KeepPercent() = 0;
  virtual int StackMethodIndex() = 0;
  virtual bool TrailsChecked() = 0;

  virtual void SetRunState(const std::string& text) = 0;
  virtual void SetButtons(const TTaviJobButtons& buttons) = 0;

  virtual std::string CaptureDirText() = 0;
  virtual void SetCaptureDirText(const std::string& text) = 0;
  virtual std::string CaptureArgsText() = 0;
  virtual void SetCaptureArgsText(const std::string& text) = 0;
  virtual bool WatchChecked() = 0;
  virtual void SetWatchChecked(bool checked) = 0;
  virtual int MeasureCount() = 0;
  virtual void ShowCaptureRunning(bool running) = 0;
};
