#pragma once
// A map's figures in the convention of DFTFringe, beside this program's own:
// RMS and PV in waves at DFTFringe's output wavelength of 550 nm (and at the
// map's own wavelength where that differs), the Strehl ratio from Maréchal's
// formula, the PV over the file's whole pupil with its outer rim, the terms
// removed, and the Zernike terms in the Fringe (Wyant) order, peak-normalised,
// in waves. One value record, computed in one place, for every text that
// shows it.

#include <string>
#include <vector>

#include "results/TaviResult.h"

inline constexpr double kDftFringeWavelengthNm = 550;
inline constexpr int kFringeTermCount = 37;  // Z0 .. Z36

// The figures at one wavelength.
struct TTaviDftFringeWaves {
  double WavelengthNm = 0;
  double Rms = kNaN;     // waves
  double Pv = kNaN;      // waves, without the outermost 1.5 px, as this program's PV
  double PvRim = kNaN;   // waves, over the file's whole pupil (TTaviWftData::PvWithRim)
  double Strehl = kNaN;  // Maréchal: exp(-(2 pi Rms)^2)
};

struct TTaviDftFringeFigures {
  bool Valid = false;
  TTaviDftFringeWaves At550;   // at DFTFringe's output wavelength
  TTaviDftFringeWaves AtMap;   // at the map's own wavelength (as At550 when that is 550 nm)
  bool OwnWavelength = false;  // the map's wavelength is not 550 nm
  TTaviMapRemoval Removed;     // what the figures leave out of the map as stored
  TTaviWftNull Null;           // the map's conic null
  // Fringe Z0 .. Z36 in waves at 550 nm, peak-normalised, in the ANSI angle
  // convention (counter-clockwise from +x, y up); NaN for a term beyond the fit.
  TDoubleVector Fringe;
};

// The figures of a map whose figure map has this RMS and PV (nm) at the
// map's wavelength lambdaNm.
TTaviDftFringeFigures DftFringeFigures(const TTaviWftData& wft, double rmsNm, double pvNm,
                                       double lambdaNm, const TTaviMapRemoval& removed);
// The same from the figure map itself (AlignedMap of the map as read).
TTaviDftFringeFigures DftFringeFigures(const TTaviWftData& wft, const TDoubleImage& figureMap,
                                       const TTaviMapRemoval& removed);
// The figures of a result.
TTaviDftFringeFigures DftFringeFigures(const TTaviResult& result);

// "as DFTFringe shows it: RMS 0.0204 waves, PV 0.101 waves (0.104 with the
// rim), Strehl (Maréchal) 0.984 at 550 nm; at 632.8 nm RMS ..., PV ... (...),
// Strehl ...; piston, tilt and defocus removed".
std::string DftFringeLine(const TTaviDftFringeFigures& figures);
// The same in short lines for a narrow panel.
std::vector<std::string> DftFringeFactLines(const TTaviDftFringeFigures& figures);

// The Fringe index (Z0 .. Z36) of ANSI mode j; -1 for a mode beyond Z36.
int FringeIndex(int ansiJ);
// An ANSI coefficient (unit RMS) as the Fringe coefficient of the same mode
// (peak 1 at the rim), in waves of lambdaNm.
double FringeWaves(double ansiCoefficient, int ansiJ, double lambdaNm);
