// The simulated sky simulator: a small window that stands for the simulated
// observatory of the capture program; with --minimized it starts hidden and
// runs until it is ended.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "config/TaviTermSignals.h"

int main(int argc, char* argv[]) {
  bool minimized = false;
  for (int i = 1; i < argc; ++i)
    if (QString(argv[i]).compare("--minimized", Qt::CaseInsensitive) == 0) minimized = true;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  QWidget window;
  window.setWindowTitle("TaviSkySim simulator");
  window.setObjectName("frmSimSkySim");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("<b>TaviSkySim - simulator</b>"));
  layout->addWidget(
      new QLabel("A stand-in of the sky simulator: camera, mount, focuser and "
                 "filter wheel are simulated."));
  CloseOnTermSignals([] { QApplication::quit(); });
  if (!minimized) window.show();
  return app.exec();
}
