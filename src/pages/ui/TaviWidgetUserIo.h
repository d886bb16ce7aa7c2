#pragma once
// The user interface's side of TTaviUserIo: Qt message boxes and file
// dialogs owned by a window, the busy cursor, and the desktop's handlers.

#include <QString>
#include <functional>

#include "config/TaviUserIo.h"

class QWidget;

// The Qt name filters of a "Name|patterns|..." filter.
QStringList QtNameFilters(const std::string& filter);

class TTaviWidgetUserIo : public TTaviUserIo {
 public:
  explicit TTaviWidgetUserIo(QWidget* owner, std::function<void(const std::string&)> status = {});

  void Message(TTaviMessageKind kind, const std::string& title, const std::string& text) override;
  TTaviAnswer Ask(TTaviMessageKind kind, const std::string& title, const std::string& text,
                  TTaviQuestion buttons) override;
  bool OpenFiles(const TTaviFileDialog& dialog, std::vector<std::string>& files) override;
  bool SaveFile(const TTaviFileDialog& dialog, std::string& file) override;
  bool SelectFolder(const std::string& title, const std::string& initialDir,
                    std::string& folder) override;
  bool Choose(const std::string& title, const std::string& prompt,
              const std::vector<std::string>& items, int& index) override;
  int AskButtons(TTaviMessageKind kind, const std::string& title, const std::string& text,
                 const std::vector<std::string>& buttons) override;
  void Status(const std::string& text) override;
  void Busy(bool on) override;
  void ProcessEvents() override;
  bool OpenDocument(const std::string& pathOrUrl) override;

 private:
  QWidget* owner_;
  std::function<void(const std::string&)> status_;
};
