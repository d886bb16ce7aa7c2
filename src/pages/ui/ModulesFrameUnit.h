#pragma once
// The controls of the "Modules" page: the list of the six modules, the
// button row, the parameter line and the note. The logic is
// TTaviModulesPage; the main window puts its log below them.

#include <memory>
#include <string>
#include <vector>

#include "pages/TaviModulesPage.h"
#include "pages/ui/TaviPageFrame.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TModulesFrame : public TTaviPageFrame, private TTaviModulesPageView {
  Q_OBJECT
 public:
  explicit TModulesFrame(const TTaviPageContext& context, QWidget* parent = nullptr);
  ~TModulesFrame() override;

  void Tick() override;
  void ClosingTick() override;
  void StoreOptions(TTaviSettings& settings) override;

  // The rows of the modules list (one per catalogue module).
  int ModuleRowCount() const;
  bool SelectedModule(TTaviModuleId& id) override;
  void SelectModule(TTaviModuleId id) override;
  TTaviModulesPage& Logic() { return *page_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PageCommand(TTaviCommandId command) override;

 private:
  // TTaviModulesPageView
  void SetModuleRow(TTaviModuleId id, const std::vector<std::string>& texts) override;
  std::string ParameterLine() override;
  void SetControls(const TTaviModuleControls& controls) override;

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
  QPushButton* AddButton(TTaviCommandId command, const char* name, const char* caption,
                         const char* hint);
  // Places the rows of the control panel for its current width.
  void LayoutControls();

  std::unique_ptr<TTaviModulesPage> page_;
};
