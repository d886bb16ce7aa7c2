// TaviAnalyser: the control centre of the Tavi optics evaluation suite.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/TaviPaths.h"
#include "config/TaviTermSignals.h"
#include "pages/ui/TaviFormFit.h"
#include "shell/TaviAboutRules.h"
#include "shell/TaviMainRules.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
  return icon;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before any window system is needed (package checks, scripts).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("TaviAnalyser %s\n", OwnVersion().c_str());
    return 0;
  }
  // A protocol run shows no window: it needs no display.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (DecideFirstShow(arguments, false, false).Kind == TTaviStartAction::TestResults &&
      !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication::setApplicationName("TaviAnalyser");
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ApplicationIcon());
  InstallFontFitHandler();

  TTaviMainFormOptions options;
  QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) options.Arguments.push_back(args[i].toStdString());
  TTaviMainForm form(std::move(options));
  CloseOnTermSignals([&form] { form.close(); });
  form.ShowOrRun();
  return app.exec();
}
