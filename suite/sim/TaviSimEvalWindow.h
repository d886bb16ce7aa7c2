#pragma once
// The window of a simulated evaluation module used by hand: the set's main
// parameters, its images, "Save set" (written back to the set file) and
// "Analyze" (the same simulated evaluation as in batch mode).

#include <QWidget>
#include <vector>

#include "sim/TaviSimArgs.h"
#include "sim/TaviSimEval.h"
#include "sim/TaviSimSet.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TSimEvalWindow : public QWidget {
  Q_OBJECT

 public:
  TSimEvalWindow(TSimSet set, TSimEvalArgs args, TSimBehaviour behaviour);

 private:
  void btSaveSetClick();
  void btAnalyzeClick();
  void FillFields();
  std::string OutFolder() const;

  TSimSet set_;
  TSimEvalArgs args_;
  TSimBehaviour behaviour_;
  std::vector<QLineEdit*> fields_;
  QListWidget* lvImages_ = nullptr;
  QLabel* lbStatus_ = nullptr;
  QPushButton* btSaveSet_ = nullptr;
  QPushButton* btAnalyze_ = nullptr;
};
