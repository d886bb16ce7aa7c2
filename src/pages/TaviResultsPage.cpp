#include "pages/TaviResultsPage.h"

#include <cstdio>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"
#include "results/TaviProtocolLayout.h"
#include "results/TaviProtocolPdf.h"

TTaviResultsPage::TTaviResultsPage(TTaviResultsPageView& view, TTaviSettings& settings,
                                   TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view), settings_(settings), io_(io), onLog_(std::move(log)) {
  DrawPictures();
  UpdateButtons();
}

void TTaviResultsPage::ShutdownPage() { folders_.clear(); }

void TTaviResultsPage::Log(const std::string& text) {
  if (onLog_) onLog_("Results: " + text);
  // A command-line run has no window to read the log in.
  if (commandLine_) std::fprintf(stderr, "Results: %s\n", text.c_str());
}

void TTaviResultsPage::UpdateButtons() { view_.SetProtocolButtons(shownCount_ > 0); }

void TTaviResultsPage::RefreshResults() {
  TTaviBusyScope busy(io_);
  std::vector<int> selected = view_.SelectedRows();
  std::string remembered = selected.empty() || selected[0] >= static_cast<int>(folders_.size())
                               ? std::string()
                               : folders_[selected[0]];
  std::vector<std::string> listed;
  ListResultJobs(settings_.DataDir, listed);
  folders_.clear();
  std::vector<TTaviResultRow> rows;
  std::vector<int> select;
  for (const std::string& folder : listed) {
    TTaviJob job;
    std::string error;
    if (!job.Load(folder, error)) continue;
    rows.push_back(ResultRowOf(job));
    folders_.push_back(job.Folder);
    if (!remembered.empty() && job.Folder == remembered)
      select.push_back(static_cast<int>(rows.size()) - 1);
  }
  if (select.empty() && !rows.empty()) select.push_back(0);
  view_.SetRows(rows);
  view_.SelectRows(select);
  ShowSelection();
  view_.SetStateText(ResultsStateText(static_cast<int>(rows.size()), settings_.DataDir));
  UpdateButtons();
}

void TTaviResultsPage::ShowSelection() {
  std::vector<std::string> chosen = ChosenFolders(folders_, view_.SelectedRows());
  std::string key = ShownKeyOf(chosen);
  if (key == shownKey_) return;
  TTaviBusyScope busy(io_);
  shownKey_ = key;
  shownCount_ = 0;
  comparison_ = TTaviComparison();
  std::string error;
  if (!chosen.empty()) {
    if (LoadResult(chosen[0], resultA_, error, &cache_))
      shownCount_ = 1;
    else
      Log(error);
  }
  if (shownCount_ == 1 && chosen.size() == 2) {
    if (LoadResult(chosen[1], resultB_, error, &cache_)) {
      shownCount_ = 2;
      comparison_ = CompareResults(resultA_, resultB_, &cache_.Zernike);
    } else {
      Log(error);
    }
  }
  lines_.clear();
  if (shownCount_ >= 1)
    BuildSummaryProtocol(resultA_, shownCount_ == 2 ? &resultB_ : nullptr, comparison_, lines_);
  view_.SetProtocolLines(lines_);
  DrawPictures();
  UpdateButtons();
}

TTaviShownResults TTaviResultsPage::Shown() const {
  return {shownCount_, &resultA_, &resultB_, &comparison_};
}

void TTaviResultsPage::DrawPictures() {
  DrawResultPictures(Shown(), {&view_.Picture(0), &view_.Picture(1), &view_.Picture(2)});
}

void TTaviResultsPage::ImagesResized() {
  if (shownCount_ > 0) DrawPictures();
}

bool TTaviResultsPage::SaveTextAndPictures(const std::string& textFile, std::string& error) {
  return WriteTextAndPictures(textFile, lines_, DrawProtocolPictures(Shown()), error);
}

bool TTaviResultsPage::PrintShown(const std::string& outputFile, std::string& error) {
  TTaviProtocolLayout layout =
      LayOutProtocol(kProtocolTitle, lines_, DrawProtocolPictures(Shown()), NowLocal());
  return view_.PrintProtocol(layout, outputFile, error);
}

void TTaviResultsPage::SaveClick() {
  if (shownCount_ <= 0) return;
  TTaviFileDialog dialog;
  dialog.Title = "Summary protocol";
  dialog.Filter = "Text|*.txt";
  dialog.DefaultExt = "txt";
  dialog.InitialDir = ExcludeTrailingSeparator(resultA_.JobDir);
  dialog.FileName = "summary.txt";
  dialog.MustExist = false;
  dialog.ConfirmOverwrite = true;
  std::string file;
  if (!io_.SaveFile(dialog, file)) return;
  TTaviBusyScope busy(io_);
  std::string success, error;
  auto step = [this](const std::string& txt, std::string& stepError) {
    return SaveTextAndPictures(txt, stepError);
  };
  if (!SaveProtocol(file, kProtocolTitle, step, success, error)) {
    io_.Message(TTaviMessageKind::Error, "Save protocol", error);
    return;
  }
  Log("protocol saved: " + success);
  // The log is on another page; the status line tells it here.
  io_.Status("Protocol saved: " + success);
}

void TTaviResultsPage::PrintClick() {
  if (shownCount_ <= 0) return;
  if (view_.PrinterNames().empty()) {
    io_.Message(TTaviMessageKind::Error, "Print", "No printer is installed.");
    return;
  }
  if (!view_.ChoosePrinter()) return;
  TTaviBusyScope busy(io_);
  std::string error;
  if (!PrintShown("", error)) {
    io_.Message(TTaviMessageKind::Error, "Print", error);
    return;
  }
  Log("protocol printed on " + view_.CurrentPrinter());
  io_.Status("Protocol printed on " + view_.CurrentPrinter());
}

int TTaviResultsPage::RunCommandLine(const std::string& text) {
  commandLine_ = true;
  int code = CommandLineRun(text);
  commandLine_ = false;
  return code;
}

int TTaviResultsPage::CommandLineRun(const std::string& text) {
  TTaviResultsRunArgs args;
  if (!ParseResultsRunArgs(text, args)) {
    Log("--test-results= wants one or two job folders, an output folder and optionally a "
        "printer, separated by \";\"");
    return 2;
  }
  if (!ForceDirectories(args.OutDir)) {
    Log("cannot create the folder " + args.OutDir);
    return 1;
  }

  RefreshResults();
  shownKey_ = "#";
  view_.SelectRows(RowsOfJobs(folders_, args.Jobs));
  ShowSelection();
  io_.ProcessEvents();
  if (shownCount_ != static_cast<int>(args.Jobs.size())) {
    Log(Format("%d of %d job(s) shown - is every job evaluated and in the data folder %s?",
               shownCount_, static_cast<int>(args.Jobs.size()), settings_.DataDir));
    return 1;
  }
  std::string error;
  if (!SaveTextAndPictures(args.OutDir + "summary.txt", error)) {
    Log(error);
    return 1;
  }
  if (args.Printer.empty()) return 0;
  std::string printer = FindPrinter(view_.PrinterNames(), args.Printer);
  if (printer.empty()) {
    Log("no printer named " + args.Printer);
    return 3;
  }
  view_.UsePrinter(printer);
  if (!PrintShown(args.OutDir + "summary.pdf", error)) {
    Log(error);
    return 3;
  }
  return 0;
}

bool TTaviResultsPage::RunCommand(TTaviCommandId command) {
  switch (command) {
    case cmResRefresh: RefreshResults(); return true;
    case cmResSave: SaveClick(); return true;
    case cmResPrint: PrintClick(); return true;
    default: return false;
  }
}
