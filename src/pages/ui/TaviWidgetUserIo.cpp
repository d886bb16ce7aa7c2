/*
 * Asks the user through modal Qt dialogs owned by one window and turns the results into plain
 * values. The open and save dialogs share Prepare for title, filters and start values, then set
 * their own mode. A cancelled file or folder dialog returns false and leaves the caller's output
 * as it was, while Choose sets its index to -1. Opening a document tries the desktop's own opener
 * first, except in a packaged app, and then Qt.
 */
#include "pages/ui/TaviWidgetUserIo.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "config/TaviPaths.h"
#include "modules/TaviDesktopOpen.h"

namespace {

// Turns each CR LF pair into one line feed, so a message written with Windows line ends shows no
// extra characters.
QString Text(const std::string& s) {
  return QString::fromStdString(s).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QMessageBox::Icon IconOf(TTaviMessageKind kind) {
  switch (kind) {
    case TTaviMessageKind::Information: return QMessageBox::Information;
    case TTaviMessageKind::Warning: return QMessageBox::Warning;
    case TTaviMessageKind::Error: return QMessageBox::Critical;
    case TTaviMessageKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Empty fields are skipped and leave Qt's defaults in place. The directory is set before the file
// name, so that a bare name belongs to that directory.
void Prepare(QFileDialog& dlg, const TTaviFileDialog& d) {
  dlg.setWindowTitle(QString::fromStdString(d.Title));
  QStringList filters = QtNameFilters(d.Filter);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // FilterIndex counts from 0. With three filters, 2 picks the last one, while -1 and 3 both
    // fall back to the first.
    dlg.selectNameFilter(filters.value(std::max(0, d.FilterIndex), filters.first()));
  }
  dlg.setOption(QFileDialog::HideNameFilterDetails, true);
  if (!d.InitialDir.empty()) dlg.setDirectory(QString::fromStdString(d.InitialDir));
  if (!d.FileName.empty()) dlg.selectFile(QString::fromStdString(d.FileName));
  if (!d.DefaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(d.DefaultExt));
}

}  // namespace

// Qt wants the patterns in brackets and separated by spaces: the name "Images" with "*.png;*.tif"
// becomes "Images (*.png *.tif)".
QStringList QtNameFilters(const std::string& filter) {
  QStringList out;
  for (const TTaviFileFilter& f : ParseFileFilter(filter)) {
    QString patterns = QString::fromStdString(f.Patterns).replace(';', ' ');
    out << QString::fromStdString(f.Name) + " (" + patterns + ")";
  }
  return out;
}

TTaviWidgetUserIo::TTaviWidgetUserIo(QWidget* owner, std::function<void(const std::string&)> status)
    : owner_(owner), status_(std::move(status)) {}

void TTaviWidgetUserIo::Message(TTaviMessageKind kind, const std::string& title,
                                const std::string& text) {
  QMessageBox box(IconOf(kind), QString::fromStdString(title), Text(text), QMessageBox::Ok, owner_);
  box.exec();
}

TTaviAnswer TTaviWidgetUserIo::Ask(TTaviMessageKind kind, const std::string& title,
                                   const std::string& text, TTaviQuestion buttons) {
  QMessageBox::StandardButtons set = QMessageBox::Yes | QMessageBox::No;
  if (buttons == TTaviQuestion::YesNoCancel) set |= QMessageBox::Cancel;
  // OK and Cancel replace the Yes and No set above, whereas YesNoCancel only adds to it.
  if (buttons == TTaviQuestion::OkCancel) set = QMessageBox::Ok | QMessageBox::Cancel;
  QMessageBox box(IconOf(kind), QString::fromStdString(title), Text(text), set, owner_);
  switch (box.exec()) {
    case QMessageBox::Yes: return TTaviAnswer::Yes;
    case QMessageBox::No: return TTaviAnswer::No;
    case QMessageBox::Ok: return TTaviAnswer::Ok;
    // In a box with just Yes and No, Qt takes No as the escape button, so Escape answers No there
    // and does not arrive here.
    default: return TTaviAnswer::Cancel;
  }
}

int TTaviWidgetUserIo::AskButtons(TTaviMessageKind kind, const std::string& title,
                                  const std::string& text,
                                  const std::vector<std::string>& buttons) {
  QMessageBox box(IconOf(kind), QString::fromStdString(title), Text(text), QMessageBox::NoButton,
                  owner_);
  // Holds the buttons in the caller's order, so the returned index fits the captions even where
  // the platform's style arranges them differently on screen.
  std::vector<QAbstractButton*> added;
  for (const std::string& caption : buttons)
    added.push_back(box.addButton(QString::fromStdString(caption), QMessageBox::ActionRole));
  // Enter presses the first caption. With no captions Qt adds an OK button of its own, and
  // clicking that also returns -1.
  if (!added.empty()) box.setDefaultButton(static_cast<QPushButton*>(added.front()));
  box.exec();
  // Closing the box (Escape, the window's close button) clicks none of them.
  auto it = std::find(added.begin(), added.end(), box.clickedButton());
  return it == added.end() ? -1 : static_cast<int>(it - added.begin());
}

bool TTaviWidgetUserIo::OpenFiles(const TTaviFileDialog& d, std::vector<std::string>& files) {
  QFileDialog dlg(owner_);
  Prepare(dlg, d);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  // MultiSelect goes before MustExist: choosing several files demands existing ones whatever
  // MustExist says.
  dlg.setFileMode(d.MultiSelect ? QFileDialog::ExistingFiles
                                : (d.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
  if (dlg.exec() != QDialog::Accepted) return false;
  files.clear();
  for (const QString& f : dlg.selectedFiles()) files.push_back(f.toStdString());
  return !files.empty();
}

bool TTaviWidgetUserIo::SaveFile(const TTaviFileDialog& d, std::string& file) {
  QFileDialog dlg(owner_);
  Prepare(dlg, d);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // Qt's option is the negative one, hence the inversion.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, !d.ConfirmOverwrite);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  file = dlg.selectedFiles().first().toStdString();
  return true;
}

bool TTaviWidgetUserIo::SelectFolder(const std::string& title, const std::string& initialDir,
                                     std::string& folder) {
  QString chosen = QFileDialog::getExistingDirectory(owner_, QString::fromStdString(title),
                                                     QString::fromStdString(initialDir));
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  return true;
}

bool TTaviWidgetUserIo::Choose(const std::string& title, const std::string& prompt,
                               const std::vector<std::string>& items, int& index) {
  QStringList list;
  for (const std::string& item : items) list << QString::fromStdString(item);
  bool ok = false;
  QString chosen = QInputDialog::getItem(owner_, QString::fromStdString(title),
                                         QString::fromStdString(prompt), list, 0, false, &ok);
  // The dialog returns the text, not the position, so the index is looked up. Equal items cannot
  // be told apart: the first one's index comes back. An empty list gives -1 and false.
  index = ok ? static_cast<int>(list.indexOf(chosen)) : -1;
  return ok && index >= 0;
}

void TTaviWidgetUserIo::Status(const std::string& text) {
  if (status_) status_(text);
}

void TTaviWidgetUserIo::Busy(bool on) {
  // Qt stacks override cursors, so each Busy(true) needs its own Busy(false) before the normal
  // cursor returns.
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TTaviWidgetUserIo::ProcessEvents() { QCoreApplication::processEvents(); }

bool TTaviWidgetUserIo::OpenDocument(const std::string& pathOrUrl) {
  // Qt takes a started xdg-open for success, even one that finds no program.
  if (!IsPackagedApp()) {
    Busy(true);
    // The callback leaves user input out: the windows can repaint, but a click cannot start
    // another action in the middle of this one.
    TTaviOpenOutcome outcome = OpenWithDesktop(
        pathOrUrl, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    Busy(false);
    // Only NoOpener goes on to Qt below; any other outcome is final, so a failed opener is not
    // followed by a second attempt.
    if (outcome != TTaviOpenOutcome::NoOpener) return outcome == TTaviOpenOutcome::Opened;
  }
  QString text = QString::fromStdString(pathOrUrl);
  // Text without "://" is taken as a local path, which fromLocalFile also escapes correctly when
  // it holds spaces or a # sign.
  QUrl url = text.contains("://") ? QUrl(text) : QUrl::fromLocalFile(text);
  return QDesktopServices::openUrl(url);
}
