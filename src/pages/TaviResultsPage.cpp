#include "pages/TaviResultsPage.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/TaviFiles.h"
#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"
#include "results/TaviProtocolPdf.h"

namespace {

// A figure of a picture title, with the decimal separator of the user's locale.
std::string LocaleNumber(double value, int decimals) {
  if (std::isnan(value)) return "-";
  std::string text = Format("%.*f", decimals, value);
  QString point = QLocale().decimalPoint();
  size_t dot = text.find('.');
  if (dot != std::string::npos && point != ".") text.replace(dot, 1, StdText(point));
  return text;
}

void DrawMtf(TTaviPictureControl& control, const TOpticsResult& optics) {
  TGraphSeries perfect{optics.MtfFreq, optics.PerfectMtf, {}, kGrey, kSeriesLine, "perfect"};
  TGraphSeries measured{optics.MtfFreq,     optics.Mtf,  {},
                        TaviRgb(0, 0, 255), kSeriesLine, "measured"};
  TGraphOptions options;
  options.Title = "MTF";
  options.XLabel = "frequency / cut-off";
  options.FixedY = true;
  options.YMin = 0;
  options.YMax = 1;
  DrawGraph(control, {perfect, measured}, options);
}

void DrawMapOf(TTaviPictureControl& control, const TTaviResult& r, const char* side) {
  DrawMap(control, r.Wft.Map, r.Wft.Mask, std::string(side) + ": " + r.Module + " [nm]", 0, "nm",
          false);
}

// A folder as the list and the command line compare it.
std::string FolderKey(const std::string& folder) {
  return IncludeTrailingSeparator(ExpandFileName(folder));
}

}  // namespace

void DrawResultPictures(const TTaviShownResults& shown,
                        const std::array<TTaviPictureControl*, 3>& pictures) {
  TTaviPictureControl &p1 = *pictures[0], &p2 = *pictures[1], &p3 = *pictures[2];
  if (shown.Count <= 0 || !shown.A) {
    ShowMessagePicture(p1, "Select a result");
    ShowMessagePicture(p2, "");
    ShowMessagePicture(p3, "");
    return;
  }
  const TTaviResult& a = *shown.A;
  DrawMapOf(p1, a, "A");
  if (shown.Count == 1 || !shown.B) {
    if (!a.Optics.Valid) {
      ShowMessagePicture(p2, "no PSF");
      ShowMessagePicture(p3, "no MTF");
      return;
    }
    DrawPsf(p2, a.Optics.Psf, "PSF (Strehl " + LocaleNumber(a.Optics.Strehl, 3) + ")",
            PsfScaleOf(a));
    DrawMtf(p3, a.Optics);
    return;
  }
  DrawMapOf(p2, *shown.B, "B");
  const TTaviComparison& c = *shown.Comparison;
  if (c.Valid)
    DrawMap(p3, c.DiffMap, c.DiffMask, "A - B, RMS " + LocaleNumber(c.DiffRms, 1) + " nm", 1, "nm",
            true);
  else
    ShowMessagePicture(p3, c.Note);
}

bool WriteTextAndPictures(const std::string& textFile, const std::vector<std::string>& lines,
                          const std::vector<QImage>& pictures, std::string& error) {
  error.clear();
  std::string dir = ExtractFileDir(ExpandFileName(textFile));
  if (!dir.empty() && !ForceDirectories(dir)) {
    error = "cannot create the folder " + dir;
    return false;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!WriteFileThroughTemp(textFile, text, error)) return false;
  std::string base = ChangeFileExt(textFile, "");
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].isNull()) continue;
    std::string png = base + "_" + std::to_string(i + 1) + ".png";
    std::string temp = png + ".tmp";
    if (!pictures[i].save(QtText(temp), "PNG")) {
      DeleteFileIfExists(temp);
      error = "cannot write " + png;
      return false;
    }
    if (!CommitTempFile(temp, png, error)) return false;
  }
  return true;
}

TTaviResultsPage::TTaviResultsPage(TTaviResultsPageView& view, TTaviSettings& settings,
                                   TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view), settings_(settings), io_(io), onLog_(std::move(log)) {}

void TTaviResultsPage::InitPage() {
  initialised_ = true;
  folders_.clear();
  DrawPictures();
  UpdateButtons();
}

void TTaviResultsPage::ShutdownPage() {
  initialised_ = false;
  folders_.clear();
}

void TTaviResultsPage::Log(const std::string& text) {
  if (onLog_) onLog_("Results: " + text);
  // A command-line run has no window to read the log in.
  if (commandLine_) std::fprintf(stderr, "Results: %s\n", text.c_str());
}

void TTaviResultsPage::UpdateButtons() { view_.SetProtocolButtons(shownCount_ > 0); }

void TTaviResultsPage::RefreshResults() {
  if (!initialised_) return;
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
    rows.push_back({job.Name, LineListValue(job.Result, "Module"),
                    LineListValue(job.Result, "RmsNm"), LineListValue(job.Result, "Time")});
    folders_.push_back(job.Folder);
    if (!remembered.empty() && job.Folder == remembered)
      select.push_back(static_cast<int>(rows.size()) - 1);
  }
  if (select.empty() && !rows.empty()) select.push_back(0);
  view_.SetRows(rows);
  view_.SelectRows(select);
  ShowSelection();
  view_.SetStateText(
      Format("%d result(s) in %s", static_cast<int>(rows.size()), settings_.DataDir));
  UpdateButtons();
}

void TTaviResultsPage::ShowSelection() {
  std::vector<std::string> chosen;
  for (int row : view_.SelectedRows()) {
    if (row < 0 || row >= static_cast<int>(folders_.size())) continue;
    chosen.push_back(folders_[row]);
    if (chosen.size() == 2) break;
  }
  std::string key;
  for (const std::string& folder : chosen) key += folder + "\n";
  if (key == shownKey_) return;
  TTaviBusyScope busy(io_);
  shownKey_ = key;
  shownCount_ = 0;
  comparison_ = TTaviComparison();
  std::string error;
  if (!chosen.empty()) {
    if (LoadResult(chosen[0], resultA_, error))
      shownCount_ = 1;
    else
      Log(error);
  }
  if (shownCount_ == 1 && chosen.size() == 2) {
    if (LoadResult(chosen[1], resultB_, error)) {
      shownCount_ = 2;
      comparison_ = CompareResults(resultA_, resultB_);
    } else {
      Log(error);
    }
  }
  std::vector<std::string> lines;
  if (shownCount_ >= 1)
    BuildSummaryProtocol(resultA_, shownCount_ == 2 ? &resultB_ : nullptr, comparison_, lines);
  view_.SetProtocolLines(lines);
  DrawPictures();
  UpdateButtons();
}

void TTaviResultsPage::DrawPictures() {
  TTaviShownResults shown{shownCount_, &resultA_, &resultB_, &comparison_};
  DrawResultPictures(shown, {&view_.Picture(0), &view_.Picture(1), &view_.Picture(2)});
}

void TTaviResultsPage::ImagesResized() {
  if (shownCount_ > 0) DrawPictures();
}

std::vector<QImage> TTaviResultsPage::Pictures() {
  std::vector<QImage> pictures;
  for (int i = 0; i < 3; ++i) pictures.push_back(view_.ShownPicture(i));
  return pictures;
}

bool TTaviResultsPage::SaveTextAndPictures(const std::string& textFile, std::string& error) {
  return WriteTextAndPictures(textFile, view_.ProtocolLines(), Pictures(), error);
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
  if (!view_.PrintProtocol(view_.ProtocolLines(), Pictures(), "", error)) {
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
  std::vector<std::string> items = SplitText(text, ';');
  std::vector<std::string> jobs;
  size_t next = 0;
  while (next < items.size() && !items[next].empty() &&
         FileExists(IncludeTrailingSeparator(items[next]) + "job.ini")) {
    jobs.push_back(FolderKey(items[next]));
    ++next;
  }
  if (jobs.empty() || jobs.size() > 2 || next >= items.size() || items[next].empty()) {
    Log("--test-results= wants one or two job folders, an output folder and optionally a "
        "printer, separated by \";\"");
    return 2;
  }
  std::string outDir = IncludeTrailingSeparator(items[next]);
  std::string printer = next + 1 < items.size() ? items[next + 1] : std::string();
  if (!ForceDirectories(outDir)) {
    Log("cannot create the folder " + outDir);
    return 1;
  }

  RefreshResults();
  shownKey_ = "#";
  std::vector<int> select;
  for (size_t row = 0; row < folders_.size(); ++row)
    if (std::find(jobs.begin(), jobs.end(), FolderKey(folders_[row])) != jobs.end())
      select.push_back(static_cast<int>(row));
  view_.SelectRows(select);
  ShowSelection();
  io_.ProcessEvents();
  if (shownCount_ != static_cast<int>(jobs.size())) {
    Log(Format("%d of %d job(s) shown - is every job evaluated and in the data folder %s?",
               shownCount_, static_cast<int>(jobs.size()), settings_.DataDir));
    return 1;
  }
  std::string error;
  if (!SaveTextAndPictures(outDir + "summary.txt", error)) {
    Log(error);
    return 1;
  }
  if (printer.empty()) return 0;
  auto names = view_.PrinterNames();
  auto found = std::find_if(names.begin(), names.end(),
                            [&](const std::string& n) { return SameText(n, printer); });
  if (found == names.end()) {
    Log("no printer named " + printer);
    return 3;
  }
  view_.UsePrinter(*found);
  if (!view_.PrintProtocol(view_.ProtocolLines(), Pictures(), outDir + "summary.pdf", error)) {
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
