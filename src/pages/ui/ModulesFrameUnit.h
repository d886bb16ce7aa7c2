#pragma once
// The controls of the "Modules" page: the list of the six modules, the
// button row, the parameter line and the note. The main window puts its log
// below them.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "pages/TaviModulesPage.h"
#include "pages/TaviModulesPageRules.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

class TModulesFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TModulesFrame(QWidget* parent = nullptr);
  // The rows of the modules list (one per catalogue module).
  int ModuleRowCount() const;

  // Hands the page the runner and what its actions report through; then
  // the list is filled and the row of the settings' last module selected.
  void Bind(TTaviRunner& runner, TTaviSettings& settings, TTaviUserIo& io,
            std::function<void(const std::string&)> log, std::function<bool()> saveSettings,
            std::function<void()> refillStatus);

  void FillModuleList();
  void UpdateModuleRow(TTaviModuleId id);
  bool SelectedModule(TTaviModuleId& id) const;
  void SelectModule(TTaviModuleId id);
  void UpdateModuleControls();

  // Places the rows of the control panel for its current width.
  void LayoutControls();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget* lvModules = nullptr;
  QWidget* pnModuleCtrl = nullptr;
  QWidget* pnModButtons = nullptr;
  QPushButton* btModStart = nullptr;
  QPushButton* btModStartFiles = nullptr;
  QPushButton* btModClose = nullptr;
  QPushButton* btModKill = nullptr;
  QPushButton* btModLocate = nullptr;
  QPushButton* btModAuto = nullptr;
  QPushButton* btModRefresh = nullptr;
  QLabel* lbArgs = nullptr;
  QLineEdit* edArgs = nullptr;
  QLabel* lbModuleNote = nullptr;
  QPushButton* AddButton(const char* name, const char* caption, const char* hint);
  void ConnectButtons();
  // Runs an action on the selected module, then refreshes its row and the buttons.
  void OnSelected(const std::function<void(TTaviModuleId)>& action);
  void lvModulesDblClick();

  TTaviRunner* runner_ = nullptr;
  TTaviSettings* settings_ = nullptr;
  std::unique_ptr<TTaviModulesPage> actions_;
};
