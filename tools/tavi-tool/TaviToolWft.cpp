// tavi-tool wft: the facts of a wavefront map, its null, its statistics,
// Strehl ratio, Zernike coefficients and optionally its MTF; or its figures
// in DFTFringe's convention.

#include <cmath>
#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"
#include "common/TaviText.h"
#include "results/TaviDftFringe.h"
#include "results/TaviOptics.h"
#include "results/TaviResult.h"
#include "results/TaviWftMap.h"
#include "results/TaviZernike.h"

namespace {

std::string Num(double v) { return FloatText(v); }

std::string Values(const TDoubleVector& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Format("%.6g", values[i]);
  return text;
}

void PrintNull(const TTaviWftNull& n) {
  std::printf("null_state=%s\n", NullStateName(n.State).c_str());
  if (n.State == lnsNulled || n.State == lnsLooksNulled)
    std::printf("null_conic=%s\nnull_diameter_mm=%s\nnull_roc_mm=%s\nnull_z8_waves=%s\n"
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

int RunWft(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string gridText = "0", orderText = "6", conicText = Num(kDefaultNullConic), convention,
              error;
  args.TakeOption("--grid", gridText);
  args.TakeOption("--order", orderText);
  args.TakeOption("--conic", conicText);
  args.TakeOption("--convention", convention);
  bool mtf = args.TakeFlag("--mtf");
  std::vector<std::string> files;
  int grid = 0, order = 0;
  if (!args.Positional(files, error) || files.size() != 1) {
    std::fprintf(stderr,
                 "usage: tavi-tool wft FILE [--grid N] [--order K] [--conic K] [--mtf] "
                 "[--convention dftfringe]\n%s\n",
                 error.c_str());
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
  TTaviWftData d;
  if (!ReadWftMap(files[0], grid, order, d, error, kWftDefaultWavelengthNm, conic)) {
    std::fprintf(stderr, "%s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  const double lambda = d.ScaleWavelength;
  // The figures as a result shows them: piston, tilt and defocus (and a raw
  // map's null) removed.
  TTaviMapRemoval removed;
  const TDoubleImage aligned = AlignedMap(d, &removed);
  double pv, rms;
  MapStats(aligned, d.Mask, pv, rms);
  const TTaviDftFringeFigures dftFringe = DftFringeFigures(d, rms, pv, lambda, removed);
  if (!convention.empty()) {
    PrintDftFringe(dftFringe);
    return 0;
  }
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
  std::printf("removed=%s\n", MapRemovalText(removed).c_str());
  std::printf("rms_nm=%s\npv_nm=%s\nstrehl=%s\n", Num(rms).c_str(), Num(pv).c_str(),
              Num(optics.Strehl).c_str());
  std::printf("dftfringe=%s\n", DftFringeLine(dftFringe).c_str());
  std::printf("zernike_terms=%d\n", d.TermCount);
  for (size_t j = 0; j < d.Coefficients.size(); ++j)
    std::printf("zernike.%zu=%s\n", j, Num(d.Coefficients[j]).c_str());
  if (mtf && optics.Valid)
    std::printf("mtf=%s\nperfect_mtf=%s\n", Values(optics.Mtf).c_str(),
                Values(optics.PerfectMtf).c_str());
  return 0;
}

const TTaviToolCommand kWft(
    "wft", "FILE [--grid N] [--order K] [--conic K] [--mtf] [--convention dftfringe]",
    "reads a wavefront map: its facts, what became of a raw DFTFringe map's conic null (removed "
    "for the target conic K, -1 unless given), RMS and PV (nm) and the Strehl ratio of the PSF "
    "with piston, tilt and defocus removed, the same as DFTFringe shows them, Zernike "
    "coefficients (nm RMS, order 6 unless given) and, with --mtf, the MTF and the perfect MTF "
    "(129 values each); with --convention dftfringe only the figures in DFTFringe's convention "
    "(waves at 550 nm and at the map's wavelength, Maréchal's Strehl ratio, the PV with the rim, "
    "the null, the Fringe terms)",
    RunWft);

}  // namespace
