#pragma once
// A scripted stand-in for the user: questions and dialogs take their answers
// from queues the test fills beforehand; every box shown is recorded. A
// question without a scripted answer fails the test and answers Cancel, so
// a forgotten answer never blocks a run.

#include <deque>
#include <string>
#include <vector>

#include "config/TaviUserIo.h"

class TTaviFakeUserIo : public TTaviUserIo {
 public:
  struct TShown {
    std::string What;  // "message", "ask", "buttons", "open", "save", "folder", "choose"
    TTaviMessageKind Kind = TTaviMessageKind::Information;
    std::string Title;
    std::string Text;
    TTaviQuestion Buttons = TTaviQuestion::YesNo;
    TTaviFileDialog Dialog;
  };

  // Scripted answers, used in order.
  std::deque<TTaviAnswer> Answers;
  // Each entry answers one open dialog: the files chosen; an empty entry cancels.
  std::deque<std::vector<std::string>> OpenAnswers;
  std::deque<std::string> SaveAnswers;    // "" cancels
  std::deque<std::string> FolderAnswers;  // "" cancels
  std::deque<int> ChooseAnswers;          // the item index; -1 cancels
  std::deque<int> ButtonAnswers;          // the button index of AskButtons; -1 closes the box
  // Result of OpenDocument.
  bool OpenDocumentResult = true;

  std::vector<TShown> Shown;
  std::vector<std::vector<std::string>> ChoiceItems;     // the items of each choice shown
  std::vector<std::vector<std::string>> ButtonCaptions;  // the buttons of each AskButtons
  std::vector<std::string> StatusLines;
  std::vector<std::string> OpenedDocuments;
  int BusyDepth = 0;
  int BusyCalls = 0;
  int EventRuns = 0;

  void Message(TTaviMessageKind kind, const std::string& title, const std::string& text) override;
  TTaviAnswer Ask(TTaviMessageKind kind, const std::string& title, const std::string& text,
                  TTaviQuestion buttons) override;
  bool OpenFiles(const TTaviFileDialog& dialog, std::vector<std::string>& files) override;
  bool SaveFile(const TTaviFileDialog& dialog, std::string& file) override;
  bool SelectFolder(const std::string& title, const std::string& initialDir,
                    std::string& folder) override;
  bool Choose(const std::string& title, const std::string& prompt,
              const std::vector<std::string>& items, int& index) override;
  int AskButtons(TTaviMessageKind kind, const std::string& title, const std::string& text,
                 const std::vector<std::string>& buttons) override;
  void Status(const std::string& text) override { StatusLines.push_back(text); }
  void Busy(bool on) override;
  void ProcessEvents() override { ++EventRuns; }
  bool OpenDocument(const std::string& pathOrUrl) override;

  // The texts of the boxes shown (messages and questions of both kinds), in order.
  std::vector<std::string> Texts() const;
  // The last box shown; fails the test when none was.
  const TShown& Last() const;
};
