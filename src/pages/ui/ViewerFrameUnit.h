#pragma once
// The viewer page: one camera image or wavefront map with its display
// options, the facts beside it, zoom and pan. The logic is TTaviViewerPage;
// these are its widgets, named as the page's controls.

#include <memory>
#include <string>
#include <vector>

#include "pages/TaviViewerPage.h"
#include "pages/ui/TaviPageFrame.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TTaviElidedLabel;
class TTaviPictureBox;

class TViewerFrame : public TTaviPageFrame, private TTaviViewerPageView {
  Q_OBJECT
 public:
  explicit TViewerFrame(const TTaviPageContext& context, QWidget* parent = nullptr);
  ~TViewerFrame() override;

  void ApplyAdvanced(bool advanced) override;
  void StoreOptions(TTaviSettings& settings) override;

  // Loads and shows a file (the open button, the menu, the command line).
  void OpenViewerFile(const std::string& fileName);
  std::string CurrentFile() const;
  TTaviViewerPage* Page() const { return page_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PageCommand(TTaviCommandId command) override;

 private:
  // TTaviViewerPageView
  TTaviViewerOptions Options() override;
  void SetOptions(const TTaviViewerOptions& options) override;
  void SetLinkedEnabled(bool enabled) override;
  void SetUndoEnabled(bool enabled) override;
  void SetMapShown(bool shown) override;
  void SetFileLabel(const std::string& text) override;
  void SetFacts(const std::vector<std::string>& lines) override;
  double MapConic() override;
  void ShowKind(TTaviViewKind kind) override;
  TTaviZoomView& ImagePreview() override;
  TTaviZoomView& ImageMap() override;

  void BuildTopPanel();
  void ConnectControls();
  void LayoutTopPanel();
  void LayoutViews();
  // Redraws once the pending resize events are through.
  void ScheduleRedraw();
  bool RouteZoomEvent(TImageZoomer& zoomer, QEvent* event);
  TImageZoomer* ZoomerOf(QObject* view) const;

  QWidget* pnImgTop = nullptr;
  QPushButton* btImgOpen = nullptr;
  QPushButton* btImgSaveMap = nullptr;
  QLabel* lbImgChannel = nullptr;
  QComboBox* cbImgChannel = nullptr;
  QCheckBox* cbImgHotPixels = nullptr;
  QComboBox* cbImgStretch = nullptr;
  QCheckBox* cbImgLinked = nullptr;
  QPushButton* btImgUndo = nullptr;
  QLabel* lbImgConic = nullptr;
  QDoubleSpinBox* seImgConic = nullptr;
  TTaviElidedLabel* lbImgFile = nullptr;
  QPlainTextEdit* mmImgInfo = nullptr;
  QWidget* pnImgView = nullptr;
  TTaviPictureBox* ImagePreview_ = nullptr;
  TTaviPictureBox* ImageMap_ = nullptr;

  std::unique_ptr<TTaviViewerPage> page_;
  bool redrawPending_ = false;
};
