#pragma once
// The results page's logic: the evaluated jobs of the data folder, the one
// or two selected results with their comparison, protocol and pictures,
// saving and printing the protocol, and the command-line protocol run. What
// the user sees goes to the view (the widgets, or a fake in tests); boxes
// and dialogs go through the user interface.

#include <QImage>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "pages/TaviCommands.h"
#include "pages/TaviResultsPageView.h"
#include "results/TaviCompare.h"
#include "results/TaviDraw.h"
#include "results/TaviResult.h"

class TTaviSettings;
class TTaviUserIo;

// What the page shows: nothing (0), result A (1), A and B compared (2).
struct TTaviShownResults {
  int Count = 0;
  const TTaviResult* A = nullptr;
  const TTaviResult* B = nullptr;
  const TTaviComparison* Comparison = nullptr;
};

// The three pictures of what is shown, each drawn at its control's size.
void DrawResultPictures(const TTaviShownResults& shown,
                        const std::array<TTaviPictureControl*, 3>& pictures);
// The text file and, beside it, base_1.png .. base_3.png of the pictures
// that are not null (written through temporary files).
[[nodiscard]] bool WriteTextAndPictures(const std::string& textFile,
                                        const std::vector<std::string>& lines,
                                        const std::vector<QImage>& pictures, std::string& error);

inline constexpr const char* kProtocolTitle = "TaviAnalyser summary protocol";

class TTaviResultsPage {
 public:
  TTaviResultsPage(TTaviResultsPageView& view, TTaviSettings& settings, TTaviUserIo& io,
                   std::function<void(const std::string&)> log);

  void InitPage();
  void ShutdownPage();
  // "Results: " + text to the main window's log.
  void Log(const std::string& text);

  void RefreshResults();
  void ShowSelection();
  void DrawPictures();
  [[nodiscard]] bool SaveTextAndPictures(const std::string& textFile, std::string& error);
  void SaveClick();
  void PrintClick();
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
  std::vector<QImage> Pictures();
  void UpdateButtons();

  TTaviResultsPageView& view_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> onLog_;
  bool initialised_ = false;
  bool commandLine_ = false;  // the log goes to the error output as well
  std::vector<std::string> folders_;
  TTaviResult resultA_, resultB_;
  TTaviComparison comparison_;
  int shownCount_ = 0;
  std::string shownKey_;
};
