#pragma once
// The viewer page: one camera image or wavefront map with display options.

#include <string>

#include "pages/ui/TaviPageFrame.h"

class TViewerFrame : public TTaviPageFrame {
  Q_OBJECT
 public:
  explicit TViewerFrame(QWidget* parent = nullptr);

  // Loads and shows a file (the open button, the menu, the command line).
  virtual void OpenViewerFile(const std::string& fileName);
  const std::string& CurrentFile() const { return currentFile_; }

 private:
  std::string currentFile_;
};
