// tavi-tool certificate: the one-page PDF certificate of a result, as
// "Certificate..." of the results page writes it.

#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "jobs/TaviJobCertificate.h"
#include "jobs/TaviJobResults.h"

namespace {

// Loads the result of one job folder and writes its certificate as a PDF, then prints the file's
// name. Wrong arguments end with code 2 and the usage, a result that can't be loaded or a PDF that
// can't be written with code 1.
int Usage(const std::string& error) {
  std::fprintf(stderr, "usage: tavi-tool certificate JOBDIR -o FILE.pdf\n");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return 2;
}

int RunCertificate(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string pdf, error;
  if (!args.TakeOption("-o", pdf)) args.TakeOption("--out", pdf);
  std::vector<std::string> dirs;
  if (!args.Positional(dirs, error)) return Usage(error);
  // Several jobs are refused here; they first have to be averaged into one job, whose folder is
  // then given.
  if (dirs.size() != 1) return Usage("give one job folder");
  if (pdf.empty()) return Usage("give the PDF file with -o FILE.pdf");
  TTaviResult result;
  if (!LoadResult(dirs[0], result, error)) {
    std::fprintf(stderr, "%s: %s\n", dirs[0].c_str(), error.c_str());
    return 1;
  }
  // Made only once the arguments and the result are accepted, and before the certificate with its
  // pictures is drawn.
  MakeToolGuiApplication();
  if (!WriteCertificate(result, pdf, error)) {
    std::fprintf(stderr, "tavi-tool certificate: %s\n", error.c_str());
    return 1;
  }
  // Printed only after the writing succeeded, so a script can take this line as the sign that the
  // file exists.
  std::printf("pdf=%s\n", pdf.c_str());
  return 0;
}

const TTaviToolCommand kCertificate(
    "certificate", "JOBDIR -o FILE.pdf",
    "writes the one-page certificate of the job's result (best an average): the mirror, its "
    "tests and their wavelengths, what the figures leave out, the figures of its protocol, the "
    "map, PSF and MTF, and the Zernike table",
    RunCertificate);

}  // namespace
