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

#include "imaging/TaviDisplay.h"
#include "imaging/TaviImageLoad.h"
#include "pages/TaviCommands.h"
#include "pages/TaviUndo.h"
#include "pages/TaviViewerPageView.h"
#include "results/TaviResult.h"

class TTaviSettings;
class TTaviUserIo;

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
  // The shown map, read again on its file's own sampling, written in
  // DFTFringe's text format where the user chooses.
  void SaveMapClick();
  void OpenViewerFile(const std::string& fileName);
  void RebuildDisplay();
  void RenderImage(double zoom, double cx, double cy);
  // The map whose figures the facts give, zoomed about (cx, cy) in the view's device pixels.
  void RenderMap(double zoom, double cx, double cy);
  void RedrawViewer();
  std::string ImgViewState();
  void ImgOptionChange();
  void ImgUndoClick();
  // The conic field changed: a map shown is read again with its null for the new conic.
  void MapConicChange();
  // The page's commands (open, undo); false for another page's.
  bool RunCommand(TTaviCommandId command);

  const std::string& CurrentFile() const { return currentFile_; }
  TTaviViewKind ViewKind() const { return kind_; }
  // The plane shown in grey and the source of the statistics.
  const TDoubleImage& DisplayPlane() const;
  // Red, green and blue of an RGB display; empty otherwise.
  std::vector<const TDoubleImage*> ColourPlanes() const;
  const std::vector<std::string>& Facts() const { return facts_; }
  TImageZoomer& ImageZoomer() { return *imageZoomer_; }
  TImageZoomer& MapZoomer() { return *mapZoomer_; }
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
  TDoubleImage mapFigure_;      // map_ without the terms that depend on the alignment
  TTaviMapRemoval mapRemoved_;  // which terms those are
  // The planes drawn and the statistics' plane, mostly image_'s own planes
  // (it outlives them: display_ is cleared before image_ changes).
  TTaviDisplayPrep display_;
  // The stretch of the shown planes, kept while only zoom and centre change.
  std::vector<TTaviStretch> stretches_;
  bool stretchAuto_ = false, stretchLinked_ = false;
  std::vector<std::string> facts_;
  std::string noPictureText_ = kViewerPlaceholder;  // or the error of the last open
  std::string viewState_;
  bool suppress_ = false;
};
