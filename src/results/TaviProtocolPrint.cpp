#include "results/TaviProtocolPrint.h"

#include <QFont>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <algorithm>

#include "common/TaviQtText.h"

namespace {

// The device's own families for the PDF's standard fonts, of the same metrics.
QFont PrinterFont(const TTaviProtocolItem& item, double scale) {
  const bool courier = item.Font == "Courier";
  QFont font(courier ? "Courier New" : "Arial");
  font.setStyleHint(courier ? QFont::TypeWriter : QFont::SansSerif);
  font.setBold(item.Font == "Helvetica-Bold");
  font.setPointSizeF(item.Size * scale);
  font.setKerning(false);  // the PDF places its text without kerning
  return font;
}

// Millimetres of the layout to device pixels on the painter.
struct TPaperMapping {
  QPointF Origin;  // the paper's top-left corner
  double PixelsPerMm = 1;

  QPointF Point(double xMm, double yMm) const {
    return Origin + QPointF(xMm * PixelsPerMm, yMm * PixelsPerMm);
  }
};

TPaperMapping PaperMapping(const QPagedPaintDevice& device, double& scale) {
  const int dpi = device.logicalDpiX();
  const QPageLayout page = device.pageLayout();
  const QRect full = page.fullRectPixels(dpi), paint = page.paintRectPixels(dpi);
  const double perMm = dpi / 25.4;
  // The paper in its own unit: A4 in points is rounded to 595 x 842.
  const QRectF paper = page.fullRect(QPageLayout::Millimeter);
  scale =
      std::min({1.0, paper.width() / kProtocolPageWidthMm, paper.height() / kProtocolPageHeightMm});
  // The painter's origin is the corner of the printable area.
  return {QPointF(full.topLeft() - paint.topLeft()), perMm * scale};
}

void PaintItem(QPainter& painter, const TTaviProtocolLayout& layout, const TTaviProtocolItem& item,
               const TPaperMapping& paper, double scale) {
  if (item.Kind == TTaviProtocolItem::kPicture) {
    const QRectF target(paper.Point(item.X, item.Y),
                        paper.Point(item.X + item.Width, item.Y + item.Height));
    painter.drawImage(target, layout.Pictures[item.Picture]);
    return;
  }
  const TTaviColour c = item.Colour;
  painter.setPen(QColor((c >> 16) & 255, (c >> 8) & 255, c & 255));
  painter.setFont(PrinterFont(item, scale));
  painter.drawText(paper.Point(item.X, item.Y), QtText(item.Text));
}

}  // namespace

bool PaintProtocol(QPainter& painter, QPagedPaintDevice& device, const TTaviProtocolLayout& layout,
                   std::string& error) {
  error.clear();
  double scale = 1;
  const TPaperMapping paper = PaperMapping(device, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  auto item = layout.Items.begin();
  for (int number = 1; number <= layout.Pages; ++number) {
    if (number > 1 && !device.newPage()) {
      error = "cannot start page " + std::to_string(number) + " on the printer";
      return false;
    }
    for (; item != layout.Items.end() && item->Page == number; ++item)
      PaintItem(painter, layout, *item, paper, scale);
  }
  return true;
}
