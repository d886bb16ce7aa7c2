/*
 * Shows one mirror's results as two plots side by side, a table under them and a text of notes.
 * The constructor copies the history, builds the widgets and fills the table once. The plots are
 * drawn only from the OnResized callbacks of the picture boxes, which read the same copy, so the
 * caller's object need not outlive the constructor.
 */
#include "pages/ui/TaviHistoryDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviPictureBox.h"

namespace {

// The order must match the list of cells in FillTable, which fills the columns by position.
constexpr const char* kColumns[] = {"Evaluated",  "Test",      "Module",       "Turned [deg]",
                                    "RMS [nm]",   "PV [nm]",   "Strehl",       "Astig. [nm]",
                                    "Axis [deg]", "Sph. [nm]", "Single / avg."};
// Right-aligned columns, both ends included: from "Turned [deg]" at 3 to "Sph. [nm]" at 9.
constexpr int kFirstFigure = 3, kLastFigure = 9;

}  // namespace

TTaviHistoryDialog::TTaviHistoryDialog(const TTaviMirrorHistory& history, QWidget* parent)
    : QDialog(parent), history_(history) {
  setObjectName("dlgResHistory");
  setWindowTitle(QtText("History of mirror " + history.Mirror));
  auto* layout = new QVBoxLayout(this);
  auto* plots = new QHBoxLayout;
  imgHistRms = new TTaviPictureBox(this);
  imgHistRms->setObjectName("imgHistRms");
  imgHistStrehl = new TTaviPictureBox(this);
  imgHistStrehl->setObjectName("imgHistStrehl");
  for (TTaviPictureBox* box : {imgHistRms, imgHistStrehl}) {
    // Before its first show the dialog has no font-fit factor, so these sizes follow the screen
    // scale alone; the font fit, when installed, enlarges them on showing.
    box->setMinimumSize(ScaleValue(this, 380), ScaleValue(this, 240));
    box->OnResized = [this] { DrawPlots(); };
    plots->addWidget(box);
  }
  layout->addLayout(plots, 3);
  lvHistory = new QTreeWidget(this);
  lvHistory->setObjectName("lvHistory");
  lvHistory->setRootIsDecorated(false);
  lvHistory->setUniformRowHeights(true);
  lvHistory->setSelectionMode(QAbstractItemView::NoSelection);
  lvHistory->setMinimumHeight(ScaleValue(this, 150));
  layout->addWidget(lvHistory, 2);
  lbHistNotes = new QLabel(this);
  lbHistNotes->setObjectName("lbHistNotes");
  lbHistNotes->setWordWrap(true);
  layout->addWidget(lbHistNotes);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role in Qt, so its click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  FillTable();
  resize(ScaleValue(this, 900), ScaleValue(this, 580));
}

void TTaviHistoryDialog::FillTable() {
  QStringList captions;
  for (const char* c : kColumns) captions << c;
  lvHistory->setHeaderLabels(captions);
  for (int c = kFirstFigure; c <= kLastFigure; ++c)
    lvHistory->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  for (const TTaviHistoryRow& row : history_.Rows) {
    const TTaviResultFigureTexts& t = row.Texts;
    auto* item = new QTreeWidgetItem(
        lvHistory, {QtText(row.Date), QtText(row.Test), QtText(row.Module), QtText(row.Turned),
                    QtText(t.RmsNm), QtText(t.PvNm), QtText(t.Strehl), QtText(t.AstigNm),
                    QtText(t.AstigDeg), QtText(t.SphericalNm), QtText(HistoryKindText(row))});
    for (int c = kFirstFigure; c <= kLastFigure; ++c)
      item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    // The folder has no column of its own; it appears as the tooltip of the test name.
    item->setToolTip(1, QtText(ExcludeTrailingSeparator(row.Folder)));
  }
  // Done after the rows are in, because the widths follow the cells as well as the captions.
  for (int c = 0; c < lvHistory->columnCount(); ++c) lvHistory->resizeColumnToContents(c);
  std::string notes = Format(
      "%d result(s) of mirror %s; figures of the map without piston, tilt and defocus, as the "
      "protocol of each result gives them.",
      static_cast<int>(history_.Rows.size()), history_.Mirror);
  // Each note goes on a line of its own below the summary.
  for (const std::string& note : history_.Notes) notes += "\nNot loaded: " + note;
  lbHistNotes->setText(QtText(notes));
}

void TTaviHistoryDialog::DrawPlots() {
  DrawHistoryRms(*imgHistRms, history_.Rows);
  DrawHistoryStrehl(*imgHistStrehl, history_.Rows);
}
