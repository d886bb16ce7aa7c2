/*
 * Builds the widgets of a viewer for images and maps and connects them to the page object that
 * holds the logic. Changes of the controls call the page, and the private view interface
 * implemented here lets it read and set those controls. An event filter on the two panels and the
 * two pictures does the layout on a resize and hands wheel and mouse events to the zoomer of the
 * picture concerned. The widgets must exist before the page, and the page before the connections,
 * because the handlers use it without a check.
 */
#include "pages/ui/ViewerFrameUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "common/TaviQtText.h"
#include "pages/ui/TaviElidedLabel.h"
#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviLabels.h"
#include "pages/ui/TaviPictureBox.h"

namespace {

// The file label takes the rest of the button row, but never less than this.
constexpr int kFileLabelMinWidth = 160;

}  // namespace

TViewerFrame::TViewerFrame(const TTaviPageContext& context, QWidget* parent)
    : TTaviPageFrame(context, parent) {
  setObjectName("ViewerFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildTopPanel();
  layout->addWidget(pnImgTop);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  pnImgView = new QWidget(this);
  pnImgView->setObjectName("pnImgView");
  ImagePreview_ = new TTaviPictureBox(pnImgView);
  ImagePreview_->setObjectName("ImagePreview");
  // Both pictures are children of pnImgView without a Qt layout; LayoutViews gives them the same
  // rectangle and ShowKind decides which one is seen.
  ImageMap_ = new TTaviPictureBox(pnImgView);
  ImageMap_->setObjectName("ImageMap");
  ImageMap_->hide();
  for (TTaviPictureBox* view : {ImagePreview_, ImageMap_})
    view->setToolTip(
        "Mouse wheel: zoom; drag: move the zoomed picture; double click: whole picture");
  mmImgInfo = new QPlainTextEdit(this);
  mmImgInfo->setObjectName("mmImgInfo");
  mmImgInfo->setReadOnly(true);
  mmImgInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The Zernike table is laid out in columns of characters.
  mmImgInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The text column keeps its width, so a wider window gives all its extra room to the picture
  // side, which has the stretch of 1.
  mmImgInfo->setFixedWidth(ScaleValue(this, 310));
  body->addWidget(pnImgView, 1);
  body->addWidget(mmImgInfo);
  layout->addLayout(body, 1);

  // The view interface is a private base, so the conversion works only inside this class;
  // make_unique could not do it from a plain *this.
  TTaviViewerPageView& view = *this;
  // Settings and Io are dereferenced here, so the context must carry both.
  page_ = std::make_unique<TTaviViewerPage>(view, *context.Settings, *context.Io, context.Log);
  // Comes after page_ is set: from here on the event filter and the control handlers may reach it.
  ConnectControls();
  page_->InitPage();
}

// page_ is a member and goes before the QWidget base deletes the child widgets, so those are still
// there while the page is destroyed.
TViewerFrame::~TViewerFrame() = default;

// The controls are direct children of pnImgTop with no Qt layout. LayoutTopPanel finds them by
// that, so a new control has to be a direct child too if it is to get a place.
void TViewerFrame::BuildTopPanel() {
  pnImgTop = new QWidget(this);
  pnImgTop->setObjectName("pnImgTop");
  pnImgTop->setFixedHeight(ScaleValue(this, 48));

  btImgOpen = new QPushButton("Open image...", pnImgTop);
  btImgOpen->setObjectName("btImgOpen");
  btImgOpen->setToolTip(
      "Open a camera image (FITS, PNG, TIFF, JPEG, BMP) or a wavefront map (.wft)");
  btImgSaveMap = new QPushButton("Save map...", pnImgTop);
  btImgSaveMap->setObjectName("btImgSaveMap");
  // Stays off until SetMapShown(true). As the button is bound to cmImgSaveMap, this blocks the
  // command as well as the click.
  btImgSaveMap->setEnabled(false);
  btImgSaveMap->setToolTip(
      "Save the wavefront map in DFTFringe's text format (.wft) with its outline, DIAM, ROC, "
      "Lambda and null state, so that DFTFringe opens it");
  lbImgChannel = new QLabel("Channel:", pnImgTop);
  lbImgChannel->setObjectName("lbImgChannel");
  cbImgChannel = new QComboBox(pnImgTop);
  cbImgChannel->setObjectName("cbImgChannel");
  // The position in this list is the Channel number that Options and SetOptions exchange; an item
  // inserted in the middle would change the meaning of the numbers after it. The same holds for
  // the stretch list.
  cbImgChannel->addItems({"Automatic", "Luminance", "Red", "Green", "Blue", "RGB colour"});
  cbImgHotPixels = new QCheckBox("Remove hot pixels", pnImgTop);
  cbImgHotPixels->setObjectName("cbImgHotPixels");
  cbImgHotPixels->setToolTip(
      "Replace isolated hot pixels of the camera by the median of their neighbours");
  cbImgStretch = new QComboBox(pnImgTop);
  cbImgStretch->setObjectName("cbImgStretch");
  cbImgStretch->addItems({"Linear 0.5-99.8 %", "Auto STF"});
  cbImgStretch->setToolTip(
      "Display stretch: linear between the 0.5 and 99.8 % percentiles, or the automatic screen "
      "transfer function (STF) as in TaviCapture");
  cbImgLinked = new QCheckBox("Linked", pnImgTop);
  cbImgLinked->setObjectName("cbImgLinked");
  cbImgLinked->setChecked(true);
  cbImgLinked->setToolTip(
      "Colour image: one stretch (STF) for all channels - colours as recorded; off = each channel "
      "stretched by itself (neutral background)");
  btImgUndo = new QPushButton("Undo", pnImgTop);
  btImgUndo->setObjectName("btImgUndo");
  btImgUndo->setEnabled(false);
  btImgUndo->setToolTip(
      "Undo the last change of the display (channel, hot pixels, stretch, linked)");
  lbImgConic = new QLabel("Conic:", pnImgTop);
  lbImgConic->setObjectName("lbImgConic");
  seImgConic = new QDoubleSpinBox(pnImgTop);
  seImgConic->setObjectName("seImgConic");
  // Range and decimals come before the value. A new spin box runs from 0 to 99.99 with two
  // decimals, so it would turn -1 into 0 and round 0.125 to two places.
  seImgConic->setRange(-10, 10);
  seImgConic->setDecimals(3);
  seImgConic->setSingleStep(0.01);
  seImgConic->setValue(kDefaultNullConic);
  seImgConic->setKeyboardTracking(false);  // a typed value counts once it is complete
  const QString conicHint =
      "Target conic of a raw DFTFringe map (one with DIAM and ROC and without \"Do not use "
      "null\"): the spherical term of a perfect mirror of this conic at its centre of curvature "
      "(the null) is removed. -1 paraboloid, 0 sphere";
  seImgConic->setToolTip(conicHint);
  lbImgConic->setToolTip(conicHint);
  lbImgFile = new TTaviElidedLabel(pnImgTop, Qt::ElideMiddle);
  lbImgFile->setObjectName("lbImgFile");
  SetGreyText(lbImgFile);
  // With no layout to size them, the controls take their preferred size here; LayoutTopPanel later
  // adds up these widths.
  for (QWidget* w : pnImgTop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    w->resize(w->sizeHint());
  // A combo box as wide as its longest item and the drop-down button at any
  // font (the style's own size hint runs short at larger fonts).
  for (QComboBox* combo : {cbImgChannel, cbImgStretch}) {
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
      widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // The wider of the two wins: a longest item of 120 pixels plus 30 for the button makes 150,
    // unless the size hint already gave more.
    combo->resize(std::max(combo->width(), widest + ScaleValue(this, 30)), combo->height());
  }
}

// Once the page's logic exists: the views' events go to its zoomers.
void TViewerFrame::ConnectControls() {
  // The panels are watched for their resizes, the pictures for wheel and mouse; eventFilter tells
  // them apart by the watched object.
  for (QWidget* w : std::initializer_list<QWidget*>{pnImgTop, pnImgView, ImagePreview_, ImageMap_})
    w->installEventFilter(this);
  ImagePreview_->OnResized = [this] { ScheduleRedraw(); };
  // One handler serves the four display controls. It passes no value, since the page can read all
  // four through Options().
  auto change = [this] { page_->ImgOptionChange(); };
  connect(cbImgChannel, &QComboBox::currentIndexChanged, this, change);
  connect(cbImgStretch, &QComboBox::currentIndexChanged, this, change);
  connect(cbImgHotPixels, &QCheckBox::toggled, this, change);
  connect(cbImgLinked, &QCheckBox::toggled, this, change);
  connect(seImgConic, &QDoubleSpinBox::valueChanged, this, [this] { page_->MapConicChange(); });
  // Binding makes each button the gate of its command: SetUndoEnabled and SetMapShown thereby also
  // decide what RunCommand accepts.
  BindCommand(cmImgUndo, btImgUndo);
  BindCommand(cmImgOpen, btImgOpen);
  BindCommand(cmImgSaveMap, btImgSaveMap);
}

void TViewerFrame::PageCommand(TTaviCommandId command) { page_->RunCommand(command); }

// Hidden controls keep their values, and Options still reports them. The layout must run again
// here, because hiding a child does not resize the panel and so sends no event that would do it.
void TViewerFrame::ApplyAdvanced(bool advanced) {
  lbImgChannel->setVisible(advanced);
  cbImgChannel->setVisible(advanced);
  cbImgHotPixels->setVisible(advanced);
  LayoutTopPanel();
}

void TViewerFrame::StoreOptions(TTaviSettings& settings) { page_->StoreOptions(settings); }

void TViewerFrame::OpenViewerFile(const std::string& fileName) { page_->OpenViewerFile(fileName); }

std::string TViewerFrame::CurrentFile() const { return page_->CurrentFile(); }

// Adds up the shown controls, gives the file label what is left of the row, lets FlowLayout place
// everything and then fits the panel's height to the result.
void TViewerFrame::LayoutTopPanel() {
  const int margin = ScaleValue(this, 8), gap = ScaleValue(this, 6);
  int used = 2 * margin;
  // isHidden asks about the control itself. isVisible would be false for every control as long as
  // the window is not shown, and the sum would come out too small.
  for (QWidget* w : pnImgTop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != lbImgFile && !w->isHidden()) used += w->width() + gap;
  const int rest = pnImgTop->width() - used;
  const int minimum = ScaleValue(this, kFileLabelMinWidth);
  // At scale 1 in a panel 1000 wide, 700 used leaves the label 300. With 900 used the rest of 100
  // is below 160, so the label gets 984, the full width between the margins, and needs a row of
  // its own.
  lbImgFile->resize(rest >= minimum ? rest : std::max(minimum, pnImgTop->width() - 2 * margin),
                    lbImgFile->sizeHint().height());
  const int height = FlowLayout(pnImgTop, margin, gap, false);
  // A new height sends the panel another resize and so runs this method again; that ends once the
  // height stays the same.
  if (height > 0) pnImgTop->setFixedHeight(std::max(ScaleValue(this, 48), height));
}

void TViewerFrame::LayoutViews() {
  // The rectangle starts at 0,0 because a child's geometry counts from its parent's corner, not
  // from the page's.
  const QRect area(QPoint(0, 0), pnImgView->size());
  ImagePreview_->setGeometry(area);
  ImageMap_->setGeometry(area);
}

// The flag folds any number of resizes within one turn of the event loop into a single redraw.
void TViewerFrame::ScheduleRedraw() {
  if (redrawPending_) return;
  redrawPending_ = true;
  // With this as the timer's context, the call is dropped if the frame is deleted first.
  QTimer::singleShot(0, this, [this] {
    // Cleared before the redraw, so a resize during it can schedule another one.
    redrawPending_ = false;
    page_->RedrawViewer();
  });
}

// Null for the two panels, so their mouse events are not treated as zooming. The zoomers belong to
// the page and must not be deleted by the caller.
TImageZoomer* TViewerFrame::ZoomerOf(QObject* view) const {
  if (view == ImagePreview_) return &page_->ImageZoomer();
  if (view == ImageMap_) return &page_->MapZoomer();
  return nullptr;
}

// Only the wheel is consumed. Presses, moves, releases and double clicks return false and still
// reach the widget after the zoomer has seen them.
bool TViewerFrame::RouteZoomEvent(TImageZoomer& zoomer, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      // Qt counts 120 per wheel notch: 240 becomes 2 steps, and a touchpad's 60 becomes half a
      // step.
      zoomer.WheelZoom(e->position().x(), e->position().y(), e->angleDelta().y() / 120.0);
      e->accept();
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Every button other than left and middle counts as Right, the side buttons included.
      const TTaviMouseButton button = e->button() == Qt::LeftButton     ? TTaviMouseButton::Left
                                      : e->button() == Qt::MiddleButton ? TTaviMouseButton::Middle
                                                                        : TTaviMouseButton::Right;
      zoomer.MouseDown(button, e->position().x(), e->position().y());
      return false;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      zoomer.MouseMove(e->position().x(), e->position().y());
      return false;
    }
    case QEvent::MouseButtonRelease: zoomer.MouseUp(); return false;
    case QEvent::MouseButtonDblClick: zoomer.DoubleClick(); return false;
    default: return false;
  }
}

bool TViewerFrame::eventFilter(QObject* watched, QEvent* event) {
  // Layout comes first and does not end the event: a resize still goes on to the base class and to
  // the widget itself.
  if (event->type() == QEvent::Resize) {
    if (watched == pnImgTop) LayoutTopPanel();
    if (watched == pnImgView) LayoutViews();
  }
  if (TImageZoomer* zoomer = ZoomerOf(watched))
    if (RouteZoomEvent(*zoomer, event)) return true;
  return TTaviPageFrame::eventFilter(watched, event);
}

TTaviViewerOptions TViewerFrame::Options() {
  TTaviViewerOptions o;
  o.Channel = cbImgChannel->currentIndex();
  o.Stretch = cbImgStretch->currentIndex();
  o.HotPixels = cbImgHotPixels->isChecked();
  o.Linked = cbImgLinked->isChecked();
  return o;
}

void TViewerFrame::SetOptions(const TTaviViewerOptions& o) {
  // Without the blockers each changed control would call ImgOptionChange, as if the user had made
  // the change, and with only part of the options set.
  const QSignalBlocker b1(cbImgChannel), b2(cbImgStretch), b3(cbImgHotPixels), b4(cbImgLinked);
  // A number outside the list would leave the box with no selection and make Options return -1.
  // With six items, 9 becomes 5 and -1 becomes 0.
  cbImgChannel->setCurrentIndex(std::clamp(o.Channel, 0, cbImgChannel->count() - 1));
  cbImgStretch->setCurrentIndex(std::clamp(o.Stretch, 0, cbImgStretch->count() - 1));
  cbImgHotPixels->setChecked(o.HotPixels);
  cbImgLinked->setChecked(o.Linked);
}

void TViewerFrame::SetLinkedEnabled(bool enabled) { cbImgLinked->setEnabled(enabled); }
void TViewerFrame::SetUndoEnabled(bool enabled) { btImgUndo->setEnabled(enabled); }
// Map controls and camera controls are enabled in opposition. Going back to an image leaves the
// linked box as it is, so SetLinkedEnabled has to follow for a colour image.
void TViewerFrame::SetMapShown(bool shown) {
  for (QWidget* w : std::initializer_list<QWidget*>{btImgSaveMap, lbImgConic, seImgConic})
    w->setEnabled(shown);
  for (QWidget* w :
       std::initializer_list<QWidget*>{lbImgChannel, cbImgChannel, cbImgHotPixels, cbImgStretch})
    w->setEnabled(!shown);
  if (shown) cbImgLinked->setEnabled(false);  // a camera image sets it by its colour
}

void TViewerFrame::SetFileLabel(const std::string& text) {
  // The label may cut the middle of a long text to fit, so the tooltip carries it whole.
  lbImgFile->SetFullText(QtText(text));
  lbImgFile->setToolTip(QtText(text));
}

void TViewerFrame::SetFacts(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << QtText(line);
  // Replaces the whole text; an empty list clears the column.
  mmImgInfo->setPlainText(list.join('\n'));
}

double TViewerFrame::MapConic() { return seImgConic->value(); }

void TViewerFrame::ShowKind(TTaviViewKind kind) {
  // The two conditions are opposites, so exactly one picture is switched on, and any kind other
  // than WavefrontMap uses the image view.
  ImagePreview_->setVisible(kind != TTaviViewKind::WavefrontMap);
  ImageMap_->setVisible(kind == TTaviViewKind::WavefrontMap);
}

// Both boxes are created before page_, so the page can already ask for them in its constructor.
TTaviZoomView& TViewerFrame::ImagePreview() { return *ImagePreview_; }
TTaviZoomView& TViewerFrame::ImageMap() { return *ImageMap_; }
