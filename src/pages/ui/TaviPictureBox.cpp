/*
 * Paints the last picture handed over, from the top-left corner on white, and tells the owner
 * about size changes.
 */
#include "pages/ui/TaviPictureBox.h"

#include <QPainter>

TTaviPictureBox::TTaviPictureBox(QWidget* parent) : QWidget(parent) {
  // paintEvent fills the whole rectangle, so Qt need not clear it first; without that fill, stale
  // pixels would stay beside a small picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTaviPictureBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TTaviPictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!picture_.isNull()) p.drawImage(0, 0, picture_);
}

void TTaviPictureBox::resizeEvent(QResizeEvent*) {
  if (OnResized) OnResized();
}

void TTaviPictureBox::SetViewCursor(TTaviViewCursor cursor) {
  switch (cursor) {
    case TTaviViewCursor::Default: unsetCursor(); break;
    case TTaviViewCursor::Hand: setCursor(Qt::OpenHandCursor); break;
    case TTaviViewCursor::Move: setCursor(Qt::SizeAllCursor); break;
  }
}
