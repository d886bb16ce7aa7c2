#pragma once
// Reader of the wavefront maps (".wft") that the evaluation modules write:
// the DFTFringe text format and the suite's internal variant of it. The map
// is resampled onto a square grid over the unit pupil, in nanometres, with a
// validity mask, and on request fitted with Zernike polynomials.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/TaviTypes.h"
#include "results/TaviWftNull.h"

class TTaviZernikeCache;

struct TTaviWftData {
  int32_t GridSize = 0;                       // the map is GridSize x GridSize
  TDoubleImage Map;                           // nm; 0 outside the mask
  TByteMask Mask;                             // 1 where Map holds a value
  TDoubleVector Coefficients;                 // Zernike coefficients in nm (empty without a fit)
  int32_t TermCount = 0;                      // (n + 1)(n + 2) / 2 for radial order n
  double Wavelength = 0;                      // "lambda" of the file in nm (0 when absent)
  double ScaleWavelength = 0;                 // nm the samples were converted with
  double Diameter = 0;                        // "diam" of the file
  double Roc = 0;                             // "roc" of the file
  double ObstructionRatio = 0;                // fraction of the pupil radius (0 when none)
  double ObstructionX = 0, ObstructionY = 0;  // obstruction centre in pupil units
  int32_t FileWidth = 0, FileHeight = 0;      // the file's sample grid
  bool DoNotUseNull = false;                  // the file carries the "do not use null" note
  TTaviWftNull Null;                          // the conic null: the map's state and what went
  double PvWithRim = 0;  // nm: PV over the file's whole pupil, rim included (FilePupilPv)

  bool operator==(const TTaviWftData&) const = default;
};

// Whether the map and its mask are GridSize x GridSize (GridSize above 0).
bool HasGridMap(const TTaviWftData& w);

// Samples are in waves; a map without a "lambda" line is converted at this
// wavelength unless its reader knows a better one (the job's).
inline constexpr double kWftDefaultWavelengthNm = 550;

// The grid of a map as its file samples it: one grid point on each sample
// of an outline through the outermost sample centres (at most 2048 points),
// for a map that is to be written again.
inline constexpr int kWftFileGrid = -1;

// gridSize <= 0 chooses the grid from the outline (kWftFileGrid the file's
// own sampling, any other the grid to show it on); zernikeOrder 0 fits
// nothing, otherwise the radial order (clamped to 2 .. 14). A map without a
// wavelength of its own is converted at defaultWavelengthNm (550 nm when not
// positive). A raw map (DFTFringe's text with DIAM and ROC and no "Do not use
// null") has the null of nullConic removed before anything else (Null says
// what was done); a nullConic that is not finite leaves it raw. On failure
// the record is empty and error holds the message (without the file name).
// The fit takes the mode values of the cache's masks when there is one.
[[nodiscard]] bool ReadWftMap(const std::string& fileName, int gridSize, int zernikeOrder,
                              TTaviWftData& data, std::string& error,
                              double defaultWavelengthNm = kWftDefaultWavelengthNm,
                              double nullConic = kNaN, TTaviZernikeCache* cache = nullptr);
// The same from the file's bytes.
[[nodiscard]] bool ReadWftMapText(std::string_view text, int gridSize, int zernikeOrder,
                                  TTaviWftData& data, std::string& error,
                                  double defaultWavelengthNm = kWftDefaultWavelengthNm,
                                  double nullConic = kNaN, TTaviZernikeCache* cache = nullptr);
