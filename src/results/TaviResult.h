#pragma once
// The result of one evaluated job as the results page shows it: the figures
// stored in its job file (read by LoadResult in jobs/TaviJobResults.h), its wavefront map, the
// statistics of the map, the RMS of its Zernike part, and the optics computed from the map.

#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "config/TaviProfile.h"
#include "results/TaviOptics.h"
#include "results/TaviWftMap.h"
#include "results/TaviZernike.h"

inline constexpr int kResultGrid = 256;        // grid of the map of a result
inline constexpr int kResultZernikeOrder = 6;  // 28 coefficients

struct TTaviResult {
  bool Valid = false;
  std::string JobDir;  // with a trailing separator
  std::string JobName;
  std::string Module;  // "Module" of the job's result
  std::string Time;    // "Time" of the job's result
  std::string JobState;
  TTaviProfile Profile;
  std::string WftFile;                              // absolute
  std::string ProtocolFile;                         // absolute
  double RmsNm = kNaN, PvNm = kNaN, Strehl = kNaN;  // the module's figures
  TTaviWftData Wft;
  double Lambda = 0;  // nm, the wavelength the map's values were converted with
  // The figures describe the surface without its alignment terms (piston,
  // tilt, defocus), so that the same mirror reads the same however it was set up.
  double MapRms = kNaN;      // nm, over the map's mask
  double MapPv = kNaN;       // nm
  double ZernikeRms = kNaN;  // nm, the fitted modes without alignment terms on the whole pupil
  TOpticsResult Optics;      // PSF, Strehl ratio and MTF of the aligned map
};

// What the figures of results on the same pupils share: the Zernike modes at
// the masks' pixels and the perfect apertures' optics. Whoever loads results
// again and again (the results page, on every selection) keeps one.
struct TTaviResultCache {
  TTaviZernikeCache Zernike;
  TTaviOpticsCache Optics;
};

// The result's figures from its map (steps 5 to 8 of loading a result),
// through the cache when there is one.
void ComputeMapFigures(TTaviResult& result, TTaviResultCache* cache = nullptr);
// The map with its alignment terms fitted over the mask and removed; the map
// that the figures of a result describe.
TDoubleImage AlignedMap(const TDoubleImage& map, const TByteMask& mask,
                        TTaviZernikeCache* cache = nullptr);

// Fixed-point text with "." as separator; "-" for an unknown (not finite) value.
std::string FmtNum(double value, int decimals);
