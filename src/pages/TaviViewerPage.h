#pragma once
// The viewer page's logic: one camera image or wavefront map at a time, the
// display options (channel, stretch, hot pixels, linked colour) with their
// undo history, the facts beside the picture, and the two zoomers of the
// views. What the user sees goes to the view (the widgets, or a fake in
// tests); dialogs go through the user interface.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/TaviImageLoad.h"
#include "pages/TaviUndo.h"
#include "pages/TaviZoom.h"
#include "results/TaviWftMap.h"

class TTaviSettings;
class TTaviUserIo;

enum class TTaviViewKind { None, CameraImage, WavefrontMap };

// The four option controls: channel box index (0..4 the TTaviChannel
// values, 5 "RGB colour"), stretch box index (0 linear 0.5-99.8 %, 1 Auto
// STF), and the two check marks.
struct TTaviViewerOptions {
  int Channel = 5;
  int Stretch = 0;
  bool HotPixels = false;
  bool Linked = true;
  bool operator==(const TTaviViewerOptions&) const = default;
};

// The widgets of the page as the logic sees them. Setters never run the
// widgets' change handlers back into the logic.
class TTaviViewerPageView {
 public:
  virtual ~TTaviViewerPageView() = default;

  virtual TTaviViewerOptions Options() = 0;
  virtual void SetOptions(const TTaviViewerOptions& options) = 0;
  virtual void SetLinkedEnabled(bool enabled) = 0;
  virtual void SetUndoEnabled(bool enabled) = 0;
  virtual void SetFileLabel(const std::string& text) = 0;
  virtual void SetFacts(const std::vector<std::string>& lines) = 0;
  // ImagePreview is visible unless the kind is a map; ImageMap only then.
  virtual void ShowKind(TTaviViewKind kind) = 0;
  virtual TTaviZoomView& ImagePreview() = 0;
  virtual TTaviZoomView& ImageMap() = 0;
};

extern const char* const kViewerOpenFilter;
extern const char* const kViewerPlaceholder;  // "Open a camera image or a .wft map"

// The options as state text: "channel", "hot", "stretch" and "linked" pairs
// in this order, one per line.
std::string ViewerStateText(const TTaviViewerOptions& options);
// Unreadable numbers count as 0; hot is on only for "1", linked off only for "0".
TTaviViewerOptions ParseViewerState(const std::string& state);
// The facts list of a map (file name, size, lambda, pupil, PV/RMS, Zernike terms).
std::vector<std::string> MapFacts(const std::string& fileName, const TTaviWftData& map);

class TTaviViewerPage {
 public:
  TTaviViewerPage(TTaviViewerPageView& view, TTaviSettings& settings, TTaviUserIo& io,
                  std::function<void(const std::string&)> log);
  ~TTaviViewerPage();

  // Options from the settings (without running the change handler), the
  // undo baseline, and the placeholder.
  void InitPage();
  // The options back into the settings.
  void StoreOptions(TTaviSettings& settings);

  void ImgOpenClick();
  void OpenViewerFile(const std::string& fileName);
  void RebuildDisplay();
  void RenderImage(double zoom, double cx, double cy);
  void RenderMap();
  void RedrawViewer();
  std::string ImgViewState();
  void ImgOptionChange();
  void ImgUndoClick();

  const std::string& CurrentFile() const { return currentFile_; }
  TTaviViewKind ViewKind() const { return kind_; }
  // The plane shown in grey and the source of the statistics.
  const TDoubleImage& DisplayPlane() const;
  // Red, green and blue of an RGB display; empty otherwise.
  const std::vector<TDoubleImage>& ColourPlanes() const;
  const std::vector<std::string>& Facts() const { return facts_; }
  TImageZoomer& ImageZoomer() { return *imageZoomer_; }
  TImageZoomer& MapZoomer() { return *mapZoomer_; }
  std::vector<TImageZoomer*> Zoomers() { return {imageZoomer_.get(), mapZoomer_.get()}; }
  const TTaviUndo& Undo() const { return undo_; }

 private:
  void ClearLoaded();
  bool LoadCameraImage(bool hotPixels, std::string& error);
  void SetFacts(std::vector<std::string> lines);
  void ShowLoadError(const std::string& error);
  const std::vector<TTaviStretch>& Stretches(bool automatic, bool linked);

  TTaviViewerPageView& view_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<TImageZoomer> imageZoomer_, mapZoomer_;
  TTaviUndo undo_;

  std::string currentFile_;
  TTaviViewKind kind_ = TTaviViewKind::None;
  TTaviRawImage image_;
  bool loadedHot_ = false;  // image_ was loaded with hot pixels replaced on its mosaic
  TTaviWftData map_;
  // The planes drawn: the three colour planes of an RGB display, else the
  // display plane alone; the analysis plane is kept apart only beside colour.
  std::vector<TDoubleImage> shown_;
  TDoubleImage analysis_;
  // The stretch of the shown planes, kept while only zoom and centre change.
  std::vector<TTaviStretch> stretches_;
  bool stretchAuto_ = false, stretchLinked_ = false;
  std::vector<std::string> facts_;
  std::string noPictureText_ = kViewerPlaceholder;  // or the error of the last open
  std::string viewState_;
  bool suppress_ = false;
};
