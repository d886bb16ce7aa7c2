#pragma once
// The controls of the "Modules" page: the list of the six modules, the
// button row, the parameter line and the note. The main window puts its log
// below them.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TModulesPage : public QWidget {
  Q_OBJECT
 public:
  explicit TModulesPage(QWidget* parent = nullptr);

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

  // Places the rows of the control panel for its current width.
  void LayoutControls();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* AddButton(const char* name, const char* caption, const char* hint);
};
