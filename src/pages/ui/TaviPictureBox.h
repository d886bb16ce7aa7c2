#pragma once
// The picture control of the window: a widget that shows the last finished
// picture the drawing functions handed it, at its top-left corner.

#include <QImage>
#include <QWidget>
#include <functional>

#include "results/TaviDraw.h"

class TTaviPictureBox : public QWidget, public TTaviPictureControl {
  Q_OBJECT

 public:
  explicit TTaviPictureBox(QWidget* parent = nullptr);

  int PictureWidth() const override { return width(); }
  int PictureHeight() const override { return height(); }
  double PictureRatio() const override { return devicePixelRatioF(); }
  void SetPicture(const QImage& picture) override;
  const QImage& Picture() const { return picture_; }

  // Called after the size changed, so the owner can draw at the new size.
  std::function<void()> OnResized;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
};
