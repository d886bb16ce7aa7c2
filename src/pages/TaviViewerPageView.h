#pragma once
// The widgets of the viewer page as its logic sees them: the option
// controls, the undo button, the file label, the facts list and the two
// views that the zoomers drive.

#include <string>
#include <vector>

#include "pages/TaviViewerPageRules.h"
#include "pages/TaviZoom.h"

// Setters never run the widgets' change handlers back into the logic.
class TTaviViewerPageView {
 public:
  virtual ~TTaviViewerPageView() = default;

  virtual TTaviViewerOptions Options() = 0;
  virtual void SetOptions(const TTaviViewerOptions& options) = 0;
  virtual void SetLinkedEnabled(bool enabled) = 0;
  virtual void SetUndoEnabled(bool enabled) = 0;
  // The button that saves a shown map in DFTFringe's format.
  virtual void SetSaveMapEnabled(bool enabled) = 0;
  virtual void SetFileLabel(const std::string& text) = 0;
  virtual void SetFacts(const std::vector<std::string>& lines) = 0;
  // ImagePreview is visible unless the kind is a map; ImageMap only then.
  virtual void ShowKind(TTaviViewKind kind) = 0;
  virtual TTaviZoomView& ImagePreview() = 0;
  virtual TTaviZoomView& ImageMap() = 0;
};
