#include "pages/ui/ViewerFrameUnit.h"

TViewerFrame::TViewerFrame(QWidget* parent) : TTaviPageFrame(parent) {
  setObjectName("ViewerFrame");
}

void TViewerFrame::OpenViewerFile(const std::string& fileName) { currentFile_ = fileName; }
