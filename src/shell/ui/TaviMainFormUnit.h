#pragma once
// The main window: owns the settings and hosts the pages and the log.

#include "shell/TaviSettings.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QPlainTextEdit;

class TTaviMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TTaviMainForm(QWidget* parent = nullptr);
  ~TTaviMainForm() override;

  // Appends "hh:nn:ss  " + line to the log.
  void Log(const std::string& line);
  TTaviSettings& Settings() { return *settings_; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  bool SaveSettings();

  std::unique_ptr<TTaviSettings> settings_;
  QPlainTextEdit* mmLog = nullptr;
};
