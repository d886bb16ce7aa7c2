/*
 * Lists the evaluated jobs of the data folder, loads the one or two selected, and saves, prints,
 * averages or exports from them. RefreshResults rebuilds folders_ and rows_ and ends in
 * ShowSelection, which fills resultA_, resultB_, comparison_ and lines_ and sets shownCount_.
 * Those results count only as far as shownCount_ says: A from 1 on, B at 2. Save, print, map,
 * history and certificate check it first, while averaging works from the list selection. The
 * command-line run takes the same path, but reports to the log and an exit code instead of message
 * boxes.
 */
#include "pages/TaviResultsPage.h"

#include <cstdio>
#include <utility>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobAverage.h"
#include "jobs/TaviJobCertificate.h"
#include "jobs/TaviJobHistory.h"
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
  // An empty list of files ends here too, so files.front() below is reached only with at least one
  // file. Its folder stands for all of them in the question.
  if (names.empty()) return std::string();
  return "These files in " + ExtractFileDir(ExpandFileName(files.front())) +
         " exist already and are replaced by the save:\n" + names + "\n\nReplace them?";
}

}  // namespace

// The view, the settings and the user interface are kept as references and must outlive the page.
TTaviResultsPage::TTaviResultsPage(TTaviResultsPageView& view, TTaviSettings& settings,
                                   TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view), settings_(settings), io_(io), onLog_(std::move(log)) {
  DrawPictures();
  UpdateButtons();
}

// Without folders a row still selected in the view leads to nothing: ChosenFolders drops rows
// beyond the list.
void TTaviResultsPage::ShutdownPage() { folders_.clear(); }

void TTaviResultsPage::Log(const std::string& text) {
  // The log function may be empty, and calling an empty std::function throws.
  if (onLog_) onLog_("Results: " + text);
  // A command-line run has no window to read the log in.
  if (commandLine_) std::fprintf(stderr, "Results: %s\n", text.c_str());
}

void TTaviResultsPage::UpdateButtons() {
  view_.SetProtocolButtons(shownCount_ > 0);
  // The same conditions guard SaveMapClick and CertificateClick, so a button and its handler have
  // to change together.
  view_.SetDifferenceButton(shownCount_ == 2 && comparison_.Valid);
  view_.SetMirrorButtons(shownCount_ > 0, shownCount_ == 1);
}

void TTaviResultsPage::RefreshResults(bool reload) {
  TTaviBusyScope busy(io_);
  // The key of a selection with a folder is never empty, so ShowSelection loads again even when
  // the stamps agree.
  if (reload) shownKey_.clear();
  // Read before folders_ is replaced, because the rows are indexes into the old list. Only the
  // first one is remembered: with two results selected, a refresh keeps A alone.
  std::vector<int> selected = view_.SelectedRows();
  std::string remembered = selected.empty() || selected[0] >= static_cast<int>(folders_.size())
                               ? std::string()
                               : folders_[selected[0]];
  // The exchange empties the wish, so a new average is selected by one refresh and later ones
  // follow the user's selection again.
  if (!selectAfterRefresh_.empty()) remembered = std::exchange(selectAfterRefresh_, std::string());
  std::vector<std::string> listed;
  ListResultJobs(settings_.DataDir, listed);
  folders_.clear();
  std::vector<TTaviResultRow> rows;
  std::vector<int> select;
  for (const std::string& folder : listed) {
    TTaviJob job;
    std::string error;
    // A job that does not load is left out without a message. Row and folder are added together
    // below, so one index means the same job in both.
    if (!job.Load(folder, error)) continue;
    rows.push_back(ResultRowOf(job));
    folders_.push_back(job.Folder);
    if (!remembered.empty() && job.Folder == remembered)
      select.push_back(static_cast<int>(rows.size()) - 1);
  }
  // When the remembered job is gone, or nothing was selected, the first row is shown.
  if (select.empty() && !rows.empty()) select.push_back(0);
  view_.SetRows(rows);
  rows_ = std::move(rows);
  view_.SelectRows(select);
  // Selecting rows through the view does not call back into the page, so the display is brought up
  // to date here.
  ShowSelection();
  // ShowSelection returns early when nothing changed, and then it has not set the buttons.
  UpdateButtons();
}

void TTaviResultsPage::ShowSelectionState() {
  const std::vector<int> selected = view_.SelectedRows();
  const std::string choice = AverageChoiceText(rows_, selected);
  view_.SetStateText(ResultsStateText(static_cast<int>(rows_.size()), settings_.DataDir) +
                     (choice.empty() ? "" : "\n" + choice));
  // AverageClick tests the same count, so the button is enabled just when the click would go on.
  view_.SetAverageButton(SelectedFolders(folders_, selected).size() >= 2);
}

void TTaviResultsPage::ShowSelection() {
  // Comes before the early return below: with rows 0 and 1 selected, adding row 4 leaves the key
  // as it was but changes what can be averaged.
  ShowSelectionState();
  std::vector<std::string> chosen = ChosenFolders(folders_, view_.SelectedRows());
  std::string key = ShownKeyOf(chosen);
  // Taken before the files are read: a run that ends meanwhile leaves them stale.
  std::vector<std::string> stamps;
  for (const std::string& folder : chosen) stamps.push_back(ResultStamp(folder));
  // The key notices another selection, the stamps notice new files in the same folders; both must
  // agree to keep what is shown.
  if (key == shownKey_ && stamps == shownStamps_) return;
  TTaviBusyScope busy(io_);
  // Stored before loading, so a result that fails to load is not tried again until the selection
  // or its files change or a refresh forces it.
  shownKey_ = key;
  shownStamps_ = stamps;
  // Counting starts again from nothing, so a failed load cannot leave the old count standing over
  // a result that was partly replaced.
  shownCount_ = 0;
  comparison_ = TTaviComparison();
  std::string error;
  if (!chosen.empty()) {
    if (LoadResult(chosen[0], resultA_, error, &cache_))
      shownCount_ = 1;
    else
      Log(error);
  }
  // B is read only after A has loaded. With two chosen, a failure of A shows nothing and a failure
  // of B shows A alone.
  if (shownCount_ == 1 && chosen.size() == 2) {
    if (LoadResult(chosen[1], resultB_, error, &cache_)) {
      shownCount_ = 2;
      comparison_ = CompareResults(resultA_, resultB_, &cache_.Zernike);
    } else {
      Log(error);
    }
  }
  // With nothing loaded the lines stay empty, which clears the protocol in the view.
  lines_.clear();
  if (shownCount_ >= 1)
    BuildSummaryProtocol(resultA_, shownCount_ == 2 ? &resultB_ : nullptr, comparison_, lines_);
  view_.SetProtocolLines(lines_);
  DrawPictures();
  UpdateButtons();
}

TTaviShownResults TTaviResultsPage::Shown() const {
  // These are addresses of the members, not copies: use them before the next ShowSelection changes
  // the results.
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
  // The callback writes lines_, so the protocol saved is the one built by the last ShowSelection.
  // The pictures come from the caller, because SaveClick needs them earlier to work out the file
  // names.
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
    // The pictures are drawn first because the list of files depends on them. The block ends the
    // busy state before the question is asked.
    TTaviBusyScope busy(io_);
    pictures = DrawProtocolPictures(Shown());
  }
  std::string question = ReplaceQuestion(ProtocolFiles(file, pictures));
  // Any answer but Yes leaves the files untouched.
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
  // Leaving the dialog without confirming ends the print without a message.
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

void TTaviResultsPage::AverageClick() {
  // Taken from the list, not from shownCount_: five results can be averaged although at most two
  // are shown.
  const std::vector<int> selected = view_.SelectedRows();
  const std::vector<std::string> folders = SelectedFolders(folders_, selected);
  if (folders.size() < 2) return;
  const std::vector<std::string> mirrors = SelectedMirrors(rows_, selected);
  if (mirrors.size() > 1) {
    io_.Message(TTaviMessageKind::Information, "Average",
                "Only the results of one mirror are averaged; the selection holds results of " +
                    JoinText(mirrors, ", ") + ".");
    return;
  }
  double k = rejectK_;
  bool standReference = false;
  if (!view_.AskAverage(AverageQuestion(rows_, selected), k, standReference)) return;
  // Kept once the question is confirmed, even if the averaging then fails, and offered as the
  // start value next time.
  rejectK_ = k;
  std::string folder, error;
  {
    TTaviBusyScope busy(io_);
    io_.Status(Format("Averaging %d results of mirror %s ...", static_cast<int>(folders.size()),
                      mirrors[0]));
    if (!AverageResultJobs(folders, settings_.DataDir, k, folder, error)) {
      io_.Status("");
      io_.Message(TTaviMessageKind::Error, "Average", "The results were not averaged: " + error);
      return;
    }
  }
  Log("average saved: " + folder);
  io_.Status("Average saved: " + ExcludeTrailingSeparator(folder));
  // The average is already stored here. If making the reference map fails, that only warns, and
  // the new result is still listed.
  if (standReference) StandAsReference(folder);
  // RefreshResults compares this with job.Folder as plain text; a different spelling would select
  // the first row instead.
  selectAfterRefresh_ = folder;
  RefreshResults();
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
  // Cancel is button 2; it and any other value save nothing.
  if (choice != 0 && choice != 1) return;
  // The first result is the one subtracted from. For B - A with jobs "m1" and "m2", first is "m2",
  // the dialog starts in its folder and the name is built from "m2 minus m1".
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
  std::string error;
  // The file is written only when the difference was formed; whichever step fails leaves its text
  // in error.
  if (!ResultDifferenceMap(first, second, difference, error) ||
      !WriteDftFringeMap(file, difference, error)) {
    io_.Message(TTaviMessageKind::Error, "Save difference", "The map was not saved: " + error);
    return;
  }
  Log("difference map saved: " + file + " (null state: " + WrittenNullText(difference) + ")");
  io_.Status("Difference map saved: " + file + " - the viewer and DFTFringe open it");
}

void TTaviResultsPage::HistoryClick() {
  if (shownCount_ <= 0) return;
  // With two results shown the history is still that of A's mirror.
  const std::string mirror = MirrorNameOf(resultA_.Profile);
  TTaviMirrorHistory history;
  {
    TTaviBusyScope busy(io_);
    io_.Status("Reading the results of mirror " + mirror + " ...");
    history = MirrorHistory(settings_.DataDir, mirror);
    io_.Status(Format("History of mirror %s: %d result(s)", mirror,
                      static_cast<int>(history.Rows.size())));
  }
  // Results that could not be read are only logged; the history is shown with the rest.
  for (const std::string& note : history.Notes) Log("history: not loaded: " + note);
  view_.ShowHistory(history);
}

void TTaviResultsPage::CertificateClick() {
  if (shownCount_ != 1) return;
  TTaviFileDialog dialog;
  dialog.Title = "Certificate";
  dialog.Filter = "PDF documents (*.pdf)|*.pdf";
  dialog.DefaultExt = "pdf";
  dialog.InitialDir = ExcludeTrailingSeparator(resultA_.JobDir);
  dialog.FileName = CertificateFileName(resultA_);
  dialog.MustExist = false;
  // One file is written under the name chosen, so the dialog's own question is enough, unlike in
  // SaveClick.
  dialog.ConfirmOverwrite = true;
  std::string file;
  if (!io_.SaveFile(dialog, file)) return;
  TTaviBusyScope busy(io_);
  std::string error;
  if (!WriteCertificate(resultA_, file, error)) {
    io_.Message(TTaviMessageKind::Error, "Certificate",
                "The certificate was not written: " + error);
    return;
  }
  Log("certificate written: " + file);
  io_.Status("Certificate written: " + file);
}

void TTaviResultsPage::StandAsReference(const std::string& averageFolder) {
  std::string profile, replaced, error;
  if (!StoreStandAsReference(averageFolder, profile, replaced, error)) {
    io_.Message(TTaviMessageKind::Warning, "Average",
                "The average is saved; the stand's astigmatism was not made a reference map: " +
                    error + ".");
    return;
  }
  // An empty name means that no earlier map was replaced, and the message then leaves that part
  // out.
  const std::string before = replaced.empty() ? "" : " in place of " + replaced;
  Log("the stand's astigmatism is the reference map of the profile " + profile + before);
  io_.Status("The stand's astigmatism is the reference map of the profile " + profile + before +
             ": it is subtracted from the results of the jobs that take that profile");
}

int TTaviResultsPage::RunCommandLine(const std::string& text) {
  commandLine_ = true;
  // The run has many returns; wrapping it here resets the flag after each of them.
  int code = CommandLineRun(text);
  commandLine_ = false;
  return code;
}

int TTaviResultsPage::CommandLineRun(const std::string& text) {
  TTaviResultsRunArgs args;
  std::string error;
  // Exit code 2 stands for bad arguments, 1 for a folder, result or file that failed, 3 for the
  // printer.
  if (!ParseResultsRunArgs(text, settings_.DataDir, args, error)) {
    Log("--test-results=: " + error);
    return 2;
  }
  if (!ForceDirectories(args.OutDir)) {
    Log("cannot create the folder " + args.OutDir);
    return 1;
  }

  RefreshResults();
  // A real key is empty or ends with a line break, so "#" matches none and the jobs are loaded
  // whatever the refresh showed.
  shownKey_ = "#";
  // The rows come in list order, so the job listed first becomes A, whichever was named first.
  view_.SelectRows(RowsOfJobs(folders_, args.Jobs));
  ShowSelection();
  io_.ProcessEvents();
  if (shownCount_ != static_cast<int>(args.Jobs.size())) {
    // An empty list means that the jobs have rows but loading fell short.
    std::vector<std::string> missing = JobsNotListed(folders_, args.Jobs);
    Log(Format("%d of %d job(s) shown - not an evaluated job of the data folder %s: %s",
               shownCount_, static_cast<int>(args.Jobs.size()), settings_.DataDir,
               missing.empty() ? std::string("a result did not load") : JoinText(missing, ", ")));
    return 1;
  }
  // The files and the PDF as "Save protocol..." writes them.
  std::string success;
  // Existing files are replaced without a question here. OutDir ends with a separator, so the name
  // can be appended directly.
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
  // The saved files stay when printing fails.
  if (!PrintShown("", error)) {
    Log(error);
    return 3;
  }
  return 0;
}

bool TTaviResultsPage::RunCommand(TTaviCommandId command) {
  switch (command) {
    // Only this command forces a reload; the refresh after averaging keeps results whose key and
    // stamps agree.
    case cmResRefresh: RefreshResults(true); return true;
    case cmResSave: SaveClick(); return true;
    case cmResPrint: PrintClick(); return true;
    case cmResAverage: AverageClick(); return true;
    case cmResSaveMap: SaveMapClick(); return true;
    case cmResHistory: HistoryClick(); return true;
    case cmResCertificate: CertificateClick(); return true;
    default: return false;
  }
}
