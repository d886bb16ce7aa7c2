/*
 * Lets tests run dialog code without a window. Each dialog method first appends a record to Shown
 * and then takes the front entry of the queue for its own kind, so a call that finds its queue
 * empty is still on record when it fails the test. The queues are independent: scripts must match
 * the order of calls within one kind, not between kinds.
 */
#include "TaviFakeUserIo.h"

#include <gtest/gtest.h>

void TTaviFakeUserIo::Message(TTaviMessageKind kind, const std::string& title,
                              const std::string& text) {
  // A message offers no choice; YesNo here only fills the field and says nothing about the box.
  Shown.push_back({"message", kind, title, text, TTaviQuestion::YesNo, {}});
}

TTaviAnswer TTaviFakeUserIo::Ask(TTaviMessageKind kind, const std::string& title,
                                 const std::string& text, TTaviQuestion buttons) {
  Shown.push_back({"ask", kind, title, text, buttons, {}});
  if (Answers.empty()) {
    // ADD_FAILURE marks the test as failed but does not leave the method, so an answer must still
    // be returned.
    ADD_FAILURE() << "unscripted question \"" << title << "\": " << text;
    return TTaviAnswer::Cancel;
  }
  TTaviAnswer answer = Answers.front();
  Answers.pop_front();
  return answer;
}

bool TTaviFakeUserIo::OpenFiles(const TTaviFileDialog& dialog, std::vector<std::string>& files) {
  Shown.push_back({"open", TTaviMessageKind::Information, dialog.Title, "", {}, dialog});
  if (OpenAnswers.empty()) {
    ADD_FAILURE() << "unscripted open dialog \"" << dialog.Title << "\"";
    return false;
  }
  files = OpenAnswers.front();
  OpenAnswers.pop_front();
  // An empty entry also clears the caller's list before it reports the cancel; only an unscripted
  // call leaves files untouched.
  return !files.empty();
}

bool TTaviFakeUserIo::SaveFile(const TTaviFileDialog& dialog, std::string& file) {
  Shown.push_back({"save", TTaviMessageKind::Information, dialog.Title, "", {}, dialog});
  if (SaveAnswers.empty()) {
    ADD_FAILURE() << "unscripted save dialog \"" << dialog.Title << "\"";
    return false;
  }
  file = SaveAnswers.front();
  SaveAnswers.pop_front();
  return !file.empty();
}

bool TTaviFakeUserIo::SelectFolder(const std::string& title, const std::string& initialDir,
                                   std::string& folder) {
  // The title and start folder are packed into a dialog record, so a test can check them through
  // Dialog as for the file dialogs.
  TTaviFileDialog dialog;
  dialog.Title = title;
  dialog.InitialDir = initialDir;
  Shown.push_back({"folder", TTaviMessageKind::Information, title, "", {}, dialog});
  if (FolderAnswers.empty()) {
    ADD_FAILURE() << "unscripted folder dialog \"" << title << "\"";
    return false;
  }
  folder = FolderAnswers.front();
  FolderAnswers.pop_front();
  return !folder.empty();
}

bool TTaviFakeUserIo::Choose(const std::string& title, const std::string& prompt,
                             const std::vector<std::string>& items, int& index) {
  Shown.push_back({"choose", TTaviMessageKind::Confirmation, title, prompt, {}, {}});
  // Stored before the queue is checked, so an unscripted choice leaves its items here too.
  ChoiceItems.push_back(items);
  if (ChooseAnswers.empty()) {
    ADD_FAILURE() << "unscripted choice \"" << title << "\"";
    return false;
  }
  index = ChooseAnswers.front();
  ChooseAnswers.pop_front();
  // The index is handed out even when it is refused: with 3 items, 2 gives true, while 3 and -1
  // give false but still reach the caller.
  return index >= 0 && index < static_cast<int>(items.size());
}

int TTaviFakeUserIo::AskButtons(TTaviMessageKind kind, const std::string& title,
                                const std::string& text, const std::vector<std::string>& buttons) {
  Shown.push_back({"buttons", kind, title, text, {}, {}});
  ButtonCaptions.push_back(buttons);
  if (ButtonAnswers.empty()) {
    ADD_FAILURE() << "unscripted question \"" << title << "\": " << text;
    return -1;
  }
  int index = ButtonAnswers.front();
  ButtonAnswers.pop_front();
  // Unlike Choose, a number out of range is not passed on: with 2 buttons a scripted 2 comes back
  // as -1.
  return index >= 0 && index < static_cast<int>(buttons.size()) ? index : -1;
}

void TTaviFakeUserIo::Busy(bool on) {
  ++BusyCalls;
  // The depth allows nesting: on, on, off leaves BusyDepth at 1 and BusyCalls at 3.
  BusyDepth += on ? 1 : -1;
  EXPECT_GE(BusyDepth, 0) << "busy cursor restored more often than set";
}

bool TTaviFakeUserIo::OpenDocument(const std::string& pathOrUrl) {
  OpenedDocuments.push_back(pathOrUrl);
  return OpenDocumentResult;
}

std::vector<std::string> TTaviFakeUserIo::Texts() const {
  std::vector<std::string> texts;
  for (const TShown& s : Shown)
    if (s.What == "message" || s.What == "ask" || s.What == "buttons") texts.push_back(s.Text);
  return texts;
}

const TTaviFakeUserIo::TShown& TTaviFakeUserIo::Last() const {
  // Static, so the reference stays valid after the return. A reference into Shown, in contrast,
  // may dangle once another box is recorded.
  static const TShown none;
  if (Shown.empty()) {
    ADD_FAILURE() << "no box was shown";
    return none;
  }
  return Shown.back();
}
