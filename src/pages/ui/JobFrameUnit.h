/*
 * Declares a page frame that is also the view of its own logic: TJobFrame owns the logic object in
 * page_ and implements TTaviJobPageView itself. Ticks, shutdown and page commands come in through
 * the overridden TTaviPageFrame methods, while the private view overrides read the input fields
 * and write the output. Texts and lists cross the view as std::string and std::vector, so their
 * conversion from and to Qt types belongs on the frame's side.
 */
#pragma once
// The job page: the widgets of one open job (its profile, images, runs,
// measurement and result). Every decision is made by TTaviJobPage; the
// frame shows what it is told and hands the user's actions over.

#include <memory>

#include "pages/TaviJobPage.h"
#include "pages/ui/TaviPageFrame.h"
#include "pages/ui/TaviPictureBox.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

// A picture of the page, as wide as designed when there is room.
class TJobPicture : public TTaviPictureBox {
 public:
  TJobPicture(QWidget* parent, int designWidth);
  // The same number serves for width and height, so the preferred size is a square: a design width
  // of 300 asks for 300 x 300.
  QSize sizeHint() const override { return QSize(designWidth_, designWidth_); }
  QSize minimumSizeHint() const override { return QSize(40, 40); }

 private:
  // sizeHint hands this out unchanged, so any scaling for the screen must be done before it is
  // stored.
  int designWidth_;
};

// moc needs the QObject side of the bases first, so TTaviPageFrame has to stay ahead of the view.
// The view is a private base: code outside the class cannot turn a frame into a TTaviJobPageView
// and call its setters past the logic.
class TJobFrame : public TTaviPageFrame, private TTaviJobPageView {
  Q_OBJECT
 public:
  explicit TJobFrame(const TTaviPageContext& context, QWidget* parent = nullptr);
  ~TJobFrame() override;

  void ShutdownPage() override;
  void Tick() override;
  void ClosingTick() override;
  bool IsBusy() const override;
  void ApplyAdvanced(bool advanced) override;
  std::string Activity() const override;

  // The pointer is lent, not given: page_ keeps the ownership, and the result is null as long as
  // page_ is empty.
  TTaviJobPage* Logic() { return page_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PageCommand(TTaviCommandId command) override;

 private:
  // These widget pointers have no default value, so each must be assigned before anything reads
  // it.
  QWidget *pnJobTop, *pnJobLeft, *pnJobRight, *pnImgButtons, *pnImgQuality, *pnResult;
  QLabel *lbJobName, *lbJobFolder;
  QLineEdit* edJobName;
  QPushButton *btJobNew, *btJobOpen, *btJobFromSet, *btJobSave;
  QGroupBox *gbProfile, *gbRun, *gbCapture;
  QComboBox *cbProfile, *cbTestType, *cbChannel, *cbJobModule;
  QPushButton *btProfileSave, *btProfileReference;
  QLineEdit *edDiameter, *edFocal, *edRoc, *edConic, *edObstruction, *edWave, *edPixel;
  QLineEdit *edReference, *edReferenceDate;
  QPushButton *btRunOpen, *btRunBatch, *btRunTakeOver, *btMeasure;
  QSpinBox* seMeasureCount;
  QLabel *lbMeasure, *lbMeasureImages, *lbRunState;
  QProgressBar* pbRunBusy;
  QScrollArea *sbJobLeft, *sbJobRight;
  QLineEdit *edCaptureDir, *edCaptureArgs;
  QLabel *lbCaptureDir, *lbCaptureArgs;
  QPushButton *btCaptureDir, *btCaptureStart;
  QCheckBox* cbWatch;
  QPushButton *btImgAdd, *btImgRemove, *btImgClear, *btImgRemap, *btImgCameras;
  QPushButton *btImgQuality, *btImgKeep, *btImgUse, *btImgStack, *btImgCalib;
  QLabel *lbImgKeep, *lbImgKeepPct;
  QSpinBox* seImgKeep;
  QComboBox* cbStackMethod;
  QCheckBox* chkStackTrails;
  QLabel* lbImgCount;
  QTreeWidget* lvJobImages;
  QPlainTextEdit* mmJobResult;
  TJobPicture *imgJobMap, *imgJobFrame;
  QLabel *lbJobMap, *lbJobResult, *lbJobFrame;
  QString runBatchHint_, measureHint_;  // the designed hints
  bool captureDirEdited_ = false;       // typed into since the last report
  void BuildJobRow();
  void BuildLeft();
  QGroupBox* BuildProfileGroup();
  QHBoxLayout* BuildReferenceRow();
  QGroupBox* BuildRunGroup();
  QGroupBox* BuildCaptureGroup();
  void BuildRight();
  void BuildQualityRow();
  void BuildResult();
  void Connect();
  QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint);
  void BindCommands();
  QLineEdit* Edit(QWidget* parent, const char* name, const char* hint);
  QLabel* Label(QWidget* parent, const char* name, const char* caption);
  void LayOutFlowPanels();
  void SelectionChanged();
  void ShowActivity();

  // TTaviJobPageView
  TTaviProfileTexts ProfileFields() override;
  void ShowProfileFields(const TTaviProfileTexts& texts) override;
  void SetProfileNames(const std::vector<std::string>& names) override;
  void SetProfileName(const std::string& name) override;
  void MarkProfileField(TTaviProfileField field) override;
  std::string JobNameText() override;
  void SetJobNameText(const std::string& text) override;
  void SetJobFolder(const std::string& text, const std::string& hint) override;
  int ModuleIndex() override;
  void SetModuleIndex(int index) override;
  void SetImageRows(const std::vector<TTaviImageRow>& rows) override;
  // Returned by value, so the caller's indexes stay as they were even when SetImageRows replaces
  // the rows afterwards.
  std::vector<int> SelectedImages() override;
  void SelectImages(const std::vector<int>& indexes) override;
  // Takes finished text, not a number; the wording is the caller's work.
  void SetImageCount(const std::string& text) override;
  void SetCamerasVisible(bool visible) override;
  void SetResultLines(const std::vector<std::string>& lines) override;
  void AddResultLine(const std::string& line) override;
  // A reference cannot be null, so the picture widgets must exist before the logic asks for them.
  TTaviPictureControl& MapPicture() override;
  TTaviPictureControl& FramePicture() override;
  void ClearMapPicture() override;
  int KeepPercent() override;
  int StackMethodIndex() override;
  bool TrailsChecked() override;
  void SetRunState(const std::string& text) override;
  void SetButtons(const TTaviJobButtons& buttons) override;
  std::string CaptureDirText() override;
  void SetCaptureDirText(const std::string& text) override;
  std::string CaptureArgsText() override;
  void SetCaptureArgsText(const std::string& text) override;
  bool WatchChecked() override;
  void SetWatchChecked(bool checked) override;
  int MeasureCount() override;
  void ShowCaptureRunning(bool running) override;

  // As a member it is destroyed before the QWidget base deletes the child widgets, so the logic
  // goes first and the controls after it.
  std::unique_ptr<TTaviJobPage> page_;
  QTimer* redraw_ = nullptr;  // pictures drawn again once a resize has settled
};
