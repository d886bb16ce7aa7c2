// tavi-tool wft: the facts of a wavefront map, its statistics, Strehl ratio,
// Zernike coefficients and optionally its MTF; the map less another one, and
// either written in DFTFringe's text format.

#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviText.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviOptics.h"
#include "results/TaviResult.h"
#include "results/TaviWftMap.h"
#include "results/TaviWftWrite.h"
#include "results/TaviZernike.h"

namespace {

std::string Num(double v) { return FloatText(v); }

// Joins with commas at six significant digits: 0.5 and 0.123456789 give 0.5,0.123457.
std::string Values(const TDoubleVector& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Format("%.6g", values[i]);
  return text;
}

// Shared by the usage error in RunWft and the command's registration, so the two texts stay the
// same.
constexpr const char* kWftUsage =
    "FILE [--grid N] [--order K] [--mtf] [--subtract FILE2] [--write-dftfringe OUT | -o OUT]";

// The map the command reports: the file, or the file less the map to
// subtract on one grid (the one asked for, else the sampling of the coarser
// file); and the null state it is written with.
bool ReadToolMap(const std::string& file, const std::string& subtract, int grid, int order,
                 TTaviWftData& d, TTaviWftNull& null) {
  std::string error;
  std::vector<TTaviWftData> maps(2);
  // Puts the file name in front of the reader's message, since with two maps the message alone
  // would not tell which one failed.
  auto readOne = [&](const std::string& name, int size, int terms, TTaviWftData& map) {
    if (ReadWftMap(name, size, terms, map, error)) return true;
    error = name + ": " + error;
    return false;
  };
  // The condition covers everything left of the question mark. A single map, or a pair with a grid
  // asked for, is read file by file; the second takes the GridSize the first ended up with, so
  // --grid 256 gives both the same sampling. Only a pair left at kWftFileGrid goes to
  // ReadMapsOnOneGrid. The second file is read with order 0, as the term count for the difference
  // comes from the first.
  const bool read = subtract.empty() || grid != kWftFileGrid
                        ? readOne(file, grid, order, maps[0]) &&
                              (subtract.empty() || readOne(subtract, maps[0].GridSize, 0, maps[1]))
                        : ReadMapsOnOneGrid({{file}, {subtract}}, order, maps, error);
  if (!read) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Taken before maps[0] is moved from below.
  null = WftNullState(maps[0]);
  if (subtract.empty()) {
    d = std::move(maps[0]);
    return true;
  }
  // Passing the first map's TermCount keeps the requested --order for the difference.
  if (!SubtractMaps(maps[0], maps[1], d, error, maps[0].TermCount)) {
    std::fprintf(stderr, "%s - %s: %s\n", file.c_str(), subtract.c_str(), error.c_str());
    return false;
  }
  // The written difference needs a null state made from both maps, not just that of the first.
  null = DifferenceNullState(null, WftNullState(maps[1]));
  return true;
}

// Returns 2 for a bad command line and 1 when a map cannot be read, subtracted or written.
int RunWft(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  // The defaults are kept as text so that they pass through the same parsing and range checks as
  // given values.
  std::string gridText = "0", orderText = "6", error;
  const bool gridGiven = args.TakeOption("--grid", gridText);
  args.TakeOption("--order", orderText);
  bool mtf = args.TakeFlag("--mtf");
  std::string subtract, out, written;
  args.TakeOption("--subtract", subtract);
  // Adds two truth values: 0, 1 or 2 outputs were named, and 2 is refused below.
  const int outputs = args.TakeOption("--write-dftfringe", out) + args.TakeOption("-o", written);
  if (!written.empty()) out = written;
  std::vector<std::string> files;
  int grid = 0, order = 0;
  if (!args.Positional(files, error) || files.size() != 1 || outputs > 1) {
    if (outputs > 1) error = "--write-dftfringe and -o name the same output: give one";
    std::fprintf(stderr, "usage: tavi-tool wft %s\n%s\n", kWftUsage, error.c_str());
    return 2;
  }
  // ParseToolInt lets 0 to 4096 through, so the extra test is what refuses 1 to 7: 0 and 8 pass, 5
  // does not.
  if (!ParseToolInt(gridText, 0, 4096, grid) || (grid > 0 && grid < 8) ||
      !ParseToolInt(orderText, 0, 14, order)) {
    std::fprintf(stderr, "--grid wants 0 (automatic) or 8 .. 4096, --order 0 .. 14\n");
    return 2;
  }
  // A map to be written keeps its file's sampling unless a grid is asked for.
  if (!gridGiven && (!out.empty() || !subtract.empty())) grid = kWftFileGrid;
  TTaviWftData d;
  TTaviWftNull null = TTaviWftNull::DoNotUseNull;
  if (!ReadToolMap(files[0], subtract, grid, order, d, null)) return 1;
  const double lambda = d.ScaleWavelength;
  // The figures as a result shows them: piston, tilt and defocus removed.
  const TDoubleImage aligned = AlignedMap(d.Map, d.Mask);
  // pv and rms are filled by MapStats from the aligned map, whereas the coefficients printed later
  // come from d.
  double pv, rms;
  MapStats(aligned, d.Mask, pv, rms);
  int pixels = 0;
  // The sum is a pixel count as long as the mask's samples are 0 or 1.
  for (uint8_t b : d.Mask.Samples()) pixels += b;
  TOpticsResult optics = ComputeOpticsResult(aligned, d.Mask, lambda);
  std::printf("file_width=%d\nfile_height=%d\ngrid=%d\nmask_pixels=%d\n", d.FileWidth, d.FileHeight,
              d.GridSize, pixels);
  // lambda is the ScaleWavelength used for the optics; lambda_in_file is 1 only when the separate
  // Wavelength field is positive.
  std::printf("lambda_nm=%s\nlambda_in_file=%d\ndiameter=%s\nroc=%s\n", Num(lambda).c_str(),
              d.Wavelength > 0, Num(d.Diameter).c_str(), Num(d.Roc).c_str());
  std::printf("obstruction_ratio=%s\nobstruction_x=%s\nobstruction_y=%s\ndo_not_use_null=%d\n",
              Num(d.ObstructionRatio).c_str(), Num(d.ObstructionX).c_str(),
              Num(d.ObstructionY).c_str(), d.DoNotUseNull);
  std::printf("rms_nm=%s\npv_nm=%s\nstrehl=%s\n", Num(rms).c_str(), Num(pv).c_str(),
              Num(optics.Strehl).c_str());
  std::printf("zernike_terms=%d\n", d.TermCount);
  // Numbering starts at 0, so the first line is zernike.0.
  for (size_t j = 0; j < d.Coefficients.size(); ++j)
    std::printf("zernike.%zu=%s\n", j, Num(d.Coefficients[j]).c_str());
  // When the optics are not valid, --mtf adds no lines and the command still goes on.
  if (mtf && optics.Valid)
    std::printf("mtf=%s\nperfect_mtf=%s\n", Values(optics.Mtf).c_str(),
                Values(optics.PerfectMtf).c_str());
  if (!subtract.empty()) std::printf("subtracted=%s\n", subtract.c_str());
  if (out.empty()) return 0;
  // Writes d, not the aligned copy, so piston, tilt and defocus are not taken out of the file. The
  // figures are already printed by now, so a failed write leaves them on stdout with status 1.
  if (!WriteDftFringeMap(out, d, null, error)) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("written=%s\nnull=%s\n", out.c_str(), WftNullText(null).c_str());
  return 0;
}

const TTaviToolCommand kWft("wft", kWftUsage,
                            "reads a wavefront map: its facts, RMS and PV (nm) and the Strehl "
                            "ratio of the PSF with piston, tilt and defocus removed, Zernike "
                            "coefficients (nm RMS, order 6 unless given) and, "
                            "with --mtf, the MTF and the perfect MTF (129 values each); with "
                            "--subtract the same of FILE less FILE2 where both have data (both "
                            "on the grid of --grid, else on the sampling of the coarser file); "
                            "--write-dftfringe (or -o) writes that map in DFTFringe's text format "
                            "with its outline, DIAM, ROC, Lambda and null state (on the file's own "
                            "sampling unless --grid is given)",
                            RunWft);

}  // namespace
