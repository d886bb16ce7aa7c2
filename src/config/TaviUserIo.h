#pragma once
// What the user sees and answers: message boxes, questions, file and folder
// dialogs, the status line, the busy cursor, opening documents. Page logic
// talks only to this interface; the window implements it with widgets and
// the tests with a scripted fake, so no test ever waits for a person.

#include <string>
#include <vector>

enum class TTaviMessageKind { Information, Warning, Error, Confirmation };

// The buttons of a question; the answer is one of them.
enum class TTaviQuestion { YesNo, YesNoCancel, OkCancel };
enum class TTaviAnswer { Ok, Yes, No, Cancel };

// One filter entry of a file dialog: "Images (FITS, ...)" and "*.fits;*.fit".
struct TTaviFileFilter {
  std::string Name;
  std::string Patterns;  // ";"-separated
  bool operator==(const TTaviFileFilter&) const = default;
};

// Parses the "Name|patterns|Name|patterns" form into entries.
std::vector<TTaviFileFilter> ParseFileFilter(const std::string& filter);

struct TTaviFileDialog {
  std::string Title;
  std::string Filter;   // "Name|patterns|..." form
  int FilterIndex = 0;  // zero-based index of the preselected entry
  std::string InitialDir;
  std::string FileName;    // proposed name (save dialogs)
  std::string DefaultExt;  // without ".", added to a typed name without extension
  bool MultiSelect = false;
  bool MustExist = true;
  bool ConfirmOverwrite = true;
};

class TTaviUserIo {
 public:
  virtual ~TTaviUserIo() = default;

  // A box with one OK button.
  virtual void Message(TTaviMessageKind kind, const std::string& title,
                       const std::string& text) = 0;
  virtual TTaviAnswer Ask(TTaviMessageKind kind, const std::string& title, const std::string& text,
                          TTaviQuestion buttons) = 0;
  // True when confirmed; files holds the chosen files in the dialog's order.
  virtual bool OpenFiles(const TTaviFileDialog& dialog, std::vector<std::string>& files) = 0;
  virtual bool SaveFile(const TTaviFileDialog& dialog, std::string& file) = 0;
  virtual bool SelectFolder(const std::string& title, const std::string& initialDir,
                            std::string& folder) = 0;
  // A modal choice of one item of a drop-down list below the prompt; false
  // when cancelled, else index is the chosen item. Without a dialog of its
  // own an implementation cancels.
  virtual bool Choose(const std::string& title, const std::string& prompt,
                      const std::vector<std::string>& items, int& index) {
    (void)title, (void)prompt, (void)items;
    index = -1;
    return false;
  }
  // A question whose buttons carry the given captions, in order; the index
  // of the chosen button, -1 when the box was closed. Without a dialog of
  // its own an implementation answers -1.
  virtual int AskButtons(TTaviMessageKind kind, const std::string& title, const std::string& text,
                         const std::vector<std::string>& buttons) {
    (void)kind, (void)title, (void)text, (void)buttons;
    return -1;
  }
  // The status line of the window that owns the logic.
  virtual void Status(const std::string& text) = 0;
  // Busy cursor on (true) or back to normal (false); calls may nest.
  virtual void Busy(bool on) = 0;
  // Lets pending window events run during a long action.
  virtual void ProcessEvents() = 0;
  // Opens a document or web address with the desktop's program; false when
  // there is none.
  virtual bool OpenDocument(const std::string& pathOrUrl) = 0;
};

// Busy cursor for the lifetime of the object.
class TTaviBusyScope {
 public:
  explicit TTaviBusyScope(TTaviUserIo& io) : io_(io) { io_.Busy(true); }
  ~TTaviBusyScope() { io_.Busy(false); }
  TTaviBusyScope(const TTaviBusyScope&) = delete;
  TTaviBusyScope& operator=(const TTaviBusyScope&) = delete;

 private:
  TTaviUserIo& io_;
};
