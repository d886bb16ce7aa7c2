/*
 * Builds the module list and, below it, a control panel whose contents are placed by hand. The
 * list takes the free height; the panel's fixed height is computed by LayoutControls from its
 * width, the button rows and the wrapped note. An event filter on the panel repeats that placement
 * at each resize. No button is connected to an action here: the widgets are public members for the
 * owner of the page to use.
 */
#include "modules/ui/ModulesPageUnit.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/ui/TaviFormFit.h"

namespace {

// Widths before scaling, in the order of the header labels; the constructor's loop reads six
// entries, so labels, widths and loop limit must change together.
constexpr int kColumnWidths[] = {220, 80, 150, 100, 100, 600};

// Copies the disabled text colour instead of disabling the label, which would also stop its text
// from being selected with the mouse.
void MakeGrey(QLabel* label) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(pal);
}

}  // namespace

TModulesPage::TModulesPage(QWidget* parent) : QWidget(parent) {
  setObjectName("ModulesPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  lvModules = new QTreeWidget(this);
  lvModules->setObjectName("lvModules");
  lvModules->setRootIsDecorated(false);
  // Lets the view measure one row for all, which holds only while every row has the same height.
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
  // Only a starting height; LayoutControls replaces it at the end of the constructor.
  pnModuleCtrl->setFixedHeight(ScaleValue(this, 120));
  // The filter leads to LayoutControls, which uses the button panel, edArgs and both labels, so
  // these must exist before a resize event is delivered.
  pnModuleCtrl->installEventFilter(this);
  layout->addWidget(pnModuleCtrl);

  // Must come before the AddButton calls, which use it as parent. Qt's default tab order follows
  // creation, so focus passes through the buttons before edArgs.
  pnModButtons = new QWidget(pnModuleCtrl);
  pnModButtons->setObjectName("pnModButtons");
  btModStart =
      AddButton("btModStart", "Start", "Start the selected module (with the parameters below)");
  btModStartFiles = AddButton("btModStartFiles", "Start with files...",
                              "Start the selected module with image or set files");
  btModClose =
      AddButton("btModClose", "Close",
                "Ask the module to close (it is ended after the time limit from the settings)");
  btModKill = AddButton("btModKill", "End now",
                        "End the module at once (unsaved data in the module are lost)");
  btModLocate = AddButton("btModLocate", "Choose exe...",
                          "Choose the executable of the selected module (stored in the settings)");
  btModAuto = AddButton("btModAuto", "Automatic",
                        "Forget the chosen executable and search the module automatically");
  btModRefresh = AddButton("btModRefresh", "Search again", "Search all modules again");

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
  // Makes the height of the note depend on its width, which LayoutControls queries with
  // heightForWidth.
  lbModuleNote->setWordWrap(true);
  MakeGrey(lbModuleNote);
  LayoutControls();
}

QPushButton* TModulesPage::AddButton(const char* name, const char* caption, const char* hint) {
  auto* button = new QPushButton(caption, pnModButtons);
  button->setObjectName(name);
  button->setToolTip(hint);
  // The larger value counts in each direction: with a scaled minimum of 90, a hint of 70x25 gives
  // 90x25, while 130x25 stays.
  button->resize(button->sizeHint().expandedTo(QSize(ScaleValue(this, 90), 0)));
  return button;
}

// Works from top to bottom, each row starting at the bottom of the one above. Call it after
// changing the note's text as well, since a longer text may need more lines and only a panel
// resize triggers it here.
void TModulesPage::LayoutControls() {
  const int w = pnModuleCtrl->width();
  const int right = ScaleValue(this, 8);
  // The height of 46 serves only while the button panel has none; the rows below use the height
  // read after FlowLayout.
  pnModButtons->setGeometry(0, 0, w, pnModButtons->height() > 0 ? pnModButtons->height() : 46);
  FlowLayout(pnModButtons, ScaleValue(this, 8), ScaleValue(this, 6), true);

  const int left = ScaleValue(this, 8);
  lbArgs->resize(lbArgs->sizeHint());
  const int editLeft = left + lbArgs->width() + ScaleValue(this, 6);
  const int editTop = pnModButtons->height() + ScaleValue(this, 2);
  const int editHeight = edArgs->sizeHint().height();
  // With scaled values equal to the plain ones and a label 70 wide, the field starts at 84; a
  // panel of 600 leaves it 508, and one of 120 gives the minimum of 60 instead of 28.
  edArgs->setGeometry(editLeft, editTop, std::max(ScaleValue(this, 60), w - right - editLeft),
                      editHeight);
  // Centres the label on the field: heights of 24 and 16 move it down by 4.
  lbArgs->move(left, editTop + (editHeight - lbArgs->height()) / 2);

  const int noteTop = editTop + editHeight + ScaleValue(this, 10);
  const int noteWidth = std::max(ScaleValue(this, 60), w - right - left);
  // Keeps room for at least one text line when the note is empty.
  const int noteHeight =
      std::max(lbModuleNote->fontMetrics().height() + 2, lbModuleNote->heightForWidth(noteWidth));
  lbModuleNote->setGeometry(left, noteTop, noteWidth, noteHeight);
  const int height = noteTop + lbModuleNote->height() + ScaleValue(this, 6);
  // Setting the height causes another resize event and so another pass; at the same width that
  // pass finds the same height, and the comparison ends the cycle.
  if (pnModuleCtrl->height() != height) pnModuleCtrl->setFixedHeight(height);
}

bool TModulesPage::eventFilter(QObject* watched, QEvent* event) {
  // The panel already has its new width when this event arrives. The event is passed on, not
  // swallowed, so the panel still handles it.
  if (watched == pnModuleCtrl && event->type() == QEvent::Resize) LayoutControls();
  return QWidget::eventFilter(watched, event);
}
