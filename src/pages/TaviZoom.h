#pragma once
// Zoom (mouse wheel), pan (drag) and the return to the whole picture (double
// click) for an image view that shows a picture drawn at view size. With an
// OnRender callback the owner draws the visible region again at full detail
// (camera pixels, not enlarged screen pixels); without one the zoomer
// enlarges its own copy of the picture.

#include <QImage>
#include <cmath>
#include <functional>

#include "pages/TaviLayout.h"
#include "results/TaviDraw.h"

enum class TTaviViewCursor { Default, Hand, Move };
enum class TTaviMouseButton { Left, Middle, Right };

class TImageZoomer;

// A picture control that also tells where its picture lies and takes a
// cursor. While a zoomer serves it, it hands the whole pictures drawn for it
// to that zoomer; zoomed renders and the zoomer's own pictures it shows.
class TTaviZoomView : public TTaviPictureControl {
 public:
  void DeliverPicture(const QImage& picture, bool zoomedRender) override;
  // The picture shown now (null when none).
  virtual const QImage& ShownPicture() const = 0;
  // Where the control draws that picture, in control coordinates.
  // In control coordinates: a picture drawn at a device pixel ratio covers
  // its size divided by that ratio.
  virtual TTaviRect ShownRect() const {
    const QImage& shown = ShownPicture();
    const double ratio = shown.devicePixelRatio() > 0 ? shown.devicePixelRatio() : 1.0;
    return {0, 0, static_cast<int>(std::lround(shown.width() / ratio)),
            static_cast<int>(std::lround(shown.height() / ratio))};
  }
  virtual void SetViewCursor(TTaviViewCursor cursor) = 0;

 private:
  friend class TImageZoomer;
  TImageZoomer* zoomer_ = nullptr;
};

// A view of a given size in memory (page logic tests, benchmarks).
class TTaviMemoryZoomView : public TTaviZoomView {
 public:
  TTaviMemoryZoomView(int width, int height) : width_(width), height_(height) {}
  int PictureWidth() const override { return width_; }
  int PictureHeight() const override { return height_; }
  double PictureRatio() const override { return Ratio; }
  void SetPicture(const QImage& picture) override {
    Picture = picture;
    ++ShowCount;
  }
  const QImage& ShownPicture() const override { return Picture; }
  void SetViewCursor(TTaviViewCursor cursor) override {
    Cursor = cursor;
    ++CursorSets;
  }
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
  }

  QImage Picture;
  int ShowCount = 0;
  double Ratio = 1.0;  // device pixels per control pixel
  TTaviViewCursor Cursor = TTaviViewCursor::Default;
  int CursorSets = 0;

 private:
  int width_, height_;
};

class TImageZoomer {
 public:
  using TRender = std::function<void(TImageZoomer& zoomer)>;

  // maxZoom below 1 becomes 1. The zoomer serves the view until it is destroyed.
  TImageZoomer(TTaviZoomView& view, double maxZoom, TRender onRender = nullptr);
  ~TImageZoomer();
  TImageZoomer(const TImageZoomer&) = delete;
  TImageZoomer& operator=(const TImageZoomer&) = delete;

  // A new whole picture drawn for the view; one of the Source's size
  // keeps zoom and centre, any other returns to the whole picture.
  void SetSource(const QImage& picture);
  void ResetZoom();
  // Shows what zoom and centre ask for (after clamping them).
  void RenderView();
  bool IsZoomed() const { return zoom_ > 1.0001; }

  // Mouse position in control coordinates; steps = wheel delta / 120.
  void WheelZoom(double mx, double my, double steps);
  void MouseDown(TTaviMouseButton button, double x, double y);
  void MouseMove(double x, double y);
  void MouseUp();
  void DoubleClick();

  TTaviZoomView& View() const { return view_; }
  const QImage& Source() const { return source_; }
  double Zoom() const { return zoom_; }
  double CenterX() const { return centerX_; }
  double CenterY() const { return centerY_; }
  double MaxZoom() const { return maxZoom_; }
  bool Dragging() const { return dragging_; }
  bool Rendering() const { return rendering_; }

 private:
  double SourceWidth() const;
  double SourceHeight() const;
  void Clamp();
  void UpdateCursor();
  void ShowEnlarged();
  // Control to the shown picture's coordinates.
  void ControlToView(double x, double y, double& vx, double& vy) const;

  TTaviZoomView& view_;
  QImage source_;
  double zoom_ = 1;
  double centerX_ = 0, centerY_ = 0;
  double maxZoom_;
  TRender onRender_;
  bool rendering_ = false;
  bool dragging_ = false;
  double dragX_ = 0, dragY_ = 0;              // drag start point
  double dragCenterX_ = 0, dragCenterY_ = 0;  // centre at the drag start
  bool cursorChanged_ = false;
};
