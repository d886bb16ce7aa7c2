#pragma once
// The widgets of the results page as its logic sees them: the list, the
// protocol memo, the three pictures, the state line, the protocol buttons
// and the printer.

#include <string>
#include <vector>

#include "pages/TaviResultsPageRules.h"

class TTaviPictureControl;
struct TTaviProtocolLayout;

// Setters never run the widgets' change handlers back into the logic.
class TTaviResultsPageView {
 public:
  virtual ~TTaviResultsPageView() = default;

  virtual void SetRows(const std::vector<TTaviResultRow>& rows) = 0;
  // The selected rows in row order.
  virtual std::vector<int> SelectedRows() = 0;
  // Exactly these rows selected.
  virtual void SelectRows(const std::vector<int>& rows) = 0;
  virtual void SetProtocolLines(const std::vector<std::string>& lines) = 0;
  // index 0 .. 2: imgRes1 .. imgRes3, drawn at their size.
  virtual TTaviPictureControl& Picture(int index) = 0;
  virtual void SetStateText(const std::string& text) = 0;
  virtual void SetProtocolButtons(bool enabled) = 0;
  // The button that saves the difference of two results as a map.
  virtual void SetDifferenceButton(bool enabled) = 0;

  // The platform's printers; empty when none is installed.
  virtual std::vector<std::string> PrinterNames() = 0;
  // The print dialog; true when confirmed (its printer becomes the current one).
  virtual bool ChoosePrinter() = 0;
  // Makes the named printer (as the platform spells it) the current one,
  // printing on paper.
  virtual void UsePrinter(const std::string& name) = 0;
  virtual std::string CurrentPrinter() = 0;
  // The file the current printer prints into ("print to file" of the print
  // dialog); empty when it prints on paper.
  virtual std::string PrintFile() = 0;
  // The laid-out pages on the current printer as it is set up, or into
  // outputFile (a PDF) when not empty.
  [[nodiscard]] virtual bool PrintProtocol(const TTaviProtocolLayout& layout,
                                           const std::string& outputFile, std::string& error) = 0;
};
