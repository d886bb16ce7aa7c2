/*
 * Lets a user edit the parameters of a set, save them and run the simulated evaluation. The input
 * fields are built from SimEditKeys and matched to it by position; FillFields copies the set's
 * values into them and btSaveSetClick copies them back. Analyze works on the set in memory, so
 * text typed into a field has no effect until the set is saved. The evaluation runs in the
 * window's own thread and keeps it alive through its progress callback.
 */
#include "sim/TaviSimEvalWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "modules/TaviModules.h"

namespace {}  // namespace

// The arguments are moved into the members, so the body must use set_ and args_, not the emptied
// parameters.
TSimEvalWindow::TSimEvalWindow(TSimSet set, TSimEvalArgs args, TSimBehaviour behaviour)
    : set_(std::move(set)), args_(std::move(args)), behaviour_(std::move(behaviour)) {
  const TTaviModuleDef& def = ModuleDef(set_.Module);
  std::string setName = set_.Path.empty() ? std::string("no set") : ExtractFileName(set_.Path);
  setWindowTitle(QtText(def.Name + " simulator - " + setName));
  setObjectName("frmSimModule");

  auto* layout = new QVBoxLayout(this);
  auto* lbTitle = new QLabel(QtText("<b>" + def.Caption + " - simulator</b>"));
  layout->addWidget(lbTitle);
  layout->addWidget(new QLabel(
      QtText("A stand-in of " + def.Name + ": its maps and figures are simulated, not measured.")));
  if (args_.Setup)
    layout->addWidget(new QLabel("Complete the test parameters, save the set and Analyze."));

  auto* form = new QFormLayout;
  for (const TSimEditKey& k : SimEditKeys(set_.Module)) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QtText(std::string("ed") + k.Key));
    form->addRow(k.Label, edit);
    // Appended in the order of SimEditKeys; FillFields and btSaveSetClick rely on the same index
    // in both lists.
    fields_.push_back(edit);
  }
  layout->addLayout(form);

  lvImages_ = new QListWidget;
  lvImages_->setObjectName("lvImages");
  for (const TSimImage& image : set_.Images) lvImages_->addItem(QtText(image.File));
  layout->addWidget(new QLabel("Images:"));
  layout->addWidget(lvImages_);

  lbStatus_ = new QLabel(QtText(set_.Path.empty() ? "Images from the command line" : set_.Path));
  lbStatus_->setObjectName("lbStatus");
  lbStatus_->setWordWrap(true);
  layout->addWidget(lbStatus_);

  auto* buttons = new QHBoxLayout;
  btSaveSet_ = new QPushButton("Save set");
  btSaveSet_->setObjectName("btSaveSet");
  // Images given without a set have no file to save to.
  btSaveSet_->setEnabled(!set_.Path.empty());
  btAnalyze_ = new QPushButton("Analyze");
  btAnalyze_->setObjectName("btAnalyze");
  auto* btClose = new QPushButton("Close");
  btClose->setObjectName("btClose");
  buttons->addWidget(btSaveSet_);
  buttons->addWidget(btAnalyze_);
  buttons->addStretch();
  buttons->addWidget(btClose);
  layout->addLayout(buttons);

  connect(btSaveSet_, &QPushButton::clicked, this, &TSimEvalWindow::btSaveSetClick);
  connect(btAnalyze_, &QPushButton::clicked, this, &TSimEvalWindow::btAnalyzeClick);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
  FillFields();
  resize(560, 460);
}

void TSimEvalWindow::FillFields() {
  const std::vector<TSimEditKey>& keys = SimEditKeys(set_.Module);
  for (size_t i = 0; i < keys.size(); ++i)
    fields_[i]->setText(QtText(set_.Ini.ReadString(keys[i].Section, keys[i].Key)));
}

void TSimEvalWindow::btSaveSetClick() {
  const std::vector<TSimEditKey>& keys = SimEditKeys(set_.Module);
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string text = Trim(fields_[i]->text().toStdString());
    // An emptied field is skipped, so the set keeps its former value for that key.
    if (text.empty()) continue;
    // NAN as the fallback tells unreadable text from a real 0. One such field ends the action
    // before anything is written to disk.
    double v = ParseFloatText(text, NAN);
    if (std::isnan(v)) {
      QMessageBox::critical(this, "Save set",
                            QtText(std::string(keys[i].Label) + ": not a number"));
      return;
    }
    set_.Ini.WriteString(keys[i].Section, keys[i].Key, FloatText(v));
  }
  // Reads the edited Ini back into the parsed set, so that the next Analyze uses the new values
  // without reopening it.
  ParseSimSet(set_.Module, set_);
  std::string error;
  if (!SaveSimSet(set_, error)) {
    QMessageBox::critical(this, "Save set", QtText(error));
    return;
  }
  lbStatus_->setText(QtText("Set saved: " + set_.Path));
}

// An explicit output folder wins. Otherwise the folder lies beside the set, or beside the first
// image when there is no set: a set in /data with a module named X gives /data/X-out. Without
// either, front() would have no element, so btAnalyzeClick checks this first.
std::string TSimEvalWindow::OutFolder() const {
  if (!args_.Out.empty()) return args_.Out;
  std::string dir =
      set_.Path.empty() ? ExtractFilePath(set_.Images.front().File) : ExtractFilePath(set_.Path);
  return dir + ModuleDef(set_.Module).Name + "-out";
}

void TSimEvalWindow::btAnalyzeClick() {
  if (set_.Path.empty() && set_.Images.empty()) {
    QMessageBox::information(this, "Analyze", "Open a set or images first.");
    return;
  }
  // The callback below processes events during the run, so a second click could start a nested
  // evaluation if the button stayed enabled.
  btAnalyze_->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TSimOutcome outcome = RunSimEvaluation(set_, OutFolder(), behaviour_, [this](int percent) {
    lbStatus_->setText(QtText(Format("Evaluating (simulated) ... %d %%", percent)));
    QApplication::processEvents();
    // The empty reason means go on, so from here only a stop file can end the wait early.
    return std::string();
  });
  // Override cursors are stacked in Qt, so each one set needs its restore or the wait cursor would
  // stay.
  QApplication::restoreOverrideCursor();
  btAnalyze_->setEnabled(true);
  lbStatus_->setText(QtText(outcome.Summary + " - outputs in " + OutFolder()));
}
