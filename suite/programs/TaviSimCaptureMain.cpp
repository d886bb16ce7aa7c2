// The simulated capture program: keeps its capture folder in its
// configuration file, marks itself running with its instance file, and runs
// a capture sequence with synthetic frames.

#include <QApplication>
#include <cstdio>

#include "config/TaviTermSignals.h"
#include "sim/TaviSimCapture.h"
#include "sim/TaviSimCaptureWindow.h"
#include "sim/TaviSimEnv.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> argList(argv + 1, argv + argc);
  TSimCaptureOptions options;
  std::string error;
  if (!ParseSimCaptureArgs(argList, options, error)) {
    std::fprintf(stderr, "TaviCapture: %s\n", error.c_str());
    return 2;
  }
  for (const std::string& arg : options.Ignored)
    std::fprintf(stderr, "TaviCapture simulator: argument ignored: %s\n", arg.c_str());

  QApplication app(argc, argv);
  TSimCaptureSession session;
  if (!session.Open(options, error)) {
    std::fprintf(stderr, "TaviCapture: %s\n", error.c_str());
    return 1;
  }
  TSimCaptureWindow window(session, SimEnv("TAVI_SIM_EXIT_AFTER_SEQUENCE") == "1");
  CloseOnTermSignals([&window] { window.close(); });
  if (options.Minimized)
    window.showMinimized();
  else
    window.show();
  return app.exec();
}
