#include "pages/TaviViewerPage.h"

#include <algorithm>
#include <array>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "results/TaviWftWrite.h"

namespace {

constexpr double kImageMaxZoom = 40;
constexpr double kMapMaxZoom = 8;
constexpr int kUndoCapacity = 50;
constexpr int kMapZernikeOrder = 8;

}  // namespace

TTaviViewerPage::TTaviViewerPage(TTaviViewerPageView& view, TTaviSettings& settings,
                                 TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view), settings_(settings), io_(io), log_(std::move(log)), undo_(kUndoCapacity) {
  imageZoomer_ = std::make_unique<TImageZoomer>(
      view_.ImagePreview(), kImageMaxZoom,
      [this](TImageZoomer& z) { RenderImage(z.Zoom(), z.CenterX(), z.CenterY()); });
  // A zoomed map is drawn again, so that its colour bar and captions stay.
  mapZoomer_ = std::make_unique<TImageZoomer>(
      view_.ImageMap(), kMapMaxZoom,
      [this](TImageZoomer& z) { RenderMap(z.Zoom(), z.CenterX(), z.CenterY()); });
}

TTaviViewerPage::~TTaviViewerPage() = default;

void TTaviViewerPage::InitPage() {
  TTaviViewerOptions o;
  o.Channel = settings_.ViewerChannel;
  o.Stretch = settings_.ViewerStretch;
  o.HotPixels = settings_.ViewerHotPixels;
  o.Linked = settings_.ViewerLinked;
  suppress_ = true;
  view_.SetOptions(o);
  suppress_ = false;
  viewState_ = ImgViewState();
  view_.SetUndoEnabled(undo_.CanUndo());
  RedrawViewer();
}

void TTaviViewerPage::StoreOptions(TTaviSettings& settings) {
  const TTaviViewerOptions o = view_.Options();
  settings.ViewerChannel = o.Channel;
  settings.ViewerStretch = o.Stretch;
  settings.ViewerHotPixels = o.HotPixels;
  settings.ViewerLinked = o.Linked;
}

void TTaviViewerPage::ImgOpenClick() {
  TTaviFileDialog dialog;
  dialog.Title = "Open image";
  dialog.Filter = kViewerOpenFilter;
  dialog.MustExist = true;
  if (!settings_.LastImageDir.empty() && DirectoryExists(settings_.LastImageDir))
    dialog.InitialDir = settings_.LastImageDir;
  else if (!currentFile_.empty() && DirectoryExists(ExtractFilePath(currentFile_)))
    dialog.InitialDir = ExtractFilePath(currentFile_);  // a file from the command line or a job
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files) || files.empty()) return;
  settings_.LastImageDir = ExtractFilePath(files[0]);
  OpenViewerFile(files[0]);
}

void TTaviViewerPage::SaveMapClick() {
  if (kind_ != TTaviViewKind::WavefrontMap) return;
  TTaviFileDialog dialog;
  dialog.Title = "Save map";
  dialog.Filter = "Wavefront maps (*.wft)|*.wft";
  dialog.DefaultExt = "wft";
  dialog.InitialDir = ExtractFileDir(currentFile_);
  dialog.FileName = BaseNameWithoutExt(currentFile_) + "-dftfringe.wft";
  dialog.MustExist = false;
  dialog.ConfirmOverwrite = true;
  std::string file;
  if (!io_.SaveFile(dialog, file)) return;
  TTaviBusyScope busy(io_);
  TTaviWftData map;
  std::string error;
  // On the file's own sampling, with the null the map is shown with.
  const bool saved = ReadWftMap(currentFile_, kWftFileGrid, 0, map, error, kWftDefaultWavelengthNm,
                                view_.MapConic()) &&
                     WriteDftFringeMap(file, map, error);
  if (!saved) {
    io_.Message(TTaviMessageKind::Error, "Save map", "The map was not saved: " + error);
    return;
  }
  const std::string text = "saved for DFTFringe: " + file + " (" +
                           Format("%d x %d samples, null state: ", map.GridSize, map.GridSize) +
                           WrittenNullText(map) + ")";
  if (log_) log_("map " + text);
  io_.Status("Map " + text);
}

void TTaviViewerPage::ClearLoaded() {
  // The planes of a large frame go before the next one is read.
  display_ = TTaviDisplayPrep();
  stretches_.clear();
  image_ = TTaviRawImage();
  map_ = TTaviWftData();
  mapFigure_ = TDoubleImage();
}

void TTaviViewerPage::SetFacts(std::vector<std::string> lines) {
  facts_ = std::move(lines);
  view_.SetFacts(facts_);
}

void TTaviViewerPage::ShowLoadError(const std::string& error) {
  kind_ = TTaviViewKind::None;
  ClearLoaded();
  SetFacts({ExtractFileName(currentFile_), "Error: " + error});
  // The facts panel cuts long lines: the preview shows them in full.
  noPictureText_ = facts_[0] + "\n" + facts_[1];
  if (log_) log_("preview: " + currentFile_ + ": " + error);
}

void TTaviViewerPage::OpenViewerFile(const std::string& fileName) {
  TTaviBusyScope busy(io_);
  currentFile_ = fileName;
  noPictureText_ = kViewerPlaceholder;
  // A camera image is read into the planes of the one before (a series of
  // frames of one size takes no fresh memory); a plane of another size goes
  // before the new one is taken.
  std::array<TDoubleImage, 3> planes = std::move(image_.Planes);
  ClearLoaded();
  std::string error;
  if (!IsMapFile(fileName)) {
    image_.Planes = std::move(planes);
    if (LoadCameraImage(view_.Options().HotPixels, error)) {
      kind_ = TTaviViewKind::CameraImage;
      RebuildDisplay();
    } else {
      ShowLoadError(error);
    }
  } else if (ReadWftMap(fileName, 0, kMapZernikeOrder, map_, error, kWftDefaultWavelengthNm,
                        view_.MapConic())) {
    kind_ = TTaviViewKind::WavefrontMap;
    mapFigure_ = AlignedMap(map_, &mapRemoved_);
    SetFacts(MapFacts(fileName, map_, mapFigure_, mapRemoved_));
  } else {
    ShowLoadError(error);
  }
  view_.SetFileLabel(fileName);
  view_.SetMapShown(kind_ == TTaviViewKind::WavefrontMap);
  imageZoomer_->ResetZoom();
  mapZoomer_->ResetZoom();
  RedrawViewer();
}

// As tavi-tool stats loads it: a mosaic has its hot pixels replaced before
// it is debayered (afterwards their neighbours carry their values).
bool TTaviViewerPage::LoadCameraImage(bool hotPixels, std::string& error) {
  loadedHot_ = hotPixels;  // the image is read into its own planes again
  return LoadRawImage(currentFile_, DisplayLoadOptions(hotPixels), image_, error);
}

void TTaviViewerPage::RebuildDisplay() {
  if (kind_ != TTaviViewKind::CameraImage) return;
  display_ = TTaviDisplayPrep();
  stretches_.clear();
  const TTaviViewerOptions o = view_.Options();
  // Only a mosaic is loaded differently with hot pixels on; an image loaded
  // so without one (no mosaic count) serves both.
  const bool sameEitherWay = loadedHot_ && image_.MosaicHotPixels < 0;
  std::string error;
  if (o.HotPixels != loadedHot_ && !sameEitherWay && !LoadCameraImage(o.HotPixels, error)) {
    ShowLoadError(error);
    return;
  }
  view_.SetLinkedEnabled(o.Channel == kDisplayRgbColour && image_.IsColour);
  TTaviDisplayPrep prep;
  if (!PrepareDisplay(image_, currentFile_, o.Channel, o.HotPixels, o.Linked, prep)) return;
  std::vector<std::string> lines = std::move(prep.StatLines);
  lines.insert(lines.end(), prep.InfoLines.begin(), prep.InfoLines.end());
  display_ = std::move(prep);
  SetFacts(std::move(lines));
}

const TDoubleImage& TTaviViewerPage::DisplayPlane() const { return *display_.AnalysisPlane; }

std::vector<const TDoubleImage*> TTaviViewerPage::ColourPlanes() const {
  std::vector<const TDoubleImage*> planes;
  for (const TTaviShownPlane& p : display_.ColourPlanes) planes.push_back(&*p);
  return planes;
}

void TTaviViewerPage::RenderImage(double zoom, double cx, double cy) {
  if (kind_ == TTaviViewKind::None) {
    // Zooming the placeholder keeps showing it.
    ShowMessagePicture(view_.ImagePreview(), noPictureText_);
    return;
  }
  const TTaviViewerOptions o = view_.Options();
  const bool linked = display_.ColourPlanes.size() == 3 && o.Linked;  // grey is never linked
  // The zoomer counts in pixels of the picture, the pan is in control
  // coordinates: they differ by the device pixel ratio.
  const double ratio = std::max(1e-3, view_.ImagePreview().PictureRatio());
  DrawImageStretched(view_.ImagePreview(), display_.Shown(), Stretches(o.Stretch == 1, linked),
                     ExtractFileName(currentFile_), TGrayOverlay(), false, zoom, cx / ratio,
                     cy / ratio);
}

const std::vector<TTaviStretch>& TTaviViewerPage::Stretches(bool automatic, bool linked) {
  if (stretches_.empty() || automatic != stretchAuto_ || linked != stretchLinked_) {
    stretches_ = ImageStretches(display_.Shown(), 0.5, 99.8, false, automatic, linked);
    stretchAuto_ = automatic;
    stretchLinked_ = linked;
  }
  return stretches_;
}

void TTaviViewerPage::RenderMap(double zoom, double cx, double cy) {
  // The zoomer counts device pixels, the drawing picture pixels.
  const double ratio = std::max(1e-3, view_.ImageMap().PictureRatio());
  DrawMap(view_.ImageMap(), mapFigure_, map_.Mask, ExtractFileName(currentFile_) + " - wavefront",
          0, "nm", false, TMapView{MapRemovalText(mapRemoved_), zoom, cx / ratio, cy / ratio});
}

void TTaviViewerPage::RedrawViewer() {
  view_.ShowKind(kind_);
  switch (kind_) {
    case TTaviViewKind::CameraImage:
      // The whole picture becomes the zoomer's Source; a zoomed view is then
      // drawn again at its zoom and centre.
      RenderImage(1, 0, 0);
      break;
    case TTaviViewKind::WavefrontMap:
      // As the camera image: the whole picture first, then a zoomed view again.
      RenderMap(1, 0, 0);
      break;
    case TTaviViewKind::None: ShowMessagePicture(view_.ImagePreview(), noPictureText_); break;
  }
}

std::string TTaviViewerPage::ImgViewState() { return ViewerStateText(view_.Options()); }

void TTaviViewerPage::ImgOptionChange() {
  if (suppress_) return;
  if (!viewState_.empty()) undo_.Push(viewState_, 0);
  viewState_ = ImgViewState();
  view_.SetUndoEnabled(undo_.CanUndo());
  if (kind_ != TTaviViewKind::CameraImage) return;
  TTaviBusyScope busy(io_);
  RebuildDisplay();
  RedrawViewer();
}

void TTaviViewerPage::ImgUndoClick() {
  if (!undo_.CanUndo()) return;
  const TTaviViewerOptions o = ParseViewerState(undo_.Pop());
  suppress_ = true;
  view_.SetOptions(o);
  suppress_ = false;
  viewState_ = ImgViewState();
  view_.SetUndoEnabled(undo_.CanUndo());
  if (kind_ != TTaviViewKind::CameraImage) return;
  TTaviBusyScope busy(io_);
  RebuildDisplay();
  RedrawViewer();
}

void TTaviViewerPage::MapConicChange() {
  if (kind_ == TTaviViewKind::WavefrontMap) OpenViewerFile(currentFile_);
}

bool TTaviViewerPage::RunCommand(TTaviCommandId command) {
  switch (command) {
    case cmImgOpen: ImgOpenClick(); return true;
    case cmImgUndo: ImgUndoClick(); return true;
    case cmImgSaveMap: SaveMapClick(); return true;
    default: return false;
  }
}
