#include "TaviGuiTestApp.h"

#include <QGuiApplication>
#include <cstdlib>

void EnsureGuiApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "tavi-tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: it must outlive every static that Qt tears down at exit.
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}
