/*
 * Shows the modules in a list whose row numbers are the module ids, with a panel below for
 * commands, parameters and a note. Commands arrive in PageCommand and go on to page_, which reads
 * and writes the widgets through the view methods; a change of the selection makes it update the
 * controls. The panel's contents have no Qt layout: LayoutControls places them and sets the
 * panel's height, and it runs again when the panel is resized or the note text changes.
 */
#include "pages/ui/ModulesFrameUnit.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviLabels.h"

namespace {

// One width per header caption, in the same order and before scaling; a new column means changing
// the captions, these widths and the constructor's loop together.
constexpr int kColumnWidths[] = {220, 80, 150, 100, 100, 600};

}  // namespace

TModulesFrame::TModulesFrame(const TTaviPageContext& context, QWidget* parent)
    : TTaviPageFrame(context, parent) {
  setObjectName("ModulesFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  lvModules = new QTreeWidget(this);
  lvModules->setObjectName("lvModules");
  lvModules->setRootIsDecorated(false);
  lvModules->setUniformRowHeights(true);
  lvModules->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvModules->setSelectionMode(QAbstractItemView::SingleSelection);
  lvModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvModules->setAllColumnsShowFocus(true);
  lvModules->setHeaderLabels({"Module", "Role", "State", "Version", "Found", "Path"});
  for (int i = 0; i < 6; ++i)
    lvModules->header()->resizeSection(i, ScaleValue(this, kColumnWidths[i]));
  lvModules->header()->setStretchLastSection(true);
  layout->addWidget(lvModules, 1);

  pnModuleCtrl = new QWidget(this);
  pnModuleCtrl->setObjectName("pnModuleCtrl");
  pnModuleCtrl->setFixedHeight(ScaleValue(this, 120));
  pnModuleCtrl->installEventFilter(this);
  layout->addWidget(pnModuleCtrl);

  pnModButtons = new QWidget(pnModuleCtrl);
  pnModButtons->setObjectName("pnModButtons");
  btModStart = AddButton(cmModStart, "btModStart", "Start",
                         "Start the selected module (with the parameters below)");
  btModStartFiles = AddButton(cmModStartFiles, "btModStartFiles", "Start with files...",
                              "Start the selected module with image or set files");
  btModClose =
      AddButton(cmModClose, "btModClose", "Close",
                "Ask the module to close (it is ended after the time limit from the settings)");
  btModKill = AddButton(cmModKill, "btModKill", "End now",
                        "End the module at once (unsaved data in the module are lost)");
  btModLocate = AddButton(cmModLocate, "btModLocate", "Choose exe...",
                          "Choose the executable of the selected module (stored in the settings)");
  btModAuto = AddButton(cmModAuto, "btModAuto", "Automatic",
                        "Forget the chosen executable and search the module automatically");
  btModRefresh =
      AddButton(cmModRefresh, "btModRefresh", "Search again", "Search all modules again");

  lbArgs = new QLabel("Parameters:", pnModuleCtrl);
  lbArgs->setObjectName("lbArgs");
  lbArgs->adjustSize();
  edArgs = new QLineEdit(pnModuleCtrl);
  edArgs->setObjectName("edArgs");
  edArgs->setToolTip(
      "Command line parameters for Start, e.g. a set file or --job=\"set\" --out=\"folder\" "
      "--batch (quotes keep spaces)");
  lbModuleNote = new QLabel(pnModuleCtrl);
  lbModuleNote->setObjectName("lbModuleNote");
  lbModuleNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbModuleNote->setWordWrap(true);
  SetGreyText(lbModuleNote);
  LayoutControls();

  // The view is a private base, so the conversion has to happen here, inside the class;
  // make_unique could not convert *this itself.
  TTaviModulesPageView& view = *this;
  page_ = std::make_unique<TTaviModulesPage>(view, *context.Runner, *context.Settings, *context.Io,
                                             context.Log, context.SaveSettings,
                                             context.RefillStatusBar);
  // A double click acts as Start.
  connect(lvModules, &QTreeWidget::itemDoubleClicked, this, [this] { RunCommand(cmModStart); });
  connect(lvModules, &QTreeWidget::itemSelectionChanged, this,
          [this] { page_->UpdateModuleControls(); });
  // Runs last, when page_ is set and the signals are connected, so a selection change made during
  // it finds a page to call.
  page_->InitPage();
}

TModulesFrame::~TModulesFrame() = default;

QPushButton* TModulesFrame::AddButton(TTaviCommandId command, const char* name, const char* caption,
                                      const char* hint) {
  auto* button = new QPushButton(caption, pnModButtons);
  button->setObjectName(name);
  button->setToolTip(hint);
  // The width is at least 90 before scaling and the height is the hint's: unscaled, a hint of 70 x
  // 25 becomes 90 x 25.
  button->resize(button->sizeHint().expandedTo(QSize(ScaleValue(this, 90), 0)));
  BindCommand(command, button);
  return button;
}

void TModulesFrame::PageCommand(TTaviCommandId command) { page_->RunCommand(command); }

void TModulesFrame::Tick() { page_->Tick(); }

// Following what ends is all the tick does here.
void TModulesFrame::ClosingTick() { page_->Tick(); }

void TModulesFrame::StoreOptions(TTaviSettings& settings) { page_->StoreOptions(settings); }

// Rows are added until the one for id exists, so the ids may come in any order: id 3 on an empty
// list creates rows 0 to 3, and the first three stay blank until their own call. Column 5, the
// path, also gets a tooltip, as a path can be longer than its column.
void TModulesFrame::SetModuleRow(TTaviModuleId id, const std::vector<std::string>& texts) {
  while (lvModules->topLevelItemCount() <= static_cast<int>(id)) new QTreeWidgetItem(lvModules);
  QTreeWidgetItem* row = lvModules->topLevelItem(static_cast<int>(id));
  for (int c = 0; c < static_cast<int>(texts.size()); ++c) {
    row->setText(c, QString::fromStdString(texts[c]));
    if (c == 5) row->setToolTip(c, QString::fromStdString(texts[c]));
  }
}

std::string TModulesFrame::ParameterLine() { return edArgs->text().toStdString(); }

// Row number and id are the same value, which holds only while the list is neither sorted nor
// reordered. Without a selection, or for a row past kModuleCount, the result is false and id keeps
// its old value.
bool TModulesFrame::SelectedModule(TTaviModuleId& id) {
  QList<QTreeWidgetItem*> selected = lvModules->selectedItems();
  if (selected.isEmpty()) return false;
  int row = lvModules->indexOfTopLevelItem(selected.first());
  if (row < 0 || row >= kModuleCount) return false;
  id = static_cast<TTaviModuleId>(row);
  return true;
}

// An id without a row is ignored. Signals are not blocked here, so a changed selection reaches
// page_->UpdateModuleControls.
void TModulesFrame::SelectModule(TTaviModuleId id) {
  if (QTreeWidgetItem* row = lvModules->topLevelItem(static_cast<int>(id))) {
    lvModules->setCurrentItem(row);
    row->setSelected(true);
  }
}

void TModulesFrame::SetControls(const TTaviModuleControls& c) {
  btModStart->setEnabled(c.Start);
  btModStartFiles->setEnabled(c.StartFiles);
  btModClose->setEnabled(c.Close);
  btModKill->setEnabled(c.Kill);
  btModLocate->setEnabled(c.Locate);
  btModAuto->setEnabled(c.Automatic);
  btModRefresh->setEnabled(c.SearchAgain);
  QString note = QString::fromStdString(c.Note);
  // An unchanged note is left alone, which spares the layout; a new one can wrap to another number
  // of lines and so needs a new panel height.
  if (lbModuleNote->text() != note) {
    lbModuleNote->setText(note);
    LayoutControls();
  }
}

// Works downwards for the current width. FlowLayout goes before the rest, because the height
// pnModButtons has after it decides where the parameter line starts. With unscaled values, a
// button area 46 high, an edit 24 high and a note 20 high, the edit starts at 48, the note at 82,
// and the panel gets 82 + 20 + 6 = 108.
void TModulesFrame::LayoutControls() {
  const int w = pnModuleCtrl->width();
  const int right = ScaleValue(this, 8);
  pnModButtons->setGeometry(0, 0, w, pnModButtons->height() > 0 ? pnModButtons->height() : 46);
  FlowLayout(pnModButtons, ScaleValue(this, 8), ScaleValue(this, 6), true);

  const int left = ScaleValue(this, 8);
  lbArgs->resize(lbArgs->sizeHint());
  const int editLeft = left + lbArgs->width() + ScaleValue(this, 6);
  const int editTop = pnModButtons->height() + ScaleValue(this, 2);
  const int editHeight = edArgs->sizeHint().height();
  edArgs->setGeometry(editLeft, editTop, std::max(ScaleValue(this, 60), w - right - editLeft),
                      editHeight);
  lbArgs->move(left, editTop + (editHeight - lbArgs->height()) / 2);

  const int noteTop = editTop + editHeight + ScaleValue(this, 10);
  const int noteWidth = std::max(ScaleValue(this, 60), w - right - left);
  // The minimum of one text line plus 2 keeps room for the note even when it is empty.
  const int noteHeight =
      std::max(lbModuleNote->fontMetrics().height() + 2, lbModuleNote->heightForWidth(noteWidth));
  lbModuleNote->setGeometry(left, noteTop, noteWidth, noteHeight);
  const int height = noteTop + lbModuleNote->height() + ScaleValue(this, 6);
  // A new fixed height causes a resize event that comes back here through eventFilter; the second
  // pass finds the height already right and stops.
  if (pnModuleCtrl->height() != height) pnModuleCtrl->setFixedHeight(height);
}

bool TModulesFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnModuleCtrl && event->type() == QEvent::Resize) LayoutControls();
  return TTaviPageFrame::eventFilter(watched, event);
}

int TModulesFrame::ModuleRowCount() const { return lvModules->topLevelItemCount(); }
