#pragma once
// The results page's logic: the evaluated jobs of the data folder, the one
// or two selected results with their comparison, protocol and pictures,
// saving and printing the protocol, and the command-line protocol run. What
// the user sees goes to the view (the widgets, or a fake in tests); boxes
// and dialogs go through the user interface. The protocol's pictures are
// drawn anew for the files and the printer, never taken from the view.

#include <functional>
#include <string>
#include <vector>

#include "pages/TaviCommands.h"
#include "pages/TaviResultsPageRules.h"
#include "pages/TaviResultsPageView.h"
#include "results/TaviCompare.h"
#include "results/TaviResult.h"
#include "results/TaviResultPictures.h"

class TTaviSettings;
class TTaviUserIo;

class TTaviResultsPage {
 public:
  // Shows the empty page ("Select a result") on the view, which must be
  // built already.
  TTaviResultsPage(TTaviResultsPageView& view, TTaviSettings& settings, TTaviUserIo& io,
                   std::function<void(const std::string&)> log);

  void ShutdownPage();
  // "Results: " + text to the main window's log.
  void Log(const std::string& text);

  // The list read again; the shown results are loaded again when their files
  // changed since, or always with reload (the Refresh button).
  void RefreshResults(bool reload = false);
  // Loads what the selection shows when the selection or the results' files changed.
  void ShowSelection();
  void DrawPictures();
  void SaveClick();
  void PrintClick();
  // The selected results (two or more of one mirror) averaged into a new
  // result job, which is then listed and shown.
  void AverageClick();
  // The history of the mirror of the shown result (A), from every result of it.
  void HistoryClick();
  // The one-page certificate of the one result shown, as a PDF the user names.
  void CertificateClick();
  // The difference of the two results shown (A - B or B - A, as the user
  // chooses) saved as a map in DFTFringe's text format.
  void SaveMapClick();
  void ImagesResized();
  // The text after "--test-results="; the exit code 0, 1, 2 or 3.
  int RunCommandLine(const std::string& text);
  // The page's commands (refresh, save, print); false for another page's.
  bool RunCommand(TTaviCommandId command);

  const std::vector<std::string>& Folders() const { return folders_; }
  const TTaviResult& ResultA() const { return resultA_; }
  const TTaviResult& ResultB() const { return resultB_; }
  const TTaviComparison& Comparison() const { return comparison_; }
  int ShownCount() const { return shownCount_; }
  const std::string& ShownKey() const { return shownKey_; }

 private:
  int CommandLineRun(const std::string& text);
  TTaviShownResults Shown() const;
  // The protocol lines with these pictures as text, pictures and PDF under
  // the file's base name, as SaveProtocol writes them.
  [[nodiscard]] bool SaveShown(const std::string& file, const std::vector<QImage>& pictures,
                               std::string& success, std::string& error);
  [[nodiscard]] bool PrintShown(const std::string& outputFile, std::string& error);
  void UpdateButtons();
  // The state line and "Average..." for the selection.
  void ShowSelectionState();
  // The stand's astigmatism of a new average as its profile's reference map.
  void StandAsReference(const std::string& averageFolder);

  TTaviResultsPageView& view_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> onLog_;
  bool commandLine_ = false;  // the log goes to the error output as well
  std::vector<std::string> folders_;
  std::vector<TTaviResultRow> rows_;  // of folders_
  std::string selectAfterRefresh_;    // a new result to show once it is listed
  double rejectK_ = kDefaultRejectK;  // the last k of "Average..."
  // What the results shown share: a selection fits and transforms maps on
  // the pupils of the one before again.
  TTaviResultCache cache_;
  TTaviResult resultA_, resultB_;
  TTaviComparison comparison_;
  int shownCount_ = 0;
  std::string shownKey_;
  std::vector<std::string> shownStamps_;  // ResultStamp of each shown folder before it was read
  std::vector<std::string> lines_;        // the protocol shown
};
