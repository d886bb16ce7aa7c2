/*
 * Fits text to a pixel width: one function for a "name   (folder)" cell, and a label that works
 * out its shown text from the stored full text on each resize or new text.
 */
#include "pages/ui/TaviElidedLabel.h"

#include <algorithm>

QString ElideFileCell(const QString& text, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  const QString open = "   (";
  int cut = text.indexOf(open);
  if (cut > 0 && text.endsWith(')')) {
    QString name = text.left(cut);
    // The - 1 drops the closing bracket: "a.tif   (D:/x)" gives the folder "D:/x".
    QString folder = text.mid(cut + open.size(), text.size() - cut - open.size() - 1);
    int room = width - fm.horizontalAdvance(name + open + ")");
    if (room >= fm.horizontalAdvance("W...W"))
      return name + open + fm.elidedText(folder, Qt::ElideMiddle, room) + ")";
    return fm.elidedText(name, Qt::ElideMiddle, width);
  }
  return fm.elidedText(text, Qt::ElideMiddle, width);
}

TTaviElidedLabel::TTaviElidedLabel(QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {}

void TTaviElidedLabel::SetFullText(const QString& text) {
  setProperty("fullText", text);
  Elide();
}

QString TTaviElidedLabel::FullText() const { return property("fullText").toString(); }

QSize TTaviElidedLabel::minimumSizeHint() const {
  return QSize(0, QLabel::minimumSizeHint().height());
}

void TTaviElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void TTaviElidedLabel::Elide() {
  QString shown = fontMetrics().elidedText(FullText(), mode_, std::max(contentsRect().width(), 1));
  // Setting only a changed text avoids a needless layout update from within the resize event.
  if (shown != text()) setText(shown);
}
