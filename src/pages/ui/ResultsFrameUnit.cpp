#include "pages/ui/ResultsFrameUnit.h"

#include <cstdio>

TResultsFrame::TResultsFrame(QWidget* parent) : TTaviPageFrame(parent) {
  setObjectName("ResultsFrame");
}

int TResultsFrame::RunCommandLine(const std::string& text) {
  // Until the protocol run exists, the run ends with the code of a run that
  // wrote nothing.
  std::fprintf(stderr, "--test-results=%s: the protocol run is not available in this build\n",
               text.c_str());
  return 2;
}
