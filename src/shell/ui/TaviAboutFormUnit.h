/*
 * Declares a dialog that arranges its own controls and is run either by the caller, through
 * CreateAboutForm, or at once by ShowAbout.
 */
#pragma once
// The About dialog of the suite's programs: icon, title, version,
// description, the licence with the libraries used, and the build line.

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TTaviAboutForm : public QDialog {
  Q_OBJECT
 public:
  TTaviAboutForm(QWidget* owner, const std::string& title, const std::string& description,
                 const std::string& role, const std::string& version);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The controls are children of the form and are deleted with it.
  QLabel* ImageIcon = nullptr;
  QLabel* lbTitle = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbDescription = nullptr;
  QLabel* lbLicence = nullptr;
  QPlainTextEdit* mmLibraries = nullptr;
  QLabel* lbBuild = nullptr;
  QPushButton* btClose = nullptr;
  // Needs all controls with their final fonts.
  void PlaceControls();
  int LibrariesHeight() const;
  // Set at the first show, when the description label has been grown.
  bool grown_ = false;
};

// Returned unshown; the caller runs and frees it.
TTaviAboutForm* CreateAboutForm(QWidget* owner, const std::string& title,
                                const std::string& description, const std::string& role,
                                const std::string& version);
void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& role, const std::string& version);
