// tavi-tool protocol: the files the results page saves (the protocol text,
// its three pictures and, on request, the PDF) for one job or two compared.

#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"
#include "results/TaviProtocolPdf.h"
#include "results/TaviResultPictures.h"

namespace {

// Returns 2 for a wrong command line; failures in the work itself return 1.
int Usage(const std::string& error) {
  std::fprintf(stderr, "usage: tavi-tool protocol JOBDIR [JOBDIR2] -o BASE [--pdf] [--size WxH]\n");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return 2;
}

int RunProtocol(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  // The default size is put in as text, so that it goes through the same ParseToolSize as a size
  // given by the user.
  std::string base, size = Format("%dx%d", kProtocolPictureWidth, kProtocolPictureHeight), error;
  // --out is tried just when -o is absent. With both given, --out stays in the arguments and
  // Positional refuses it as unknown.
  if (!args.TakeOption("-o", base)) args.TakeOption("--out", base);
  args.TakeOption("--size", size);
  bool pdf = args.TakeFlag("--pdf");
  std::vector<std::string> dirs;
  if (!args.Positional(dirs, error)) return Usage(error);
  if (dirs.empty() || dirs.size() > 2) return Usage("give one or two job folders");
  if (base.empty()) return Usage("give the output with -o BASE");
  int width = 0, height = 0;
  if (!ParseToolSize(size, width, height, error)) return Usage(error);

  TToolSummary summary;
  if (!LoadToolSummary(dirs, summary)) return 1;
  // A null b stands for a single job and makes the picture count passed below 1 instead of 2.
  const TTaviResult* b = summary.B;
  const std::vector<std::string>& lines = summary.Lines;

  // Must come before the drawing, as Qt needs its GUI application object before it can use fonts.
  MakeToolGuiApplication();
  std::vector<QImage> pictures =
      DrawProtocolPictures({b ? 2 : 1, &summary.Results[0], b, &summary.Comparison}, width, height);

  std::string txt = ProtocolBaseName(base) + ".txt";
  // Writes the text and the pictures for either way of saving: called directly without --pdf, or
  // handed to SaveProtocol, which gets it as a callback. It captures locals by reference and so
  // must not outlive this function.
  auto step = [&](const std::string& file, std::string& stepError) {
    return WriteTextAndPictures(file, lines, pictures, stepError);
  };
  std::string success;
  bool ok = pdf ? SaveProtocol(txt, kProtocolTitle, step, success, error) : step(txt, error);
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The names go to stdout after the saving has succeeded, so a script does not see files of a
  // failed run.
  std::printf("text=%s\n", txt.c_str());
  std::string stem = ChangeFileExt(txt, "");
  // With txt as out/m42.txt the stem is out/m42 and the lines name out/m42_1.png to out/m42_3.png.
  // These must match the names that WriteTextAndPictures uses.
  for (int i = 1; i <= 3; ++i) std::printf("picture=%s_%d.png\n", stem.c_str(), i);
  if (pdf) std::printf("pdf=%s\n", ChangeFileExt(txt, ".pdf").c_str());
  return 0;
}

const TTaviToolCommand kProtocol(
    "protocol", "JOBDIR [JOBDIR2] -o BASE [--pdf] [--size WxH]",
    "writes BASE.txt and BASE_1..3.png as the results page saves them (pictures laid out at WxH, "
    "default 220x250, and drawn at 150 dpi or more of their size in the PDF), with --pdf also "
    "BASE.pdf",
    RunProtocol);

}  // namespace
