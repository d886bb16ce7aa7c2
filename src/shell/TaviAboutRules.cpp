#include "shell/TaviAboutRules.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "config/TaviPaths.h"

std::string AboutCaption(const std::string& title) { return "About " + title; }

std::string AboutVersionLine(const std::string& version) {
  return "Version " + (version.empty() ? std::string("not specified") : version);
}

std::string AboutBuildLine(const std::string& role) {
  return role.empty() ? PlatformText() : role + "; " + PlatformText();
}

QImage BlendOntoBackground(const QImage& icon, const QColor& background) {
  QImage src = icon.convertToFormat(QImage::Format_RGBA64);
  QImage out(src.size(), QImage::Format_RGB32);
  const double br = background.redF(), bg = background.greenF(), bb = background.blueF();
  for (int y = 0; y < src.height(); ++y) {
    const QRgba64* in = reinterpret_cast<const QRgba64*>(src.constScanLine(y));
    QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      // RGBA64 is not premultiplied: the channels are the icon's own colour.
      const double a = in[x].alpha() / 65535.0;
      auto mix = [a](double back, quint16 c) {
        return static_cast<int>(std::lround(((1 - a) * back + a * (c / 65535.0)) * 255.0));
      };
      line[x] = qRgb(mix(br, in[x].red()), mix(bg, in[x].green()), mix(bb, in[x].blue()));
    }
  }
  return out;
}

QImage AppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  // Round dark-blue plate.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(22, 44, 84));
  p.drawEllipse(QRectF(2, 2, 60, 60));
  // The mirror: a concave arc seen from the side, silvered.
  QPainterPath mirror;
  mirror.moveTo(40, 12);
  mirror.quadTo(52, 32, 40, 52);
  mirror.lineTo(44, 52);
  mirror.quadTo(56, 32, 44, 12);
  mirror.closeSubpath();
  p.setBrush(QColor(214, 224, 236));
  p.drawPath(mirror);
  // The light cone from the source to the mirror and back to its focus.
  p.setBrush(QColor(255, 206, 84, 170));
  QPolygonF cone;
  cone << QPointF(14, 32) << QPointF(41, 15) << QPointF(41, 49);
  p.drawPolygon(cone);
  p.setBrush(QColor(255, 236, 160));
  p.drawEllipse(QRectF(10.5, 28.5, 7, 7));
  return image;
}
