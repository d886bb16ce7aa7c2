/*
 * Creates the Qt application at most once per process and pads FITS header cards to fixed columns.
 */
#include "BenchSupport.h"

#include <QGuiApplication>
#include <cstdlib>

void EnsureBenchGui() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QGuiApplication keeps referring to argc and argv, so they must outlive this call.
  static int argc = 1;
  static char name[] = "tavi-bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

std::string FitsBenchCard(const std::string& key, const std::string& value) {
  std::string c = key;
  c.resize(8, ' ');
  c += "= " + value;
  c.resize(80, ' ');
  return c;
}
