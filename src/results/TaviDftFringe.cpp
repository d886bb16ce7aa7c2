/*
 * Turns the RMS and PV of a map from nm into waves and the Strehl ratio, and its Zernike
 * coefficients into Fringe order. The overloads for a figure map and for a result both end in the
 * first one, which builds the record; the text functions just format that record and write a dash
 * when it is not valid.
 */
#include "results/TaviDftFringe.h"

#include <cmath>

#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

// Wavelengths closer than this are the same for the reader of a figure.
constexpr double kSameWavelengthNm = 0.05;

TTaviDftFringeWaves WavesAt(double lambdaNm, double rmsNm, double pvNm, double pvRimNm) {
  TTaviDftFringeWaves w;
  w.WavelengthNm = lambdaNm;
  w.Rms = rmsNm / lambdaNm;
  w.Pv = pvNm / lambdaNm;
  w.PvRim = pvRimNm / lambdaNm;
  const double phase = 2 * M_PI * w.Rms;
  // An RMS of 0.05 waves gives a phase of 0.314 rad and a Strehl ratio of exp(-0.0987) = 0.906.
  w.Strehl = std::exp(-phase * phase);
  return w;
}

std::string WavesText(const TTaviDftFringeWaves& w) {
  return "RMS " + FmtNum(w.Rms, 4) + " waves, PV " + FmtNum(w.Pv, 3) + " waves (" +
         FmtNum(w.PvRim, 3) + " with the rim), Strehl (Maréchal) " + FmtNum(w.Strehl, 3) + " at " +
         FloatText(w.WavelengthNm) + " nm";
}

// The same at a second wavelength, without the units said once already.
std::string SecondWavesText(const TTaviDftFringeWaves& w) {
  return "at " + FloatText(w.WavelengthNm) + " nm RMS " + FmtNum(w.Rms, 4) + ", PV " +
         FmtNum(w.Pv, 3) + " (" + FmtNum(w.PvRim, 3) + "), Strehl " + FmtNum(w.Strehl, 3);
}

std::vector<std::string> WavesFacts(const TTaviDftFringeWaves& w) {
  return {"  at " + FloatText(w.WavelengthNm) + " nm: RMS " + FmtNum(w.Rms, 4) + " waves",
          "    PV " + FmtNum(w.Pv, 3) + " waves, " + FmtNum(w.PvRim, 3) + " with the rim",
          "    Strehl (Maréchal) " + FmtNum(w.Strehl, 3)};
}

}  // namespace

TTaviDftFringeFigures DftFringeFigures(const TTaviWftData& wft, double rmsNm, double pvNm,
                                       double lambdaNm, const TTaviMapRemoval& removed) {
  TTaviDftFringeFigures f;
  f.Removed = removed;
  f.Null = wft.Null;
  // Written as !(lambdaNm > 0) so that a NaN wavelength is refused along with zero and negative
  // ones, before WavesAt divides by it.
  if (!std::isfinite(rmsNm) || !(lambdaNm > 0)) return f;
  // A record without a map of its own has no figure over the file's pupil.
  const double pvRimNm = wft.GridSize > 0 ? wft.PvWithRim : kNaN;
  f.At550 = WavesAt(kDftFringeWavelengthNm, rmsNm, pvNm, pvRimNm);
  // A map at 550.03 nm counts as 550 and is not reported twice; one at 632.8 nm gets figures of
  // its own.
  f.OwnWavelength = std::fabs(lambdaNm - kDftFringeWavelengthNm) > kSameWavelengthNm;
  f.AtMap = f.OwnWavelength ? WavesAt(lambdaNm, rmsNm, pvNm, pvRimNm) : f.At550;
  f.Fringe.assign(kFringeTermCount, kNaN);
  for (size_t j = 0; j < wft.Coefficients.size(); ++j) {
    // Modes beyond Z36 have index -1 and are dropped; Fringe terms that no coefficient reaches
    // keep their NaN.
    const int index = FringeIndex(static_cast<int>(j));
    if (index >= 0)
      f.Fringe[static_cast<size_t>(index)] =
          FringeWaves(wft.Coefficients[j], static_cast<int>(j), kDftFringeWavelengthNm);
  }
  f.Valid = true;
  return f;
}

TTaviDftFringeFigures DftFringeFigures(const TTaviWftData& wft, const TDoubleImage& figureMap,
                                       const TTaviMapRemoval& removed) {
  double pv, rms;
  MapStats(figureMap, wft.Mask, pv, rms);
  return DftFringeFigures(wft, rms, pv, wft.ScaleWavelength, removed);
}

TTaviDftFringeFigures DftFringeFigures(const TTaviResult& r) {
  return DftFringeFigures(r.Wft, r.MapRms, r.MapPv, r.Lambda, r.Removed);
}

std::string DftFringeLine(const TTaviDftFringeFigures& f) {
  if (!f.Valid) return "as DFTFringe shows it: -";
  std::string text = "as DFTFringe shows it: " + WavesText(f.At550);
  if (f.OwnWavelength) text += "; " + SecondWavesText(f.AtMap);
  return text + "; " + MapRemovalText(f.Removed);
}

std::vector<std::string> DftFringeFactLines(const TTaviDftFringeFigures& f) {
  if (!f.Valid) return {"As DFTFringe shows it: -"};
  std::vector<std::string> lines = {"As DFTFringe shows it:"};
  for (const std::string& line : WavesFacts(f.At550)) lines.push_back(line);
  if (f.OwnWavelength)
    for (const std::string& line : WavesFacts(f.AtMap)) lines.push_back(line);
  lines.push_back("  " + MapRemovalText(f.Removed));
  return lines;
}

// Fringe order: groups k = (n + |m|) / 2 of k^2 .. (k + 1)^2 - 1, |m| falling
// from k to 0 with the cosine term before the sine; Z36 is (12, 0) alone.
int FringeIndex(int ansiJ) {
  if (ansiJ < 0 || ansiJ >= kZernikeModeCount) return -1;
  int n, m;
  ZernikeIndex(ansiJ, n, m);
  // Taken out first because the formula below would give this mode 36 + 12 = 48.
  if (n == 12 && m == 0) return 36;
  const int a = std::abs(m), k = (n + a) / 2;
  // For n = 3, m = 1: a = 1, k = 2, so 4 + 2 * 1 = 6; the sine term with m = -1 gets 7.
  const int index = k * k + 2 * (k - a) + (m < 0 ? 1 : 0);
  // Group 6 starts at 36 with the mode (6, 6); the limit of 35 keeps it from taking the place of
  // (12, 0).
  return index <= 35 ? index : -1;
}

double FringeWaves(double ansiCoefficient, int ansiJ, double lambdaNm) {
  int n, m;
  ZernikeIndex(ansiJ, n, m);
  // Defocus (n = 2, m = 0) has the factor 1.732, so 10 nm become 17.32 nm at the rim, or 0.0315
  // waves of 550 nm.
  const double norm = m != 0 ? std::sqrt(2.0 * (n + 1)) : std::sqrt(n + 1.0);
  return ansiCoefficient * norm / lambdaNm;
}
