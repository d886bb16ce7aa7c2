#include "pages/ui/TaviElidedLabel.h"

#include <algorithm>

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
  if (shown != text()) setText(shown);
}
