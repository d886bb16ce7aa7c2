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

namespace {

// The question before a save replaces files; empty when it replaces none.
std::string ReplaceQuestion(const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& file : files)
    if (PathExists(file)) names += "\n" + ExtractFileName(file);
  if (names.empty()) return std::string();
  return "These files in " + ExtractFileDir(ExpandFileName(files.front())) +
         " exist already and are replaced by the save:\n" + names + "\n\nReplace them?";
}

}  // namespace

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

void TTaviResultsPage::UpdateButtons() {
  view_.SetProtocolButtons(shownCount_ > 0);
  view_.SetDifferenceButton(shownCount_ == 2 && comparison_.Valid);
}

void TTaviResultsPage::RefreshResults(bool reload) {
  TTaviBusyScope busy(io_);
  if (reload) shownKey_.clear();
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
  // Taken before the files are read: a run that ends meanwhile leaves them stale.
  std::vector<std::string> stamps;
  for (const std::string& folder : chosen) stamps.push_back(ResultStamp(folder));
  if (key == shownKey_ && stamps == shownStamps_) return;
  TTaviBusyScope busy(io_);
  shownKey_ = key;
  shownStamps_ = stamps;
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

bool TTaviResultsPage::SaveShown(const std::string& file, const std::vector<QImage>& pictures,
                                 std::string& success, std::string& error) {
  auto saveTextAndPictures = [&](const std::string& txt, std::string& stepError) {
    return WriteTextAndPictures(txt, lines_, pictures, stepError);
  };
  return SaveProtocol(file, kProtocolTitle, saveTextAndPictures, success, error);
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
  // The dialog knows only the name typed: the one question below lists
  // every file the save replaces.
  dialog.ConfirmOverwrite = false;
  std::string file;
  if (!io_.SaveFile(dialog, file)) return;
  std::vector<QImage> pictures;
  {
    TTaviBusyScope busy(io_);
    pictures = DrawProtocolPictures(Shown());
  }
  std::string question = ReplaceQuestion(ProtocolFiles(file, pictures));
  if (!question.empty() && io_.Ask(TTaviMessageKind::Confirmation, "Save protocol", question,
                                   TTaviQuestion::YesNo) != TTaviAnswer::Yes)
    return;
  TTaviBusyScope busy(io_);
  std::string success, error;
  if (!SaveShown(file, pictures, success, error)) {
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
  // "Print to file" of the print dialog prints into a file.
  const std::string file = view_.PrintFile();
  const std::string where =
      file.empty() ? "printed on " + view_.CurrentPrinter() : "printed into " + file;
  Log("protocol " + where);
  io_.Status("Protocol " + where);
}

void TTaviResultsPage::SaveMapClick() {
  if (shownCount_ != 2 || !comparison_.Valid) return;
  auto named = [](const TTaviResult& r) {
    return r.JobName + " (" + r.Module + ", " + r.Time + ")";
  };
  const std::string question =
      "Which difference is to be saved as a map (.wft, read by this program and by DFTFringe)?\n\n"
      "A: " +
      named(resultA_) + "\nB: " + named(resultB_);
  const int choice = io_.AskButtons(TTaviMessageKind::Confirmation, "Save difference", question,
                                    {"A - B", "B - A", "Cancel"});
  if (choice != 0 && choice != 1) return;
  const TTaviResult& first = choice == 0 ? resultA_ : resultB_;
  const TTaviResult& second = choice == 0 ? resultB_ : resultA_;
  TTaviFileDialog dialog;
  dialog.Title = "Difference map";
  dialog.Filter = "Wavefront maps (*.wft)|*.wft";
  dialog.DefaultExt = "wft";
  dialog.InitialDir = ExcludeTrailingSeparator(first.JobDir);
  dialog.FileName = SafeFileName(first.JobName + " minus " + second.JobName) + ".wft";
  dialog.MustExist = false;
  dialog.ConfirmOverwrite = true;
  std::string file;
  if (!io_.SaveFile(dialog, file)) return;
  TTaviBusyScope busy(io_);
  TTaviWftData difference;
  TTaviWftNull null;
  std::string error;
  if (!ResultDifferenceMap(first, second, difference, null, error) ||
      !WriteDftFringeMap(file, difference, null, error)) {
    io_.Message(TTaviMessageKind::Error, "Save difference", "The map was not saved: " + error);
    return;
  }
  Log("difference map saved: " + file + " (null state: " + WftNullText(null) + ")");
  io_.Status("Difference map saved: " + file + " - the viewer and DFTFringe open it");
}

int TTaviResultsPage::RunCommandLine(const std::string& text) {
  commandLine_ = true;
  int code = CommandLineRun(text);
  commandLine_ = false;
  return code;
}

int TTaviResultsPage::CommandLineRun(const std::string& text) {
  TTaviResultsRunArgs args;
  std::string error;
  if (!ParseResultsRunArgs(text, settings_.DataDir, args, error)) {
    Log("--test-results=: " + error);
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
    std::vector<std::string> missing = JobsNotListed(folders_, args.Jobs);
    Log(Format("%d of %d job(s) shown - not an evaluated job of the data folder %s: %s",
               shownCount_, static_cast<int>(args.Jobs.size()), settings_.DataDir,
               missing.empty() ? std::string("a result did not load") : JoinText(missing, ", ")));
    return 1;
  }
  // The files and the PDF as "Save protocol..." writes them.
  std::string success;
  if (!SaveShown(args.OutDir + "summary.txt", DrawProtocolPictures(Shown()), success, error)) {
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
  if (!PrintShown("", error)) {
    Log(error);
    return 3;
  }
  return 0;
}

bool TTaviResultsPage::RunCommand(TTaviCommandId command) {
  switch (command) {
    case cmResRefresh: RefreshResults(true); return true;
    case cmResSave: SaveClick(); return true;
    case cmResPrint: PrintClick(); return true;
    case cmResSaveMap: SaveMapClick(); return true;
    default: return false;
  }
}
