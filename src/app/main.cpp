// TaviAnalyser: the control centre of the Tavi optics evaluation suite.

#include "app/TaviTermSignals.h"
#include "shell/ui/TaviMainFormUnit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication::setApplicationName("TaviAnalyser");
  QApplication app(argc, argv);

  TTaviMainForm form;
  InstallTermSignals([&form] { form.close(); });
  form.show();
  return app.exec();
}
