/*
 * Gives the tour steps their access to the real windows. A timer calls the step object once per
 * tick, and this object, as its host, answers by showing pages, opening dialogs and checking
 * layouts. Dialogs are shown without blocking, so that the ticks go on while one is open. Page
 * names and their show functions are collected together, so an index into the names is also an
 * index into the actions.
 */
#include "shell/ui/TaviGuiTour.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTabWidget>
#include <QTime>
#include <QTimer>

#include "pages/TaviLayout.h"
#include "pages/ui/TaviFormFit.h"

namespace {

// Every tab sheet on the way up becomes the active page of its control.
void ShowSheet(QWidget* sheet) {
  // QTabWidget keeps its sheets in an inner stack, so the tab control is the grandparent of a
  // sheet. Going on up to the window also brings the outer sheets to the front, without which an
  // inner one would stay hidden.
  for (QWidget* w = sheet; w && !w->isWindow(); w = w->parentWidget()) {
    auto* tabs =
        qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
    if (tabs && tabs->indexOf(w) >= 0) tabs->setCurrentWidget(w);
  }
}

void CollectPages(QWidget* root, const std::string& enclosing, std::vector<TTaviTourPage>& out) {
  for (QObject* o : root->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Windows that are mere children of root, such as open dialogs, are not part of its pages.
    if (!w || w->isWindow()) continue;
    auto* tabs = qobject_cast<QTabWidget*>(w);
    if (!tabs) {
      // A plain container adds nothing to the name: what lies in it still counts to the enclosing
      // page.
      CollectPages(w, enclosing, out);
      continue;
    }
    for (int i = 0; i < tabs->count(); ++i) {
      // A hidden tab is left out together with all page controls within it.
      if (!tabs->isTabVisible(i)) continue;
      std::string caption = CleanCaption(tabs->tabText(i).toStdString());
      QWidget* sheet = tabs->widget(i);
      // A sheet "Colours" of a control "pcView" below "tsViewer" is named
      // "tsViewer/pcView:Colours". The function keeps the bare sheet pointer, so the entry must
      // not be used after the sheet is gone.
      out.push_back({enclosing + "/" + tabs->objectName().toStdString() + ":" + caption,
                     [sheet] { ShowSheet(sheet); }});
      CollectPages(sheet, sheet->objectName().toStdString(), out);
    }
  }
}

}  // namespace

void TTaviTourDialogs::Register(const std::string& name, TFactory factory) {
  for (const TEntry& e : entries_)
    if (e.Name == name) return;
  entries_.push_back({name, std::move(factory)});
}

// An empty factory gives nullptr, which OpenDialog reports as false; the index must be below
// Count().
QDialog* TTaviTourDialogs::Create(size_t i, QWidget* owner) const {
  return entries_[i].Factory ? entries_[i].Factory(owner) : nullptr;
}

std::vector<TTaviTourPage> CollectTourPages(QWidget* root, const std::string& enclosing) {
  std::vector<TTaviTourPage> pages;
  CollectPages(root, enclosing, pages);
  return pages;
}

// The registry is kept by reference and must outlive the tour; the pages are taken over.
TGuiTour::TGuiTour(QWidget* mainWindow, std::vector<TTaviTourPage> mainPages,
                   const TTaviTourDialogs& dialogs, const std::string& logFile,
                   const std::string& findingsFile, int intervalMs)
    : main_(mainWindow),
      dialogs_(dialogs),
      mainPages_(std::move(mainPages)),
      timer_(new QTimer(this)),
      steps_(*this, logFile, findingsFile) {
  timer_->setInterval(intervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { steps_.Step(); });
}

TGuiTour::~TGuiTour() { Stop(); }

// The tour comes back stopped; Start() sets the ticks going.
std::unique_ptr<TGuiTour> TGuiTour::FromEnv(QWidget* mainWindow,
                                            std::vector<TTaviTourPage> mainPages,
                                            const TTaviTourDialogs& dialogs) {
  std::string log = TourLogFileFromEnv();
  if (log.empty()) return nullptr;
  return std::make_unique<TGuiTour>(mainWindow, std::move(mainPages), dialogs, log,
                                    TourFindingsFileFromEnv(), TourIntervalMsFromEnv());
}

void TGuiTour::Start() { timer_->start(); }

// Can be called again, as the destructor does: dialog_ is a QPointer and becomes null when its
// dialog is deleted.
void TGuiTour::Stop() {
  timer_->stop();
  if (dialog_) delete dialog_;
}

std::string TGuiTour::TimeText() {
  return QTime::currentTime().toString("hh:mm:ss.zzz").toStdString();
}
std::string TGuiTour::MainCaption() { return main_->windowTitle().toStdString(); }
int TGuiTour::MainWidth() { return main_->frameGeometry().width(); }
int TGuiTour::MainHeight() { return main_->frameGeometry().height(); }

std::vector<std::string> TGuiTour::MainPages() {
  std::vector<std::string> names;
  for (const TTaviTourPage& p : mainPages_) names.push_back(p.Name);
  return names;
}

void TGuiTour::ShowMainPage(size_t index) { mainPages_[index].Show(); }

std::vector<std::string> TGuiTour::AuditMain() {
  std::vector<std::string> findings;
  AuditLayout(main_, findings, main_->objectName().toStdString());
  return findings;
}

size_t TGuiTour::DialogCount() { return dialogs_.Count(); }
std::string TGuiTour::DialogName(size_t index) { return dialogs_.Name(index); }

bool TGuiTour::OpenDialog(size_t index, std::vector<std::string>& pages) {
  dialog_ = dialogs_.Create(index, main_);
  if (!dialog_) return false;
  dialogPages_ = CollectTourPages(dialog_);
  for (const TTaviTourPage& p : dialogPages_) pages.push_back(p.Name);
  // show() returns at once; exec() would hold up the step that called it.
  dialog_->show();
  return true;
}

void TGuiTour::ShowDialogPage(size_t index) { dialogPages_[index].Show(); }

std::vector<std::string> TGuiTour::AuditDialog() {
  std::vector<std::string> findings;
  if (dialog_) AuditLayout(dialog_, findings, dialog_->objectName().toStdString());
  return findings;
}

void TGuiTour::CloseDialog() {
  if (dialog_) {
    dialog_->close();
    // If closing has already deleted the dialog, the QPointer is null and this does nothing.
    delete dialog_;
  }
}

// The timer stops first, so no further step can start while the window closes.
void TGuiTour::Finish() {
  timer_->stop();
  main_->close();
  QCoreApplication::quit();
}
