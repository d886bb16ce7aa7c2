#pragma once
// The results page: evaluated jobs, their figures, comparison and protocols.

#include <string>

#include "pages/ui/TaviPageFrame.h"

class TResultsFrame : public TTaviPageFrame {
  Q_OBJECT
 public:
  explicit TResultsFrame(QWidget* parent = nullptr);

  // The protocol run of "--test-results=" + text; returns the exit code.
  virtual int RunCommandLine(const std::string& text);
};
