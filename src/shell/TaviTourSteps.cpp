/*
 * Walks through the main pages and then the dialogs, one move per call of Step, and logs each
 * move. When a findings file is set, a tick first audits what is already on screen and only then
 * shows the next thing. The methods report through step_: it names what is now shown, and if it is
 * still empty after the move, the tour finishes.
 */
#include "shell/TaviTourSteps.h"

#include <cstdio>
#include <cstdlib>

#include "common/TaviText.h"

namespace {

constexpr int kDefaultIntervalMs = 2500;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string TourLogFileFromEnv() { return Env("TAVI_GUI_TOUR"); }
std::string TourFindingsFileFromEnv() { return Env("TAVI_LAYOUT_AUDIT"); }

// Null, text that is no number, 0 and negative values all give 2500.
int TourIntervalMs(const char* text) {
  int ms = 0;
  if (text && TryParseInt(text, ms) && ms > 0) return ms;
  return kDefaultIntervalMs;
}

int TourIntervalMsFromEnv() { return TourIntervalMs(std::getenv("TAVI_GUI_TOUR_MS")); }

bool AppendLine(const std::string& file, const std::string& line) {
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) return false;
  std::string text = line + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes the buffer, so a write error may show up only here; fclose stands first so
  // that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

TTaviTourSteps::TTaviTourSteps(TTaviTourHost& host, std::string logFile, std::string findingsFile)
    : host_(host), logFile_(std::move(logFile)), findingsFile_(std::move(findingsFile)) {}

void TTaviTourSteps::Step() {
  if (done_) return;
  step_.clear();
  if (!inDialogs_)
    PagesStep();
  else
    DialogsStep();
  if (step_.empty()) {
    Finish();
    return;
  }
  ++counter_;
  AppendLine(logFile_, Format("%d %s %s", counter_, host_.TimeText(), step_));
}

void TTaviTourSteps::PagesStep() {
  std::string shown = step_;
  if (!started_) {
    started_ = true;
    AppendLine(logFile_, Format("0 %s %s (start, %dx%d)", host_.TimeText(), host_.MainCaption(),
                                host_.MainWidth(), host_.MainHeight()));
    pages_ = host_.MainPages();
    shown = "start";
  } else {
    shown = pageIndex_ >= 0 && pageIndex_ < static_cast<long>(pages_.size()) ? pages_[pageIndex_]
                                                                             : "start";
  }
  if (Auditing()) {
    // Audit labels findings with step_, so it briefly holds the page being audited. It is cleared
    // again because Step must see it empty when there is nothing left to show.
    step_ = shown;
    Audit(host_.AuditMain());
    step_.clear();
  }
  ++pageIndex_;
  if (pageIndex_ < static_cast<long>(pages_.size())) {
    host_.ShowMainPage(pageIndex_);
    step_ = pages_[pageIndex_];
    return;
  }
  inDialogs_ = true;
  OpenNextDialog();
}

void TTaviTourSteps::DialogsStep() {
  if (dialogOpen_) {
    std::string name = host_.DialogName(entry_);
    // Index -1 stands for the dialog as it opened, before one of its pages was selected.
    step_ = dialogPageIndex_ >= 0 ? name + dialogPages_[dialogPageIndex_] : "dialog " + name;
    if (Auditing()) Audit(host_.AuditDialog());
    step_.clear();
    ++dialogPageIndex_;
    if (dialogPageIndex_ < static_cast<long>(dialogPages_.size())) {
      host_.ShowDialogPage(dialogPageIndex_);
      step_ = name + dialogPages_[dialogPageIndex_];
      return;
    }
    host_.CloseDialog();
    dialogOpen_ = false;
  }
  OpenNextDialog();
}

void TTaviTourSteps::OpenNextDialog() {
  ++entry_;
  if (entry_ >= static_cast<long>(host_.DialogCount())) return;  // the tour ends
  std::string name = host_.DialogName(entry_);
  dialogPages_.clear();
  dialogPageIndex_ = -1;
  if (!host_.OpenDialog(entry_, dialogPages_)) {
    // Not created: the step is logged, and the next tick goes on with the next entry.
    step_ = "dialog " + name + ": not created";
    return;
  }
  dialogOpen_ = true;
  step_ = "dialog " + name;
}

void TTaviTourSteps::Audit(const std::vector<std::string>& findings) {
  for (const std::string& finding : findings) {
    // A finding repeated on a later page is dropped, so it stands in the file under the step where
    // it first appeared.
    if (!seen_.insert(finding).second) continue;
    AppendLine(findingsFile_, finding + "   [" + step_ + "]");
    ++written_;
  }
}

void TTaviTourSteps::Finish() {
  // Set first, so a tick that arrives during the host's shutdown does nothing.
  done_ = true;
  if (Auditing()) AppendLine(findingsFile_, Format("%d finding(s)", written_));
  AppendLine(logFile_, Format("%d %s end", counter_ + 1, host_.TimeText()));
  host_.Finish();
}
