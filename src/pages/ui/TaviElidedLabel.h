#pragma once
// A one-line label that shortens its text with "..." to the width it gets;
// the whole text is kept in its "fullText" property.

#include <QLabel>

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
