/*
 * Turns command-line text into inputs the subcommands can use: a path into a result, one or two
 * folders into a printable summary, and number or size text into checked integers. Loaders and
 * parsers report failure by returning false; LoadToolSummary prints its message itself, while
 * LoadResultSource and ParseToolSize hand theirs back in error. The Qt setup stands apart and has
 * to run before a caller draws.
 */
#include "TaviToolResultSource.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviProtocol.h"

bool LoadResultSource(const std::string& path, TTaviResult& result, std::string& error) {
  if (DirectoryExists(path)) return LoadResult(path, result, error);
  // The reset comes first because the read below already uses the default profile's ConicTarget.
  result = TTaviResult();
  if (!ReadWftMap(path, kResultGrid, kResultZernikeOrder, result.Wft, error,
                  kWftDefaultWavelengthNm, result.Profile.ConicTarget))
    return false;
  result.JobName = ExtractFileName(path);
  result.Module = BaseNameWithoutExt(path);
  result.WftFile = ExpandFileName(path);
  // The figures are computed from the map just read; Valid is set last, so a failed read leaves it
  // at its default.
  ComputeMapFigures(result);
  result.Valid = true;
  return true;
}

bool ParseToolInt(const std::string& text, int low, int high, int& value) {
  // An out-of-range number has already been stored in value when false is returned.
  return TryParseInt(text, value) && value >= low && value <= high;
}

bool ParseToolSize(const std::string& text, int& width, int& height, std::string& error) {
  // The search runs on a lower-case copy, so 1024X768 also splits at position 4 into 1024 and 768.
  size_t x = LowerCase(text).find('x');
  if (x == std::string::npos || !ParseToolInt(text.substr(0, x), 1, 8000, width) ||
      !ParseToolInt(text.substr(x + 1), 1, 8000, height)) {
    error = "--size wants WIDTHxHEIGHT (1 .. 8000 pixels each), not " + text;
    return false;
  }
  return true;
}

void MakeToolGuiApplication() {
  // Must precede the constructor below, which picks the platform plugin.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QGuiApplication keeps references to argc and argv, so both are static, and the static pointer
  // makes later calls reuse the one application.
  static int argc = 1;
  static char name[] = "tavi-tool";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

bool LoadToolSummary(const std::vector<std::string>& dirs, TToolSummary& summary) {
  std::string error;
  for (size_t i = 0; i < dirs.size() && i < 2; ++i)
    if (!LoadResult(dirs[i], summary.Results[i], error)) {
      std::fprintf(stderr, "%s: %s\n", dirs[i].c_str(), error.c_str());
      return false;
    }
  // B points into this same summary, so it holds only while the summary stays in place. With one
  // folder it is null and Comparison keeps its default value.
  summary.B = dirs.size() == 2 ? &summary.Results[1] : nullptr;
  if (summary.B) summary.Comparison = CompareResults(summary.Results[0], *summary.B);
  BuildSummaryProtocol(summary.Results[0], summary.B, summary.Comparison, summary.Lines);
  return true;
}
