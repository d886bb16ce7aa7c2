#pragma once
// The results page: evaluated jobs, their figures, comparison and protocols.
// Every decision is made by TTaviResultsPage; the frame shows what it is
// told, hands the user's actions over, and prints through Qt's print support.

#include <memory>
#include <string>
#include <vector>

#include "pages/TaviResultsPage.h"
#include "pages/ui/TaviPageFrame.h"
#include "pages/ui/TaviPictureBox.h"

class QLabel;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QTimer;
class QTreeWidget;

// The laid-out protocol on a printer, page by page as the saved PDF: as the
// printer is set up (on paper, or into the file its print dialog chose), or
// into outputFile (a PDF) when that is not empty.
[[nodiscard]] bool PrintProtocol(QPrinter& printer, const TTaviProtocolLayout& layout,
                                 const std::string& outputFile, std::string& error);

class TResultsFrame : public TTaviPageFrame, private TTaviResultsPageView {
  Q_OBJECT
 public:
  // The settings, the user interface and the log of the context go to the page's logic.
  explicit TResultsFrame(const TTaviPageContext& context, QWidget* parent = nullptr);
  ~TResultsFrame() override;

  void ShutdownPage() override;
  void PageActivated() override;

  // The protocol run of "--test-results=" + text; returns the exit code.
  int RunCommandLine(const std::string& text);

  // The page's logic.
  TTaviResultsPage* Logic() { return page_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PageCommand(TTaviCommandId command) override;

 private:
  void BuildLeft();
  void BuildRight();
  QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint,
                      int x, int width);
  void ConnectControls();
  void pnResImagesResize();
  void FitImagesHeight();

  // TTaviResultsPageView
  void SetRows(const std::vector<TTaviResultRow>& rows) override;
  std::vector<int> SelectedRows() override;
  void SelectRows(const std::vector<int>& rows) override;
  void SetProtocolLines(const std::vector<std::string>& lines) override;
  TTaviPictureControl& Picture(int index) override;
  void SetStateText(const std::string& text) override;
  void SetProtocolButtons(bool enabled) override;
  void SetDifferenceButton(bool enabled) override;
  std::vector<std::string> PrinterNames() override;
  bool ChoosePrinter() override;
  void UsePrinter(const std::string& name) override;
  std::string CurrentPrinter() override;
  std::string PrintFile() override;
  [[nodiscard]] bool PrintProtocol(const TTaviProtocolLayout& layout, const std::string& outputFile,
                                   std::string& error) override;

  QWidget *pnResLeft, *pnResButtons, *pnResRight, *pnResImages;
  QLabel *lbResList, *lbResState;
  QTreeWidget* lvResults;
  QPushButton *btResRefresh, *btResSave, *btResPrint, *btResSaveMap;
  TTaviPictureBox *imgRes1, *imgRes2, *imgRes3;
  QPlainTextEdit* mmResText;
  std::unique_ptr<QPrinter> printer_;
  QTimer* redraw_ = nullptr;                // pictures drawn again once a resize has settled
  std::unique_ptr<TTaviResultsPage> page_;  // made when the widgets are
};
