/*
 * Greys a label by mixing 55 % of its text colour with 45 % of its background, which works on
 * light and dark palettes: black on white gives 114 per channel.
 */
#include "pages/ui/TaviLabels.h"

#include <QLabel>
#include <QPalette>

void SetGreyText(QLabel* label) {
  QPalette pal = label->palette();
  const QColor text = pal.color(QPalette::Active, QPalette::WindowText);
  const QColor back = pal.color(QPalette::Active, QPalette::Window);
  auto mix = [](int t, int b) { return (t * 55 + b * 45) / 100; };
  QColor grey(mix(text.red(), back.red()), mix(text.green(), back.green()),
              mix(text.blue(), back.blue()));
  pal.setColor(QPalette::Active, QPalette::WindowText, grey);
  pal.setColor(QPalette::Inactive, QPalette::WindowText, grey);
  label->setPalette(pal);
}
