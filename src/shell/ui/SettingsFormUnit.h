#pragma once
// The settings dialog: data folder, module time limits, colour-mask
// handling of camera images, and the state of camera RAW support.

#include <QDialog>
#include <functional>

#include "shell/TaviSettingsRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TTaviSettings;
class TTaviUserIo;

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  TSettingsForm(QWidget* owner, const TTaviSettings& settings, TTaviUserIo& io);

  TTaviSettingsValues Values() const;
  void SetValues(const TTaviSettingsValues& values);
  void SetRawLine(const TTaviRawLine& line);

  // OK closes only when the data folder is accepted.
  void done(int result) override;

 private:
  QLineEdit* edDataDir = nullptr;
  QPushButton* btBrowse = nullptr;
  QLabel* lbJobsDir = nullptr;
  QLabel* lbConfigFile = nullptr;
  QSpinBox* seCloseTimeout = nullptr;
  QCheckBox* cbCloseModules = nullptr;
  QSpinBox* seBatchTimeout = nullptr;
  QComboBox* cbBayer = nullptr;
  QComboBox* cbDebayer = nullptr;
  QLabel* lbLibRaw = nullptr;
  QPushButton* btDefaults = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btCancel = nullptr;
  QWidget* BuildDataGroup(const TTaviSettings& settings);
  QWidget* BuildModulesGroup();
  QWidget* BuildImagesGroup();
  QLayout* BuildButtonRow();
  void edDataDirChange();
  void btBrowseClick();
  void btDefaultsClick();

  TTaviUserIo& io_;
};

// Runs a dialog modally and returns its result; tests replace it.
using TTaviDialogExec = std::function<int(QDialog&)>;
int ExecModal(QDialog& dialog);

TSettingsForm* CreateSettingsDialog(QWidget* owner, const TTaviSettings& settings, TTaviUserIo& io);
// True when confirmed with OK; the values are then copied into settings.
bool ShowSettingsDialog(QWidget* owner, TTaviSettings& settings, TTaviUserIo& io,
                        const TTaviDialogExec& exec = ExecModal);
