#pragma once
// A one-line label that shortens its text with "..." to the width it gets;
// the whole text is kept in its "fullText" property.

#include <QFontMetrics>
#include <QLabel>

// A cell of "name   (folder)" shortened to width: the folder is shortened
// first, in its middle; when the name alone does not fit, the name is
// shortened in its middle, so that its end (a series number) stays visible.
// Any other text is shortened in the middle.
QString ElideFileCell(const QString& text, const QFontMetrics& metrics, int width);

class TTaviElidedLabel : public QLabel {
 public:
  TTaviElidedLabel(QWidget* parent, Qt::TextElideMode mode);

  void SetFullText(const QString& text);
  QString FullText() const;
  // Any width will do: the text shortens itself.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  Qt::TextElideMode mode_;
};
