/*
 * Zooms and pans the picture of a view by a zoom factor and a centre in source pixels. Whole
 * pictures arrive through DeliverPicture and SetSource; wheel and drag change factor and centre
 * and end in RenderView, which clamps them and shows the source, asks the owner's callback for a
 * render, or enlarges its own copy. The view holds a plain pointer to its zoomer, cleared in the
 * destructor, so the view must outlive the zoomer.
 */
#include "pages/TaviZoom.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/TaviText.h"

namespace {

// The grey "zoom 2.0x" note at the top right: Arial 7 points at 96 ppi.
void DrawZoomNote(QImage& picture, double zoom) {
  QFont font("Arial");
  font.setPixelSize(static_cast<int>(std::lround(7 * 96.0 / 72.0)));
  const QString text = QString::fromStdString(Format("zoom %.1fx", zoom));
  QPainter p(&picture);
  p.setFont(font);
  p.setPen(QColor(128, 128, 128));
  const QFontMetrics fm(font);
  const int width = static_cast<int>(std::lround(picture.width() / picture.devicePixelRatio()));
  p.drawText(width - fm.horizontalAdvance(text) - 4, 3 + fm.ascent(), text);
}

}  // namespace

void TTaviZoomView::DeliverPicture(const QImage& picture, bool zoomedRender) {
  if (zoomer_ && !zoomedRender)
    zoomer_->SetSource(picture);
  else
    SetPicture(picture);
}

TImageZoomer::TImageZoomer(TTaviZoomView& view, double maxZoom, TRender onRender)
    : view_(view), maxZoom_(std::max(1.0, maxZoom)), onRender_(std::move(onRender)) {
  centerX_ = SourceWidth() / 2;
  centerY_ = SourceHeight() / 2;
  view_.zoomer_ = this;
}

TImageZoomer::~TImageZoomer() {
  // Another zoomer may have taken over the view since; its pointer must then stay.
  if (view_.zoomer_ == this) view_.zoomer_ = nullptr;
}

double TImageZoomer::SourceWidth() const {
  return source_.isNull() ? view_.PictureWidth() : source_.width();
}

double TImageZoomer::SourceHeight() const {
  return source_.isNull() ? view_.PictureHeight() : source_.height();
}

void TImageZoomer::Clamp() {
  zoom_ = std::clamp(zoom_, 1.0, maxZoom_);
  const double sw = SourceWidth(), sh = SourceHeight();
  // Half of the visible region. A source 800 wide at zoom 2 shows 400 pixels, so the centre is
  // held between 200 and 600 and the region stays inside the source.
  const double halfW = sw * 0.5 / zoom_, halfH = sh * 0.5 / zoom_;
  centerX_ = std::min(std::max(centerX_, halfW), sw - halfW);
  centerY_ = std::min(std::max(centerY_, halfH), sh - halfH);
}

void TImageZoomer::UpdateCursor() {
  if (IsZoomed()) {
    view_.SetViewCursor(dragging_ ? TTaviViewCursor::Move : TTaviViewCursor::Hand);
    cursorChanged_ = true;
  } else if (cursorChanged_) {
    view_.SetViewCursor(TTaviViewCursor::Default);
    cursorChanged_ = false;
  }
}

void TImageZoomer::RenderView() {
  Clamp();
  UpdateCursor();
  if (!IsZoomed()) {
    view_.SetPicture(source_);
  } else if (onRender_) {
    // While this is set, SetSource only shows the picture it gets. Without it, a picture delivered
    // from inside the callback would lead back to RenderView and recurse.
    rendering_ = true;
    onRender_(*this);
    rendering_ = false;
  } else if (view_.PictureWidth() > 0 && view_.PictureHeight() > 0 && !source_.isNull()) {
    ShowEnlarged();
  }
}

void TImageZoomer::ShowEnlarged() {
  const double sw = SourceWidth(), sh = SourceHeight();
  const int x0 = static_cast<int>(std::lround(centerX_ - 0.5 * sw / zoom_));
  const int y0 = static_cast<int>(std::lround(centerY_ - 0.5 * sh / zoom_));
  const int x1 = static_cast<int>(std::lround(centerX_ + 0.5 * sw / zoom_));
  const int y1 = static_cast<int>(std::lround(centerY_ + 0.5 * sh / zoom_));
  // At the source's device pixel ratio, so that the copy covers the control as it did.
  QImage picture(source_.width(), source_.height(), QImage::Format_RGB888);
  picture.setDevicePixelRatio(source_.devicePixelRatio());
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(QPointF(0, 0), picture.deviceIndependentSize()), source_,
                QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)));
  }
  DrawZoomNote(picture, zoom_);
  view_.SetPicture(picture);
}

void TImageZoomer::SetSource(const QImage& picture) {
  // Compared before source_ is replaced, since the old size decides whether zoom and centre are
  // kept.
  const bool same = picture.size() == source_.size() && !source_.isNull();
  source_ = picture;
  if (rendering_) {
    view_.SetPicture(picture);
    return;
  }
  if (!same) {
    zoom_ = 1;
    centerX_ = SourceWidth() / 2;
    centerY_ = SourceHeight() / 2;
  }
  RenderView();
}

void TImageZoomer::ResetZoom() {
  zoom_ = 1;
  centerX_ = SourceWidth() / 2;
  centerY_ = SourceHeight() / 2;
  dragging_ = false;
  RenderView();
}

void TImageZoomer::ControlToView(double x, double y, double& vx, double& vy) const {
  const QImage& shown = view_.ShownPicture();
  const TTaviRect r = view_.ShownRect();
  if (shown.isNull() || r.Width <= 0 || r.Height <= 0) {
    vx = x;
    vy = y;
    return;
  }
  // From control to picture pixels: a picture 1600 wide drawn 800 wide from the left edge turns x
  // = 100 into 200.
  vx = shown.width() * (x - r.Left) / r.Width;
  vy = shown.height() * (y - r.Top) / r.Height;
}

void TImageZoomer::WheelZoom(double mx, double my, double steps) {
  const QImage& shown = view_.ShownPicture();
  if (shown.isNull() || shown.width() <= 0 || shown.height() <= 0) return;
  double vx, vy;
  ControlToView(mx, my, vx, vy);
  const double sw = SourceWidth(), sh = SourceHeight();
  // The source point under the mouse, which stays there at the new zoom. With a source 800 wide,
  // zoom 1 and centre 400, the pointer at 600 is over 600; at zoom 1.25 the centre becomes 600 -
  // 200 / 1.25 = 440.
  const double sx = (vx - sw / 2) / zoom_ + centerX_;
  const double sy = (vy - sh / 2) / zoom_ + centerY_;
  const double wanted = std::clamp(zoom_ * std::pow(1.25, steps), 1.0, maxZoom_);
  if (std::fabs(wanted - zoom_) < 1e-9) return;
  zoom_ = wanted;
  centerX_ = sx - (vx - sw / 2) / zoom_;
  centerY_ = sy - (vy - sh / 2) / zoom_;
  RenderView();
}

void TImageZoomer::MouseDown(TTaviMouseButton button, double x, double y) {
  if (button == TTaviMouseButton::Right || !IsZoomed()) return;
  dragging_ = true;
  ControlToView(x, y, dragX_, dragY_);
  dragCenterX_ = centerX_;
  dragCenterY_ = centerY_;
  UpdateCursor();
}

void TImageZoomer::MouseMove(double x, double y) {
  if (!dragging_) return;
  double vx, vy;
  ControlToView(x, y, vx, vy);
  // Measured from the start of the drag, not from the last move, so a centre clamped on the way
  // does not shift the rest of the drag. At zoom 2, 100 picture pixels move the centre by 50.
  centerX_ = dragCenterX_ - (vx - dragX_) / zoom_;
  centerY_ = dragCenterY_ - (vy - dragY_) / zoom_;
  RenderView();
}

void TImageZoomer::MouseUp() {
  if (!dragging_) return;
  dragging_ = false;
  UpdateCursor();
}

void TImageZoomer::DoubleClick() {
  if (IsZoomed()) ResetZoom();
}
