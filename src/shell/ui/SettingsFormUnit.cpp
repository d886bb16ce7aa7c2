/*
 * Edits a set of settings in a dialog that works on its controls alone. The constructor builds the
 * groups, fills them through SetValues and then lets the jobs line follow the folder edit. Values
 * collects the state of the controls, and ShowSettingsDialog writes it into the settings object
 * once the dialog has ended as accepted, so that a cancelled dialog leaves that object untouched.
 * OK and Cancel both pass through done, which can refuse to close.
 */
#include "shell/ui/SettingsFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "imaging/TaviCameraRaw.h"
#include "pages/ui/TaviFormFit.h"
#include "pages/ui/TaviLabels.h"

namespace {

// Hands back the pointer it was given, with its concrete type, so that a widget can be made, named
// and placed in one expression; setObjectName itself returns nothing.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// Serves as the starting point of the folder choice. The separator at the end is taken off first,
// so that the last folder name counts as the part to be dropped.
std::string DocumentsDir() {
  // The default data folder is the documents folder + "TaviAnalyser/".
  return ExtractFilePath(ExcludeTrailingSeparator(DefaultDataDir()));
}

}  // namespace

TSettingsForm::TSettingsForm(QWidget* owner, const TTaviSettings& settings, TTaviUserIo& io)
    : QDialog(owner), io_(io) {
  setObjectName("SettingsForm");
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildDataGroup(settings));
  layout->addWidget(BuildModulesGroup());
  layout->addWidget(BuildImagesGroup());
  layout->addStretch(1);
  layout->addLayout(BuildButtonRow());
  // Needs all three groups: SetValues writes through the control pointers that the Build methods
  // have set.
  SetValues(TTaviSettingsValues::From(settings));
  SetRawLine(RawLineTexts(LoadLibRaw(), LibRawStatusText()));
  // Connected after the filling, so SetValues does not run the handler here. The direct call that
  // follows sets the jobs line even when the folder text is empty and has never changed.
  connect(edDataDir, &QLineEdit::textChanged, this, [this] { edDataDirChange(); });
  edDataDirChange();
  // A fixed frame of the design size, or larger when the texts need it.
  resize(ScaleValue(this, 700), ScaleValue(this, 470));
  // Takes the larger value in each direction: 700 x 470 with a minimum hint of 720 x 400 gives 720
  // x 470.
  setFixedSize(size().expandedTo(minimumSizeHint()));
}

// Takes from the settings just the file name, which cannot be edited here; the folder itself
// arrives later with SetValues.
QWidget* TSettingsForm::BuildDataGroup(const TTaviSettings& settings) {
  auto* group = Named(new QGroupBox("Data", this), "gbData");
  auto* grid = new QGridLayout(group);
  grid->addWidget(
      Named(new QLabel("Data folder (the jobs are in its subfolder Jobs):", group), "lbDataDir"), 0,
      0, 1, 2);
  edDataDir = Named(new QLineEdit(group), "edDataDir");
  btBrowse = Named(new QPushButton("Browse...", group), "btBrowse");
  grid->addWidget(edDataDir, 1, 0);
  grid->addWidget(btBrowse, 1, 1);
  lbJobsDir = Named(new QLabel(group), "lbJobsDir");
  SetGreyText(lbJobsDir);
  grid->addWidget(lbJobsDir, 2, 0, 1, 2);
  lbConfigFile =
      Named(new QLabel(QtText("Settings file: " + settings.FileName), group), "lbConfigFile");
  lbConfigFile->setToolTip(QtText(settings.FileName));
  // Lets the user mark the path with the mouse and copy it.
  lbConfigFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  SetGreyText(lbConfigFile);
  grid->addWidget(lbConfigFile, 3, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
  return group;
}

QWidget* TSettingsForm::BuildModulesGroup() {
  auto* group = Named(new QGroupBox("Modules", this), "gbModules");
  auto* grid = new QGridLayout(group);
  seCloseTimeout = Named(new QSpinBox(group), "seCloseTimeout");
  // A spin box clamps what it is given: a stored 0 shows as 1, and OK then hands 1 back.
  seCloseTimeout->setRange(1, 600);
  grid->addWidget(Named(new QLabel("Time limit for closing a module before it is ended:", group),
                        "lbCloseTimeout"),
                  0, 0);
  grid->addWidget(seCloseTimeout, 0, 1);
  grid->addWidget(Named(new QLabel("s", group), "lbCloseTimeoutUnit"), 0, 2);
  cbCloseModules = Named(new QCheckBox("Close the running modules when Tavi Analyser ends", group),
                         "cbCloseModules");
  grid->addWidget(cbCloseModules, 1, 0, 1, 3);
  seBatchTimeout = Named(new QSpinBox(group), "seBatchTimeout");
  // Here 0 is a valid entry and means no limit; the upper end of 1440 min is 24 hours.
  seBatchTimeout->setRange(0, 1440);
  grid->addWidget(
      Named(new QLabel("Time limit of a batch evaluation (0 = none):", group), "lbBatchTimeout"), 2,
      0);
  grid->addWidget(seBatchTimeout, 2, 1);
  grid->addWidget(Named(new QLabel("min", group), "lbBatchTimeoutUnit"), 2, 2);
  grid->setColumnStretch(3, 1);
  return group;
}

QWidget* TSettingsForm::BuildImagesGroup() {
  auto* group = Named(new QGroupBox("Images", this), "gbImages");
  auto* grid = new QGridLayout(group);
  cbBayer = Named(new QComboBox(group), "cbBayer");
  // The position in the list is the value that Values and SetValues exchange as BayerIndex (auto =
  // 0, RGGB = 2). A new order would change the meaning of stored settings.
  cbBayer->addItems({"auto", "mono", "RGGB", "BGGR", "GRBG", "GBRG"});
  cbBayer->setToolTip(
      "Colour mask of single plane images (FITS, XISF, RAW): auto = BAYERPAT / CFA of the file; "
      "mono = never debayer; or a fixed mask for files without it");
  cbDebayer = Named(new QComboBox(group), "cbDebayer");
  // DebayerIndex is the position here: bilinear = 0, VNG = 1.
  cbDebayer->addItems({"bilinear", "VNG"});
  cbDebayer->setToolTip(
      "bilinear = fast, as the modules; VNG = variable number of gradients - sharper edges, fewer "
      "colour fringes");
  // Both lists as wide as the wider one needs, with room for the arrow.
  int widest = 0;
  for (QComboBox* combo : {cbBayer, cbDebayer})
    for (int i = 0; i < combo->count(); ++i)
      widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  // With a scale of 1, a widest text of 80 needs 120 and gets the minimum of 140; one of 130 gets
  // 170.
  for (QComboBox* combo : {cbBayer, cbDebayer})
    combo->setMinimumWidth(std::max(ScaleValue(this, 140), widest + ScaleValue(this, 40)));
  grid->addWidget(Named(new QLabel("Bayer mask:", group), "lbBayer"), 0, 0);
  grid->addWidget(cbBayer, 0, 1);
  grid->addWidget(Named(new QLabel("Debayer:", group), "lbDebayer"), 1, 0);
  grid->addWidget(cbDebayer, 1, 1);
  lbLibRaw = Named(new QLabel(group), "lbLibRaw");
  grid->addWidget(lbLibRaw, 2, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  return group;
}

// The buttons are children of the form from the start; the layout gets its owner when the
// constructor adds it.
QLayout* TSettingsForm::BuildButtonRow() {
  auto* row = new QHBoxLayout;
  btDefaults = Named(new QPushButton("Defaults", this), "btDefaults");
  btOK = Named(new QPushButton("OK", this), "btOK");
  btCancel = Named(new QPushButton("Cancel", this), "btCancel");
  btOK->setDefault(true);
  row->addWidget(btDefaults);
  row->addStretch(1);
  row->addWidget(btOK);
  row->addWidget(btCancel);
  connect(btDefaults, &QPushButton::clicked, this, [this] { btDefaultsClick(); });
  // accept and reject both end in the virtual done, so the folder check there needs no handler of
  // its own.
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  return row;
}

// Gives the controls' state as it stands: the folder is the typed text, neither normalized nor
// checked.
TTaviSettingsValues TSettingsForm::Values() const {
  TTaviSettingsValues v;
  v.DataDir = edDataDir->text().toStdString();
  v.CloseTimeoutSec = seCloseTimeout->value();
  v.CloseModulesOnExit = cbCloseModules->isChecked();
  v.BatchTimeoutMin = seBatchTimeout->value();
  v.BayerIndex = cbBayer->currentIndex();
  v.DebayerIndex = cbDebayer->currentIndex();
  return v;
}

// Also serves the Defaults button. Once the constructor has connected the folder edit, a changed
// folder text refreshes the jobs line as well.
void TSettingsForm::SetValues(const TTaviSettingsValues& v) {
  edDataDir->setText(QtText(v.DataDir));
  seCloseTimeout->setValue(v.CloseTimeoutSec);
  cbCloseModules->setChecked(v.CloseModulesOnExit);
  seBatchTimeout->setValue(v.BatchTimeoutMin);
  cbBayer->setCurrentIndex(v.BayerIndex);
  cbDebayer->setCurrentIndex(v.DebayerIndex);
}

void TSettingsForm::SetRawLine(const TTaviRawLine& line) {
  lbLibRaw->setText(QtText(line.Caption));
  lbLibRaw->setToolTip(QtText(line.Hint));
}

// Runs at each change of the text, so the line also shows folders that OK may still refuse.
void TSettingsForm::edDataDirChange() {
  lbJobsDir->setText(QtText(JobsLineText(edDataDir->text().toStdString())));
}

void TSettingsForm::btBrowseClick() {
  std::string initial = NormalizeDir(edDataDir->text().toStdString());
  // An empty or missing folder cannot be the start of the choice, so the documents folder takes
  // its place. When the choice is cancelled, the edit keeps its text.
  if (initial.empty() || !DirectoryExists(initial)) initial = DocumentsDir();
  std::string chosen;
  if (io_.SelectFolder("Data folder", initial, chosen))
    edDataDir->setText(QtText(NormalizeDir(chosen)));
}

// Changes the controls and nothing else: Cancel still discards the defaults, and OK is needed to
// take them over.
void TSettingsForm::btDefaultsClick() { SetValues(TTaviSettingsValues::Defaults()); }

void TSettingsForm::done(int result) {
  // Returning without the call of the base class keeps the dialog open. The check is made for OK
  // alone, so Cancel works with an unusable folder in the edit.
  if (result == QDialog::Accepted && !AcceptDataDir(edDataDir->text().toStdString(), io_)) return;
  QDialog::done(result);
}

int ExecModal(QDialog& dialog) { return dialog.exec(); }

// The dialog comes back unshown. The caller may delete it; otherwise the owner, as its Qt parent,
// does so.
TSettingsForm* CreateSettingsDialog(QWidget* owner, const TTaviSettings& settings,
                                    TTaviUserIo& io) {
  return new TSettingsForm(owner, settings, io);
}

bool ShowSettingsDialog(QWidget* owner, TTaviSettings& settings, TTaviUserIo& io,
                        const TTaviDialogExec& exec) {
  // Frees the dialog on both ways out; as a deleted child it also leaves the owner's list, so the
  // owner does not delete it again.
  std::unique_ptr<TSettingsForm> dialog(CreateSettingsDialog(owner, settings, io));
  if (exec(*dialog) != QDialog::Accepted) return false;
  dialog->Values().ApplyTo(settings);
  return true;
}
