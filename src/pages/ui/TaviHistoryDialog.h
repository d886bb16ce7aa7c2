#pragma once
// The history of a mirror in a window of its own: its results as a table,
// oldest first, under the plots of RMS and Strehl ratio against the date.

#include <QDialog>

#include "jobs/TaviJobHistory.h"

class QLabel;
class QTreeWidget;
class TTaviPictureBox;

class TTaviHistoryDialog : public QDialog {
  Q_OBJECT
 public:
  TTaviHistoryDialog(const TTaviMirrorHistory& history, QWidget* parent);

 private:
  void FillTable();
  void DrawPlots();

  TTaviMirrorHistory history_;
  TTaviPictureBox *imgHistRms, *imgHistStrehl;
  QTreeWidget* lvHistory;
  QLabel* lbHistNotes;
};
