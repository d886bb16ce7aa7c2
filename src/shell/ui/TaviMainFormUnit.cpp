#include "shell/ui/TaviMainFormUnit.h"

#include "common/TaviTypes.h"
#include "shell/TaviPaths.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTime>

TTaviMainForm::TTaviMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TaviMainForm");
  mmLog = new QPlainTextEdit(this);
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  setCentralWidget(mmLog);
  resize(1000, 700);
  FormCreate();
}

TTaviMainForm::~TTaviMainForm() = default;

void TTaviMainForm::FormCreate() {
  MigrateOldFile(SettingsFileName(), {ConfigDir() + "TaviAnalyser.ini"});
  settings_ = std::make_unique<TTaviSettings>(SettingsFileName());
  settings_->Load();
  settings_->MigrateModuleNames();
  setWindowTitle(QString::fromStdString("Tavi Analyser " + OwnVersion()));
  Log("TaviAnalyser " + OwnVersion() + " (" + PlatformText() + "), " +
      std::to_string(kModuleCount) + " modules");
}

void TTaviMainForm::Log(const std::string& line) {
  mmLog->appendPlainText(QTime::currentTime().toString("hh:mm:ss") + "  " +
                         QString::fromStdString(line));
}

bool TTaviMainForm::SaveSettings() {
  std::string error;
  if (settings_->Save(error)) return true;
  QMessageBox::warning(this, windowTitle(),
                       QString::fromStdString("The settings cannot be saved:\n" + error));
  return false;
}

void TTaviMainForm::closeEvent(QCloseEvent* event) {
  SaveSettings();
  event->accept();
}
