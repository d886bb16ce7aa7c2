#pragma once
// The result of one evaluated job as the results page shows it: the figures
// stored in its job file (read by LoadResult in jobs/TaviJobResults.h), its wavefront map, the
// statistics of the map, the RMS of its Zernike part, and the optics computed from the map.

#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "config/TaviProfile.h"
#include "results/TaviAverage.h"
#include "results/TaviOptics.h"
#include "results/TaviWftMap.h"
#include "results/TaviWftWrite.h"
#include "results/TaviZernike.h"

inline constexpr int kResultGrid = 256;        // grid of the map of a result
inline constexpr int kResultZernikeOrder = 6;  // 28 coefficients

// What the figures and pictures of a map leave out of the map as stored:
// one value, said the same way under every picture and in every text.
struct TTaviMapRemoval {
  TTaviIndexArray Modes = kAlignmentModes;  // Zernike modes fitted over the mask and removed
  bool ConicNull = false;  // the raw map's conic null went when it was read (TTaviWftData::Null)
  bool Reference = false;  // the profile's reference map was subtracted first
  bool operator==(const TTaviMapRemoval&) const = default;
};
// "piston, tilt and defocus removed", "piston, tilt, defocus and the conic
// null removed", "piston, tilt, defocus and reference map removed"; "map as
// stored" when nothing is removed.
std::string MapRemovalText(const TTaviMapRemoval& removal);

// The profile's reference map as a result takes it: the test stand's or the
// null system's own error, subtracted from the map before any figure.
struct TTaviResultReference {
  std::string File;         // absolute; empty when the profile names none
  std::string Date;         // when the error was measured, as the profile says
  bool Subtracted = false;  // false: Problem says why not
  std::string Problem;
  double Rms = kNaN;  // nm, of the reference map without its alignment terms
  // The result's figures before the subtraction.
  double RawMapRms = kNaN, RawMapPv = kNaN, RawZernikeRms = kNaN, RawStrehl = kNaN;
};

struct TTaviResult {
  bool Valid = false;
  std::string JobDir;  // with a trailing separator
  std::string JobName;
  std::string Module;  // "Module" of the job's result
  std::string Time;    // "Time" of the job's result
  std::string JobState;
  TTaviProfile Profile;      // the profile the result was computed with
  std::string ProfileNote;   // how that profile stands to the job's present one; empty: the same
  std::string WftFile;       // absolute
  std::string ProtocolFile;  // absolute
  double RmsNm = kNaN, PvNm = kNaN, Strehl = kNaN;  // the module's figures
  TTaviWftData Wft;  // the map as read, less the reference map when one is subtracted
  TTaviResultReference Reference;
  double Lambda = 0;  // nm, the wavelength the map's values were converted with
  // The figures describe the surface without its alignment terms (piston,
  // tilt, defocus), so that the same mirror reads the same however it was set up.
  TDoubleImage FigureMap;     // nm, the map the figures describe, as its pictures show it
  TTaviMapRemoval Removed;    // what FigureMap leaves out of Wft.Map
  double MapRms = kNaN;       // nm, over the map's mask
  double MapPv = kNaN;        // nm
  double ZernikeRms = kNaN;   // nm, the fitted modes without alignment terms on the whole pupil
  TOpticsResult Optics;       // PSF, Strehl ratio and MTF of the aligned map
  TTaviAverageFacts Average;  // what it averages, when the result is an average of tests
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
// The reference map subtracted from a result whose figures are those of its
// map as read: the difference (on the common pupil, refitted) becomes the
// result's map and its figures are computed anew; the figures before stay as
// the raw ones. A reference that does not fit the map leaves the result as it
// was, with the reason in Reference.Problem.
void SubtractReference(TTaviResult& result, const TTaviWftData& reference,
                       TTaviResultCache* cache = nullptr);
// A - B of two results' maps (each less its reference map when one was
// subtracted) as a map of its own, read again from their files on the
// sampling of the coarsest, with A's diameter and ROC (its profile's where
// its file gave none) and the null of the difference; false with the reason.
[[nodiscard]] bool ResultDifferenceMap(const TTaviResult& a, const TTaviResult& b,
                                       TTaviWftData& difference, std::string& error);
// The map with its alignment terms fitted over the mask and removed; the map
// that the figures of a result describe. removed (when given) says which terms went.
TDoubleImage AlignedMap(const TDoubleImage& map, const TByteMask& mask,
                        TTaviMapRemoval* removed = nullptr, TTaviZernikeCache* cache = nullptr);
// The same of a map as read; removed also says whether its conic null went.
TDoubleImage AlignedMap(const TTaviWftData& wft, TTaviMapRemoval* removed = nullptr,
                        TTaviZernikeCache* cache = nullptr);

// Fixed-point text with "." as separator; "-" for an unknown (not finite) value.
std::string FmtNum(double value, int decimals);
