#pragma once
// Calibration masters: the master files built from a job's frames (combined
// by the stacking engine, named by their frames' signature and reused), the
// in-memory master set prepared from the job's master files, and applying it
// to a light's analysis plane.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibration/TaviCalibLib.h"
#include "imaging/TaviImageLoad.h"

// Combines the frames into target folder + MasterFileName(kind, signature),
// or reuses that file when its CALSIG says it holds these frames and it reads
// completely (a damaged one is made again). A frame that cannot be read, has
// another size or no values is left out and named in message; more than half
// of the frames must remain. A master with no values is refused. The file
// goes through a temporary, so a killed build never leaves a half master
// under the final name. message is the report line; error says why not.
[[nodiscard]] bool BuildMaster(TTaviCalibKind kind, const TStringArray& frames,
                               const std::string& subtractedMaster, const std::string& targetFolder,
                               std::string& masterPath, std::string& message, std::string& error);

// The appliers (below) that one master set has made so far. They refer to
// the set's planes, so they belong to that one object: a copy of the set,
// or a set assigned anew, starts with none.
struct TTaviCalibMemo;
class TTaviCalibMemoSlot {
 public:
  TTaviCalibMemoSlot();
  TTaviCalibMemoSlot(const TTaviCalibMemoSlot&) : TTaviCalibMemoSlot() {}
  TTaviCalibMemoSlot& operator=(const TTaviCalibMemoSlot&);
  TTaviCalibMemo* get() const { return memo_.get(); }

 private:
  std::shared_ptr<TTaviCalibMemo> memo_;
};

// The in-memory master set: prepared from one master file per kind, used for
// every image of a job until the files change.
struct TTaviCalibMasters {
  bool Valid = false;
  std::string LastError;
  std::string StateKey;
  bool HasDark = false, HasBias = false, HasFlat = false;
  TTaviRawImage Dark, Bias, Flat;  // Flat: normalised to level 1 per plane, MaxValue 0
  double DarkExposure = 0;         // mean seconds of the dark files, 0 when unknown
  double BiasExposure = 0;
  int32_t FlatUncorrected = 0;  // flat pixels set to 1
  std::string Description;
  // Files loaded by all preparations so far; kept when the set is cleared.
  int64_t FilesLoaded = 0;
  // What applying the masters to a kind of light needs, worked out once for
  // all such lights.
  TTaviCalibMemoSlot Memo;
};

// The one master set of the process; the job image loading prepares and
// uses it on its one thread.
TTaviCalibMasters& ProcessCalibMasters();

// Loads and combines the files when their state key changed; the error
// (empty on success) is remembered with the key. Never raises.
std::string PrepareCalibration(const TTaviCalibFiles& files, TTaviCalibMasters& masters);

// Loads the files of one kind, all of one geometry and with values; raises
// TTaviError.
std::vector<TTaviRawImage> LoadCalibKind(const TStringArray& files, TTaviCalibKind kind,
                                         double& meanExposure);
// One image as it is (moved, not copied), two by the mean, more by the
// median; text is "1 file", "2 files, mean" or "5 files, median".
TTaviRawImage CombineCalibFrames(std::vector<TTaviRawImage> images, std::string& text);
// The median of about a million grid samples at most; 0 when there is none.
double MedianLevel(const TDoubleImage& plane);
// Divides by MedianLevel; values below 5 % (or NaN) become 1 and are counted
// in uncorrected. Raises TTaviError for a level that is not positive.
void NormaliseFlat(TDoubleImage& plane, double& level, int32_t& uncorrected);
std::string CalibStateKey(const TTaviCalibFiles& files);
// "2000 x 1500 mono"
std::string GeometryText(const TTaviRawImage& image);
bool SameGeometry(const TTaviRawImage& a, const TTaviRawImage& b);

// The masters as they are applied to one kind of light (its colour, channel,
// full scale, exposure and size): the effective dark and the flat, as
// references into the set where they need no copy, and the pedestal. It
// calibrates whole planes or bands of rows, the same arithmetic either way,
// and only reads the set, so several threads may use one at once.
class TTaviCalibApplier {
 public:
  // False with ApplyCalibration's error when the set does not fit the light.
  [[nodiscard]] bool Prepare(const TTaviCalibMasters& masters, bool colour, TTaviChannel channel,
                             double maxValue, double exposure, int width, int height,
                             std::string& error);
  bool Colour() const { return colour_; }
  // A dark or a flat to apply.
  bool Changes() const { return dark_ || flat_; }
  // Rows y0 .. y0 + rows - 1 of the light's plane (rows x width values),
  // calibrated in place.
  void Rows(int y0, int rows, double* values) const;
  TDoubleImage EffectiveDarkPlane() const;
  bool HasFlat() const { return flat_ != nullptr; }
  const TDoubleImage& FlatPlane() const { return *flat_; }

 private:
  double Pedestal() const;

  bool colour_ = false;
  int width_ = 0;
  TDoubleImage darkStore_, biasStore_, flatStore_;  // a colour master's channel
  const TDoubleImage* dark_ = nullptr;
  const TDoubleImage* bias_ = nullptr;  // set: the dark is (dark - bias) x scale + bias
  const TDoubleImage* flat_ = nullptr;
  double scale_ = 1, pedestal_ = 0, sat_ = 0;
};

// The applier of the set for such lights, made on first use and kept in the
// set for every later light of the same kind; null with the error when the
// set does not fit the light.
std::shared_ptr<const TTaviCalibApplier> CalibApplier(const TTaviCalibMasters& masters, bool colour,
                                                      TTaviChannel channel, double maxValue,
                                                      double exposure, int width, int height,
                                                      std::string& error);

// Calibrates the plane in place: (v - D) / F + pedestal, with D the
// effective dark and F the flat; saturated and NaN pixels keep their value.
// False with the error when the set does not fit (plane unchanged), and when
// no pixel has a value afterwards (the plane is then of no use).
[[nodiscard]] bool ApplyCalibration(TDoubleImage& plane, const TTaviCalibMasters& masters,
                                    bool colour, TTaviChannel channel, double maxValue,
                                    double exposure, std::string& error);
// The same for the analysis plane of a loaded light, taken from channel: the
// colour flag, full scale and exposure are the light's own.
[[nodiscard]] bool ApplyCalibration(TDoubleImage& plane, const TTaviCalibMasters& masters,
                                    const TTaviRawImage& light, TTaviChannel channel,
                                    std::string& error);
// ApplyCalibration's error for a light without finite values before or after
// the calibration; "" when it has them.
std::string CalibrationValuesError(bool valuesBefore, bool valuesAfter);
// A mono master's plane, or a colour master reduced to the channel (auto as
// luminance), as the light was.
TDoubleImage MasterPlane(const TTaviRawImage& master, TTaviChannel channel);
// The dark scaled to the light's exposure over the bias (or the dark, or the
// bias), and the flat; empty planes where there is none.
void EffectiveDark(const TTaviCalibMasters& masters, TTaviChannel channel, double exposure,
                   TDoubleImage& dark, TDoubleImage& flat);
// The factor of the thermal part of the dark for the light's exposure; 1
// when an exposure is unknown (NaN or not positive).
double DarkScale(double darkExposure, double biasExposure, double lightExposure);
