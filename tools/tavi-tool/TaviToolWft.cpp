// tavi-tool wft: the facts of a wavefront map, its null, its statistics,
// Strehl ratio, Zernike coefficients and optionally its MTF, or its figures
// in DFTFringe's convention; the map less another one, and either written in
// DFTFringe's text format.

#include <cmath>
#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviText.h"
#include "results/TaviDftFringe.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviOptics.h"
#include "results/TaviResult.h"
#include "results/TaviWftMap.h"
#include "results/TaviWftWrite.h"
#include "results/TaviZernike.h"

namespace {

std::string Num(double v) { return FloatText(v); }

std::string Values(const TDoubleVector& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Format("%.6g", values[i]);
  return text;
}

constexpr const char* kWftUsage =
    "FILE [--grid N] [--order K] [--conic K] [--mtf] [--convention dftfringe] [--subtract FILE2] "
    "[--write-dftfringe OUT | -o OUT]";

// The map the command reports: the file, or the file less the map to
// subtract on one grid (the one asked for, else the sampling of the coarser
// file), each raw map nulled for the conic.
bool ReadToolMap(const std::string& file, const std::string& subtract, int grid, int order,
                 double conic, TTaviWftData& d) {
  std::string error;
  std::vector<TTaviWftData> maps(2);
  auto readOne = [&](const std::string& name, int size, int terms, TTaviWftData& map) {
    if (ReadWftMap(name, size, terms, map, error, kWftDefaultWavelengthNm, conic)) return true;
    error = name + ": " + error;
    return false;
  };
  const bool read = subtract.empty() || grid != kWftFileGrid
                        ? readOne(file, grid, order, maps[0]) &&
                              (subtract.empty() || readOne(subtract, maps[0].GridSize, 0, maps[1]))
                        : ReadMapsOnOneGrid({{file, kWftDefaultWavelengthNm, conic},
                                             {subtract, kWftDefaultWavelengthNm, conic}},
                                            order, maps, error);
  if (!read) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (subtract.empty()) {
    d = std::move(maps[0]);
    return true;
  }
  if (!SubtractMaps(maps[0], maps[1], d, error, maps[0].TermCount)) {
    std::fprintf(stderr, "%s - %s: %s\n", file.c_str(), subtract.c_str(), error.c_str());
    return false;
  }
  return true;
}

void PrintNull(const TTaviWftNull& n) {
  std::printf("null_state=%s\n", NullStateName(n.State).c_str());
  if (n.State == lnsNulled || n.State == lnsLooksNulled)
    std::printf(
        "null_conic=%s\nnull_diameter_mm=%s\nnull_roc_mm=%s\nnull_z8_waves=%s\n"
        "null_z8_nm=%s\nnull_fitted_z8_waves=%s\n",
        Num(n.Conic).c_str(), Num(n.DiameterMm).c_str(), Num(n.RocMm).c_str(),
        Num(n.Z8Waves).c_str(), Num(n.Z8Nm()).c_str(), Num(n.FittedZ8Waves).c_str());
}

void PrintWaves(const char* prefix, const TTaviDftFringeWaves& w) {
  std::printf("%slambda_nm=%s\n%srms_waves=%s\n%spv_waves=%s\n%spv_rim_waves=%s\n%sstrehl=%s\n",
              prefix, Num(w.WavelengthNm).c_str(), prefix, Num(w.Rms).c_str(), prefix,
              Num(w.Pv).c_str(), prefix, Num(w.PvRim).c_str(), prefix, Num(w.Strehl).c_str());
}

// The figures as DFTFringe shows them: at 550 nm, at the map's own
// wavelength (map_), Maréchal's Strehl ratio, the terms removed, the null and
// the Fringe terms (peak-normalised waves at 550 nm) that the fit has.
void PrintDftFringe(const TTaviDftFringeFigures& f) {
  std::printf("convention=dftfringe\n");
  PrintWaves("", f.At550);
  PrintWaves("map_", f.AtMap);
  std::printf("removed=%s\n", MapRemovalText(f.Removed).c_str());
  PrintNull(f.Null);
  for (size_t i = 0; i < f.Fringe.size(); ++i)
    if (std::isfinite(f.Fringe[i])) std::printf("fringe.%zu=%s\n", i, Num(f.Fringe[i]).c_str());
}

// The facts and this program's figures of the map, with the DFTFringe line.
void PrintFigures(const TTaviWftData& d, const TDoubleImage& aligned, double rms, double pv,
                  const TTaviDftFringeFigures& dftFringe, bool mtf) {
  const double lambda = d.ScaleWavelength;
  int pixels = 0;
  for (uint8_t b : d.Mask.Samples()) pixels += b;
  TOpticsResult optics = ComputeOpticsResult(aligned, d.Mask, lambda);
  std::printf("file_width=%d\nfile_height=%d\ngrid=%d\nmask_pixels=%d\n", d.FileWidth, d.FileHeight,
              d.GridSize, pixels);
  std::printf("lambda_nm=%s\nlambda_in_file=%d\ndiameter=%s\nroc=%s\n", Num(lambda).c_str(),
              d.Wavelength > 0, Num(d.Diameter).c_str(), Num(d.Roc).c_str());
  std::printf("obstruction_ratio=%s\nobstruction_x=%s\nobstruction_y=%s\ndo_not_use_null=%d\n",
              Num(d.ObstructionRatio).c_str(), Num(d.ObstructionX).c_str(),
              Num(d.ObstructionY).c_str(), d.DoNotUseNull);
  PrintNull(d.Null);
  std::printf("removed=%s\n", MapRemovalText(dftFringe.Removed).c_str());
  std::printf("rms_nm=%s\npv_nm=%s\nstrehl=%s\n", Num(rms).c_str(), Num(pv).c_str(),
              Num(optics.Strehl).c_str());
  std::printf("dftfringe=%s\n", DftFringeLine(dftFringe).c_str());
  std::printf("zernike_terms=%d\n", d.TermCount);
  for (size_t j = 0; j < d.Coefficients.size(); ++j)
    std::printf("zernike.%zu=%s\n", j, Num(d.Coefficients[j]).c_str());
  if (mtf && optics.Valid)
    std::printf("mtf=%s\nperfect_mtf=%s\n", Values(optics.Mtf).c_str(),
                Values(optics.PerfectMtf).c_str());
}

int RunWft(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string gridText = "0", orderText = "6", conicText = Num(kDefaultNullConic), convention,
              error;
  const bool gridGiven = args.TakeOption("--grid", gridText);
  args.TakeOption("--order", orderText);
  args.TakeOption("--conic", conicText);
  args.TakeOption("--convention", convention);
  bool mtf = args.TakeFlag("--mtf");
  std::string subtract, out, written;
  args.TakeOption("--subtract", subtract);
  const int outputs = args.TakeOption("--write-dftfringe", out) + args.TakeOption("-o", written);
  if (!written.empty()) out = written;
  std::vector<std::string> files;
  int grid = 0, order = 0;
  if (!args.Positional(files, error) || files.size() != 1 || outputs > 1) {
    if (outputs > 1) error = "--write-dftfringe and -o name the same output: give one";
    std::fprintf(stderr, "usage: tavi-tool wft %s\n%s\n", kWftUsage, error.c_str());
    return 2;
  }
  const double conic = ParseFloatText(conicText, kNaN);
  if (!ParseToolInt(gridText, 0, 4096, grid) || (grid > 0 && grid < 8) ||
      !ParseToolInt(orderText, 0, 14, order) || !std::isfinite(conic) ||
      !(convention.empty() || convention == "dftfringe")) {
    std::fprintf(stderr,
                 "--grid wants 0 (automatic) or 8 .. 4096, --order 0 .. 14, --conic a number, "
                 "--convention dftfringe\n");
    return 2;
  }
  // A map to be written keeps its file's sampling unless a grid is asked for.
  if (!gridGiven && (!out.empty() || !subtract.empty())) grid = kWftFileGrid;
  TTaviWftData d;
  if (!ReadToolMap(files[0], subtract, grid, order, conic, d)) return 1;
  // The figures as a result shows them: piston, tilt and defocus (and a raw
  // map's null) removed.
  TTaviMapRemoval removed;
  const TDoubleImage aligned = AlignedMap(d, &removed);
  double pv, rms;
  MapStats(aligned, d.Mask, pv, rms);
  const TTaviDftFringeFigures dftFringe = DftFringeFigures(d, rms, pv, d.ScaleWavelength, removed);
  if (convention.empty())
    PrintFigures(d, aligned, rms, pv, dftFringe, mtf);
  else
    PrintDftFringe(dftFringe);
  if (!subtract.empty()) std::printf("subtracted=%s\n", subtract.c_str());
  if (out.empty()) return 0;
  if (!WriteDftFringeMap(out, d, error)) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("written=%s\nnull=%s\n", out.c_str(), WrittenNullText(d).c_str());
  return 0;
}

const TTaviToolCommand kWft(
    "wft", kWftUsage,
    "reads a wavefront map: its facts, what became of a raw DFTFringe map's conic null (removed "
    "for the target conic K, -1 unless given), RMS and PV (nm) and the Strehl ratio of the PSF "
    "with piston, tilt and defocus removed, the same as DFTFringe shows them, Zernike "
    "coefficients (nm RMS, order 6 unless given) and, with --mtf, the MTF and the perfect MTF "
    "(129 values each); with --convention dftfringe only the figures in DFTFringe's convention "
    "(waves at 550 nm and at the map's wavelength, Maréchal's Strehl ratio, the PV with the rim, "
    "the null, the Fringe terms); with --subtract the same of FILE less FILE2 where both have data "
    "(both on the grid of --grid, else on the sampling of the coarser file); --write-dftfringe "
    "(or -o) writes that map in DFTFringe's text format with its outline, DIAM, ROC, Lambda and "
    "null state (on the file's own sampling unless --grid is given): \"Do not use null\" unless "
    "its samples still hold the null",
    RunWft);

}  // namespace
