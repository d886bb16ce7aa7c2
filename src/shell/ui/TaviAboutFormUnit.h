#pragma once
// The About dialog of the suite's programs: icon, title, version,
// description and build line.

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

class TTaviAboutForm : public QDialog {
  Q_OBJECT
 public:
  TTaviAboutForm(QWidget* owner, const std::string& title, const std::string& description,
                 const std::string& role, const std::string& version);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* ImageIcon = nullptr;
  QLabel* lbTitle = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbDescription = nullptr;
  QLabel* lbBuild = nullptr;
  QPushButton* btClose = nullptr;
  void PlaceControls();
  bool grown_ = false;
};

TTaviAboutForm* CreateAboutForm(QWidget* owner, const std::string& title,
                                const std::string& description, const std::string& role,
                                const std::string& version);
void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& role, const std::string& version);
