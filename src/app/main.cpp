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

constexpr const char* kUsage =
    "usage: TaviAnalyser [FILE]\n"
    "       TaviAnalyser \"--test-results=JOB1[;JOB2];OUTDIR[;PRINTER]\"\n"
    "       TaviAnalyser --help | --version\n"
    "\n"
    "The control centre of the Tavi optics evaluation suite.\n"
    "\n"
    "  FILE    a camera image (FITS, XISF, camera RAW, PNG, TIFF, JPEG, BMP) or a\n"
    "          wavefront map (.wft), opened in the viewer\n"
    "  --test-results=JOB1[;JOB2];OUTDIR[;PRINTER]\n"
    "          writes the summary protocol of one evaluated job, or the comparison\n"
    "          of two, without a window and without a display: OUTDIR/summary.txt\n"
    "          and summary_1.png .. summary_3.png, with a printer also summary.pdf\n"
    "          through it. JOB is the folder of a job in the data folder's Jobs\n"
    "          (the one holding its job.ini), e.g.\n"
    "          \"--test-results=$HOME/Documents/TaviAnalyser/Jobs/J;/tmp/out\"\n"
    "          Exit code: 0 done, 1 not shown or not saved, 2 bad arguments,\n"
    "          3 printer not found or printing failed; the error output says why.\n"
    "  --help     prints this text\n"
    "  --version  prints the version\n"
    "\n"
    "TAVI_CONFIG_DIR chooses the configuration folder (else ~/.config/TaviAnalyser/),\n"
    "where TaviAnalyser.cfg names the data folder (else ~/Documents/TaviAnalyser/).\n"
    "The options of Qt (-platform, -style, ...) are passed on to it.\n";

// QPixmap needs an existing QApplication, so main calls this only after constructing it.
QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
  return icon;
}

}  // namespace

// Answers the text options, then settles the platform, then builds the application and the form,
// and stays in the event loop until it quits. A text option counts only when it stands alone; with
// further arguments the normal start follows.
int main(int argc, char* argv[]) {
  // Answered before any window system is needed (package checks, scripts).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", VersionLine("TaviAnalyser").c_str());
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A protocol run shows no window: it needs no display.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Qt reads QT_QPA_PLATFORM while QApplication is constructed, so the decision is made beforehand
  // from the raw arguments. A value already in the environment stays in force.
  if (DecideFirstShow(arguments, false, false).Kind == TTaviStartAction::TestResults &&
      !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication::setApplicationName("TaviAnalyser");
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ApplicationIcon());
  InstallFontFitHandler();

  TTaviMainFormOptions options;
  // Holds what is left after QApplication removed its own options; the loop starts at 1 to skip
  // the program name. With "-style fusion a.fits" only a.fits is passed on.
  QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) options.Arguments.push_back(args[i].toStdString());
  // Declared after app and so destroyed before it, the order Qt needs for windows.
  TTaviMainForm form(std::move(options));
  // The lambda keeps a reference; form lives until main returns, so it is still there while the
  // event loop runs.
  CloseOnTermSignals([&form] { form.close(); });
  form.ShowOrRun();
  return app.exec();
}
