/*
 * Enlarges windows for larger system fonts and then repairs and checks their layout. An event
 * filter on the application catches the first show of a window; FitShownWindow then scales the
 * form, pushes overlapping controls apart and resends the resize events. The factor is kept in a
 * marker object owned by the window, where ScaleValue finds it, so layout code run later uses the
 * same factor. Throughout, children of a parent with a layout are left to that layout, and the
 * others are moved directly. The audit only reports what is cut, overlapping or outside; it
 * changes nothing.
 */
#include "pages/ui/TaviFormFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "pages/TaviLayout.h"

namespace {

constexpr int kMaxSize = QWIDGETSIZE_MAX;

TTaviRect RectOf(const QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }

// Widgets whose children are their own business (item views, editors).
bool IsContainer(const QWidget* w) {
  // The recursive passes stop at these classes, so the inner parts of a list, combo box or editor
  // are neither scaled nor moved one by one. A new composite control with internal children
  // belongs in this list.
  return !(qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QMenuBar*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QProgressBar*>(w));
}

// A child that the program places itself (its parent has no layout).
bool IsFree(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  return parent && !parent->layout();
}

std::vector<QWidget*> ChildWidgets(const QWidget* parent) {
  std::vector<QWidget*> children;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Dialogs and other windows can be children too, but they have a geometry and a fit of their
    // own.
    if (w && !w->isWindow()) children.push_back(w);
  }
  return children;
}

bool IsFixedHeight(const QWidget* w) { return w->minimumHeight() == w->maximumHeight(); }

void SetHeight(QWidget* w, int h) {
  // A plain resize would not last here: a fixed height clamps it, and a parent's layout would set
  // the old height again. In both cases the height is fixed afterwards.
  if (IsFixedHeight(w) || (w->parentWidget() && w->parentWidget()->layout()))
    w->setFixedHeight(h);
  else
    w->resize(w->width(), h);
}

QRect WorkArea(const QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// A minimum of 0 and a maximum of QWIDGETSIZE_MAX mean "no limit" to Qt and must stay as they are,
// or an unlimited widget would become a limited one.
int ScaledConstraint(int v, double f) { return v > 0 && v < kMaxSize ? ScaleBy(f, v) : v; }

void ScaleConstraints(QWidget* w, double f) {
  int minW = w->minimumWidth(), minH = w->minimumHeight();
  int maxW = w->maximumWidth(), maxH = w->maximumHeight();
  // The maximum goes up before the minimum, so a control fixed at 24 pixels and scaled by 1.25
  // becomes 30 without having a minimum above its maximum in between.
  w->setMaximumSize(ScaledConstraint(maxW, f), ScaledConstraint(maxH, f));
  w->setMinimumSize(ScaledConstraint(minW, f), ScaledConstraint(minH, f));
}

void ScaleColumns(QWidget* w, double f) {
  auto* tree = qobject_cast<QTreeView*>(w);
  if (!tree) return;
  QHeaderView* header = tree->header();
  for (int i = 0; i < header->count(); ++i) {
    QHeaderView::ResizeMode mode = header->sectionResizeMode(i);
    // Stretched and content-sized columns get their width from the header itself, so only the
    // widths set by hand or by the program are scaled.
    if (mode == QHeaderView::Interactive || mode == QHeaderView::Fixed)
      header->resizeSection(i, ScaleBy(f, header->sectionSize(i)));
  }
}

struct TRecorded {
  // Becomes null if the widget is deleted while the form is being resized.
  QPointer<QWidget> Widget;
  QRect Bounds;
};

// Lists parents before their children, with bounds relative to the parent, so each control can be
// scaled on its own without adding up the offsets of its ancestors.
void RecordControls(QWidget* parent, std::vector<TRecorded>& out) {
  for (QWidget* child : ChildWidgets(parent)) {
    out.push_back({child, child->geometry()});
    if (IsContainer(child)) RecordControls(child, out);
  }
}

void PlaceScaledWindow(QWidget* window, const QPoint& oldCentre) {
  // A dialog that Qt has not placed yet is centred on its owner by Qt itself
  // once it is shown, with its new size.
  if (qobject_cast<QDialog*>(window) && !window->testAttribute(Qt::WA_Moved)) return;
  QRect wa = WorkArea(window);
  QRect frame = window->frameGeometry();
  bool centred = qobject_cast<QDialog*>(window) || window->property("taviCentred").toBool();
  QPoint topLeft = frame.topLeft();
  // Growing about the old centre keeps a centred window centred; other windows keep their top left
  // corner.
  if (centred) topLeft = oldCentre - QPoint(frame.width() / 2, frame.height() / 2);
  // Kept inside the work area, never above or left of its origin.
  topLeft.setX(std::max(wa.left(), std::min(topLeft.x(), wa.right() + 1 - frame.width())));
  // QRect::bottom() is top + height - 1, hence the + 1. The maximum is applied last, so a frame
  // too high for the area starts at its top: with an area from 0 to 1040 and a frame of 1100, -60
  // becomes 0.
  topLeft.setY(std::max(wa.top(), std::min(topLeft.y(), wa.bottom() + 1 - frame.height())));
  window->move(topLeft);
}

void CheckText(QWidget* c, const std::string& window, std::vector<std::string>& findings) {
  const std::string path = ControlPath(c);
  QFontMetrics fm(c->font());
  if (auto* label = qobject_cast<QLabel*>(c)) {
    QString text = label->text();
    // Rich text is skipped because font metrics would measure its tags as if they were shown.
    if (text.isEmpty() || Qt::mightBeRichText(text)) return;
    QRect box = label->contentsRect();
    if (label->wordWrap()) {
      // A wrapped label is checked for height at its present width, a one-line label for width;
      // both may be up to 2 pixels short before a finding is made.
      int needed = MeasureText(label, text, box.width()).height();
      if (needed > box.height() + 2)
        findings.push_back(
            TextCutFinding(window, path, "wrapped", needed, box.height(), text.toStdString()));
    } else {
      int needed = MeasureText(label, text, 0).width();
      if (needed > box.width() + 2)
        findings.push_back(
            TextCutFinding(window, path, "line", needed, box.width(), text.toStdString()));
    }
    return;
  }
  if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
    auto* b = static_cast<QAbstractButton*>(c);
    std::string caption = CleanCaption(b->text().toStdString());
    int needed = fm.horizontalAdvance(QString::fromStdString(caption)) + ScaleValue(c, 20);
    if (!caption.empty() && needed > c->width() + 2)
      findings.push_back(TextCutFinding(window, path, "caption", needed, c->width(), caption));
    return;
  }
  if (qobject_cast<QPushButton*>(c) || qobject_cast<QToolButton*>(c)) {
    auto* b = static_cast<QAbstractButton*>(c);
    std::string caption = CleanCaption(b->text().toStdString());
    int needed = fm.horizontalAdvance(QString::fromStdString(caption)) + 6;
    if (!caption.empty() && needed > c->width())
      findings.push_back(TextCutFinding(window, path, "caption", needed, c->width(), caption));
    return;
  }
  if (auto* combo = qobject_cast<QComboBox*>(c)) {
    // Every entry counts, not just the chosen one, so a combo box is reported even if its long
    // entry is not selected at the moment.
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
      widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
    int needed = widest + ScaleValue(c, 26);
    if (combo->count() > 0 && needed > c->width() + 2)
      findings.push_back(ComboFinding(window, path, needed, c->width()));
    return;
  }
  if (auto* group = qobject_cast<QGroupBox*>(c)) {
    QString title = QString::fromStdString(CleanCaption(group->title().toStdString()));
    int needed = QFontMetrics(group->font()).horizontalAdvance(title) + 16;
    if (!title.isEmpty() && needed > c->width())
      findings.push_back(GroupCaptionFinding(window, path, needed, c->width()));
  }
}

// True for the viewport of a scroll area, whose children may reach beyond its edges because they
// can be scrolled into view.
bool ScrollsContent(const QWidget* container) {
  const QWidget* parent = container->parentWidget();
  auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent) : nullptr;
  return area && area->viewport() == container;
}

bool IsFitExempt(const QWidget* w) {
  static const char* const platformClasses[] = {
      "QMessageBox",      "QFileDialog",         "QColorDialog",        "QFontDialog",
      "QInputDialog",     "QProgressDialog",     "QErrorMessage",       "QPrintDialog",
      "QPageSetupDialog", "QPrintPreviewDialog", "QAbstractPrintDialog"};
  Qt::WindowType type = w->windowType();
  if (type == Qt::ToolTip || type == Qt::Popup || type == Qt::SplashScreen) return true;
  for (const char* name : platformClasses)
    if (w->inherits(name)) return true;
  return false;
}

class TFontFitHandler : public QObject {
 public:
  TFontFitHandler(double factor, QObject* parent) : QObject(parent), factor_(factor) {}

 protected:
  // As a filter on the application it sees the events of all objects, so it tests for the cheap
  // conditions first. A window that is hidden and shown again is skipped through its marker; a
  // marker that exists but is not yet fitted does not stop the fit. The event itself always goes
  // on to its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && !IsFitExempt(w)) {
        TFontFitMarker* marker = FindFontFitMarker(w);
        if (!marker || !marker->Fitted) FitShownWindow(w, factor_);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  double factor_;
};

}  // namespace

TFontFitMarker::TFontFitMarker(QWidget* window) : QObject(window) {
  // FindFontFitMarker searches for exactly this name, so the two must change together. The window
  // owns the marker and deletes it.
  setObjectName("TaviFontFitDone");
  DesignWidth = window->width();
  DesignHeight = window->height();
}

TFontFitMarker* FindFontFitMarker(const QWidget* window) {
  // Only direct children are searched, or the marker of a dialog owned by the window could be
  // taken for its own.
  return window ? window->findChild<TFontFitMarker*>("TaviFontFitDone", Qt::FindDirectChildrenOnly)
                : nullptr;
}

TFontFitMarker* EnsureFontFitMarker(QWidget* window) {
  TFontFitMarker* marker = FindFontFitMarker(window);
  return marker ? marker : new TFontFitMarker(window);
}

double ScreenScale(const QWidget* widget) {
  int dpi = widget ? widget->logicalDpiX() : 0;
  return dpi > 0 ? dpi / kDesignDpi : 1.0;
}

// Any control gives the factor of its whole window. Before the fit is finished the answer is 1, so
// sizes computed in a constructor are not enlarged twice.
double FontFitOf(const QWidget* widget) {
  const TFontFitMarker* marker = widget ? FindFontFitMarker(widget->window()) : nullptr;
  return marker && marker->Fitted && marker->Factor > 0 ? marker->Factor : 1.0;
}

int ScaleValue(const QWidget* widget, int v) {
  return ScaleBy(FontFitOf(widget) * ScreenScale(widget), v);
}

int FlowLayout(QWidget* panel, int margin, int gap, bool growPanel) {
  std::vector<QWidget*> children = ChildWidgets(panel);
  std::vector<TTaviFlowItem> items;
  // Hidden children stay in the list, marked as not visible, so that items and children keep the
  // same indices for the move below.
  for (QWidget* c : children) items.push_back({c->width(), c->height(), !c->isHidden(), 0, 0});
  int needed = FlowLayoutItems(items, panel->width(), margin, gap);
  // A negative result is passed on before any child is moved or the panel resized.
  if (needed < 0) return needed;
  for (size_t i = 0; i < children.size(); ++i)
    if (items[i].Visible) children[i]->move(items[i].Left, items[i].Top);
  if (growPanel && panel->height() != needed) SetHeight(panel, needed);
  return needed;
}

QSize MeasureText(const QWidget* control, const QString& text, int width) {
  QFontMetrics fm(control->font());
  if (width <= 0)
    return fm.boundingRect(QRect(0, 0, kMaxSize, kMaxSize), Qt::AlignLeft | Qt::AlignTop, text)
        .size();
  return fm
      .boundingRect(QRect(0, 0, width, kMaxSize), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    text)
      .size();
}

int GrowLabelToText(QLabel* label) {
  if (label->text().isEmpty() || label->isHidden()) return 0;
  // Height taken by the frame and margins; it is added to the text height because the text gets
  // only the contents rectangle.
  int frame = label->height() - label->contentsRect().height();
  int needed =
      MeasureText(label, label->text(), label->contentsRect().width()).height() + 2 + frame;
  int growth = needed - label->height();
  if (growth <= 0) return 0;
  QWidget* parent = label->parentWidget();
  int labelBottom = label->y() + label->height();
  // A sibling moves only if it starts at or below the old bottom edge of the label, so controls
  // beside the label stay. With no frame, a 20 pixel label whose text needs 45 wants 47, and those
  // below move down by 27.
  if (parent && !parent->layout())
    for (QWidget* c : ChildWidgets(parent))
      if (c != label && c->y() >= labelBottom) c->move(c->x(), c->y() + growth);
  if (label->parentWidget() && label->parentWidget()->layout())
    label->setMinimumHeight(label->height() + growth);
  else
    label->resize(label->width(), label->height() + growth);
  if (parent) SetHeight(parent, parent->height() + growth);
  return growth;
}

double ScaleForm(QWidget* window, double f) {
  // The result 1.0 tells FitShownWindow that nothing was enlarged, and it stops there.
  if (f < kFontFitMinimum) return 1.0;
  QRect wa = WorkArea(window);
  QPoint oldCentre = window->frameGeometry().center();
  int borderW = window->frameGeometry().width() - window->width();
  int borderH = window->frameGeometry().height() - window->height();
  int newW = std::min(ScaleBy(f, window->width()), wa.width() - borderW);
  int newH = std::min(ScaleBy(f, window->height()), wa.height() - borderH);
  std::vector<TRecorded> controls;
  // Recorded before the first change: the resize below can run handlers that move controls, and
  // scaling those new positions would apply the factor on top of them.
  RecordControls(window, controls);
  // The limits go first, as the old maximum would hold the window at its old size.
  ScaleConstraints(window, f);
  window->resize(newW, newH);
  for (const TRecorded& rec : controls) {
    QWidget* c = rec.Widget;
    if (!c) continue;
    ScaleConstraints(c, f);
    ScaleColumns(c, f);
    // Limits and columns are scaled for all controls, but bounds only where no layout would
    // overwrite them.
    if (IsFree(c)) {
      const QRect& r = rec.Bounds;
      c->setGeometry(ScaleBy(f, r.x()), ScaleBy(f, r.y()), std::max(1, ScaleBy(f, r.width())),
                     std::max(1, ScaleBy(f, r.height())));
    }
  }
  PlaceScaledWindow(window, oldCentre);
  return f;
}

bool FitContainer(QWidget* container, int& extra) {
  bool moved = false;
  std::vector<QWidget*> children = ChildWidgets(container);
  for (QWidget* c : children)
    if (IsContainer(c)) moved = FitContainer(c, extra) || moved;
  if (container->layout()) return moved;  // the layout places its children

  std::vector<TTaviFitItem> items;
  for (size_t i = 0; i < children.size(); ++i) {
    QWidget* c = children[i];
    if (c->isHidden()) continue;
    auto* label = qobject_cast<QLabel*>(c);
    if (label && label->wordWrap() && !label->text().isEmpty()) {
      int needed = MeasureText(label, label->text(), label->width()).height() + 2;
      if (needed > label->height() + 2) {
        label->resize(label->width(), needed);
        moved = true;
      }
    }
    TTaviFitItem item;
    item.Bounds = RectOf(c);
    // Hidden children are left out of the items, so the position in children has to travel with
    // each item.
    item.Tag = static_cast<int>(i);
    items.push_back(item);
  }
  if (PushDownOverlaps(items, {}) > 0) {
    moved = true;
    for (const TTaviFitItem& item : items)
      children[item.Tag]->setGeometry(item.Bounds.Left, item.Bounds.Top, item.Bounds.Width,
                                      item.Bounds.Height);
  }
  if (moved && !container->isWindow()) {
    int needed = 0;
    for (const TTaviFitItem& item : items)
      needed = std::max(needed, children[item.Tag]->geometry().bottom() + 1);
    // With the lowest child ending at 148 in a container 130 high, the growth is 20, which leaves
    // 2 pixels below the child.
    int growth = needed - container->height() + 2;
    if (growth > 0) {
      // A free container grows at once, and its parent, handled after it, pushes the neighbours
      // down. One in a layout can only ask for more room through its minimum height; extra then
      // carries the largest such growth up to FitForm, not the sum.
      if (IsFree(container)) {
        container->resize(container->width(), container->height() + growth);
      } else {
        container->setMinimumHeight(container->height() + growth);
        extra = std::max(extra, growth);
      }
    }
  }
  return moved;
}

bool FitForm(QWidget* window) {
  int extra = 0;
  bool moved = FitContainer(window, extra);
  // A maximized window keeps its size; otherwise the growth stops at the height of the work area.
  if (moved && extra > 0 && !window->isMaximized()) {
    int h = std::min(window->height() + extra, WorkArea(window).height());
    SetHeight(window, h);
  }
  return moved;
}

void RunResizeHandlers(QWidget* window) {
  QList<QWidget*> all = window->findChildren<QWidget*>();
  all.prepend(window);
  for (QWidget* w : all) {
    if (w != window && w->isWindow()) continue;
    // Old and new size are equal, since only the handlers are wanted. sendEvent delivers before it
    // returns, so the event can live on the stack.
    QResizeEvent event(w->size(), w->size());
    QCoreApplication::sendEvent(w, &event);
  }
}

void AuditLayout(QWidget* container, std::vector<std::string>& findings, const std::string& name) {
  std::vector<QWidget*> children;
  // isVisible() needs shown ancestors as well, so a window that is not on screen yields no
  // findings.
  for (QWidget* c : ChildWidgets(container))
    if (c->isVisible() && c->width() > 0 && c->height() > 0) children.push_back(c);
  bool scrolls = ScrollsContent(container);
  for (size_t i = 0; i < children.size(); ++i) {
    QWidget* c = children[i];
    TTaviRect r = RectOf(c);
    if (!scrolls && ReachesOutside(r, container->width(), container->height()))
      findings.push_back(
          OutsideFinding(name, ControlPath(c), r, container->width(), container->height()));
    // Starting at i + 1 reports each overlapping pair once.
    for (size_t j = i + 1; j < children.size(); ++j) {
      QWidget* d = children[j];
      // Qt lets the grab area of a narrow splitter handle reach over its neighbours, so that
      // overlap is normal.
      if (qobject_cast<QSplitterHandle*>(c) || qobject_cast<QSplitterHandle*>(d)) continue;
      if (RectsOverlap(r, RectOf(d)))
        findings.push_back(OverlapFinding(name, ControlPath(c), r, ControlPath(d), RectOf(d)));
    }
    CheckText(c, name, findings);
    if (IsContainer(c)) AuditLayout(c, findings, name);
  }
}

// Joins the names from below the window down to the control, such as "pnTop.<QLabel>", where a
// control without a name is shown by its class.
std::string ControlPath(const QWidget* control) {
  std::string own = control->objectName().isEmpty()
                        ? "<" + std::string(control->metaObject()->className()) + ">"
                        : control->objectName().toStdString();
  const QWidget* parent = control->parentWidget();
  if (!parent || parent->isWindow()) return own;
  return ControlPath(parent) + "." + own;
}

void FitShownWindow(QWidget* window, double factor) {
  TFontFitMarker* marker = EnsureFontFitMarker(window);
  marker->Fitted = true;
  // Fitted is set before the scaling, but Factor only after it. Handlers that run during ScaleForm
  // therefore still use 1.0, and they have to run again below to lay out with the final factor.
  marker->Factor = ScaleForm(window, factor);
  if (marker->Factor <= 1.0) return;
  // Resize handlers run in any case: they lay out with the new factor.
  FitForm(window);
  RunResizeHandlers(window);
  QPointer<QWidget> guard(window);
  // A second pass from the event loop catches what changes only after the show event, such as
  // layouts activated later. The window as context and the guard both cover its deletion in the
  // meantime.
  QTimer::singleShot(0, window, [guard] {
    if (!guard) return;
    if (FitForm(guard)) RunResizeHandlers(guard);
  });
}

void InstallFontFitHandler() {
  double factor = FontFitFactor();
  // Needs an existing application object, which also owns the filter; called earlier, it installs
  // nothing.
  if (factor < kFontFitMinimum || !qApp) return;
  qApp->installEventFilter(new TFontFitHandler(factor, qApp));
}
