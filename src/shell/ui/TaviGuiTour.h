#pragma once
// The guided tour: walks the main window's pages and the registered dialogs
// one step per tick, with the tour log and the layout findings, and ends the
// program (switched on by "TAVI_GUI_TOUR").

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/TaviTourSteps.h"

class QDialog;
class QTimer;
class QWidget;

// The dialogs the tour opens, in registration order; names are unique.
class TTaviTourDialogs {
 public:
  using TFactory = std::function<QDialog*(QWidget* owner)>;
  // A second registration under a present name is ignored.
  void Register(const std::string& name, TFactory factory);
  size_t Count() const { return entries_.size(); }
  const std::string& Name(size_t i) const { return entries_[i].Name; }
  QDialog* Create(size_t i, QWidget* owner) const;

 private:
  struct TEntry {
    std::string Name;
    TFactory Factory;
  };
  std::vector<TEntry> entries_;
};

// One tab sheet of a page control, as the tour names and shows it.
struct TTaviTourPage {
  std::string Name;  // enclosing page + "/" + page control + ":" + caption
  std::function<void()> Show;
};
// The visible tab sheets of the page controls below root, each followed by
// those within it; enclosing names root.
std::vector<TTaviTourPage> CollectTourPages(QWidget* root, const std::string& enclosing = "");

class TGuiTour : public QObject, private TTaviTourHost {
  Q_OBJECT
 public:
  // mainPages: the main window's pages, each shown as the window shows it.
  TGuiTour(QWidget* mainWindow, std::vector<TTaviTourPage> mainPages,
           const TTaviTourDialogs& dialogs, const std::string& logFile,
           const std::string& findingsFile, int intervalMs);
  ~TGuiTour() override;
  // Tour from the environment, or nullptr when "TAVI_GUI_TOUR" is empty.
  static std::unique_ptr<TGuiTour> FromEnv(QWidget* mainWindow,
                                           std::vector<TTaviTourPage> mainPages,
                                           const TTaviTourDialogs& dialogs);
  void Start();
  // The main window calls this when it closes so that no dialog outlives it.
  void Stop();

 private:
  std::string TimeText() override;
  std::string MainCaption() override;
  int MainWidth() override;
  int MainHeight() override;
  std::vector<std::string> MainPages() override;
  void ShowMainPage(size_t index) override;
  std::vector<std::string> AuditMain() override;
  size_t DialogCount() override;
  std::string DialogName(size_t index) override;
  bool OpenDialog(size_t index, std::vector<std::string>& pages) override;
  void ShowDialogPage(size_t index) override;
  std::vector<std::string> AuditDialog() override;
  void CloseDialog() override;
  void Finish() override;

  QWidget* main_;
  const TTaviTourDialogs& dialogs_;
  std::vector<TTaviTourPage> mainPages_, dialogPages_;
  QTimer* timer_;
  TTaviTourSteps steps_;
  QPointer<QDialog> dialog_;
};
