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
  // A map shown: its controls (Save map, the conic of its null) on, the
  // camera image's (channel, hot pixels, stretch, linked) off; else the other way.
  virtual void SetMapShown(bool shown) = 0;
  virtual void SetFileLabel(const std::string& text) = 0;
  virtual void SetFacts(const std::vector<std::string>& lines) = 0;
  // The target conic of a raw DFTFringe map opened on its own (its null);
  // a view without a field for it takes the paraboloid.
  virtual double MapConic() { return kDefaultNullConic; }
  // ImagePreview is visible unless the kind is a map; ImageMap only then.
  virtual void ShowKind(TTaviViewKind kind) = 0;
  virtual TTaviZoomView& ImagePreview() = 0;
  virtual TTaviZoomView& ImageMap() = 0;
};
