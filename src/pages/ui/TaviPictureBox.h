#pragma once
// The picture control of the window: a widget that shows the last finished
// picture the drawing functions handed it, at its top-left corner, and takes
// the cursor a zoomer asks for.

#include <QImage>
#include <QWidget>
#include <functional>

#include "pages/TaviZoom.h"

class TTaviPictureBox : public QWidget, public TTaviZoomView {
  Q_OBJECT

 public:
  explicit TTaviPictureBox(QWidget* parent = nullptr);

  int PictureWidth() const override { return width(); }
  int PictureHeight() const override { return height(); }
  double PictureRatio() const override { return devicePixelRatioF(); }
  void SetPicture(const QImage& picture) override;
  const QImage& Picture() const { return picture_; }
  const QImage& ShownPicture() const override { return picture_; }
  void SetViewCursor(TTaviViewCursor cursor) override;

  // Called after the size changed, so the owner can draw at the new size.
  std::function<void()> OnResized;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
};
