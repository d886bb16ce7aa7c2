#pragma once
// The conic null of DFTFringe's raw maps, and figures over a map file's own
// pupil. DFTFringe saves a mirror tested at its centre of curvature as
// measured: the spherical aberration that a perfect mirror of the target conic
// shows there is still in the samples, and the "null" takes it out before any
// figure is computed, unless the file carries its "Do not use null" line.
//
// The null is the fourth-order term of the conic's sag. Against the sphere of
// radius R, a conic of constant K departs by K r^4 / (8 R^3) (+ O(r^6)); at the
// centre of curvature light meets the surface twice, so the wavefront is
// -K r^4 / (4 R^3) (a positive path difference at the rim of a paraboloid).
// With rho = 2 r / D and rho^4 = Z8 / 6 + defocus and piston, that is Wyant's
// Z8 = 6 rho^4 - 6 rho^2 + 1 with the coefficient -K D^4 / (384 R^3).
// Terms of sixth order, K (1 + K) r^6 / (8 R^5), stay in the map, as they do
// in DFTFringe's figures; they vanish for a paraboloid.

#include <cstdint>
#include <span>
#include <string>

// The target conic of a map opened on its own, until the user says another:
// a paraboloid, the mirror most DFTFringe maps are of.
inline constexpr double kDefaultNullConic = -1;

// How a map stands to its conic null.
enum TTaviNullState : int32_t {
  lnsNone,         // no null applies: no DIAM and ROC, or the suite's internal variant
  lnsDoNotUse,     // the file says "Do not use null"
  lnsRaw,          // a raw map read without a conic: the null is still in its samples
  lnsNulled,       // the null of the conic was removed from the samples
  lnsLooksNulled,  // raw by its file, but its spherical term is near zero, far from the
                   // null: the data was nulled before and is not nulled twice
};

struct TTaviWftNull {
  TTaviNullState State = lnsNone;
  double Conic = 0;       // the target conic the null was computed for
  double DiameterMm = 0;  // DIAM and ROC of the file
  double RocMm = 0;
  double WavelengthNm = 0;   // of the samples
  double Z8Waves = 0;        // the null: Wyant Z8 in waves of WavelengthNm
  double FittedZ8Waves = 0;  // the samples' own Wyant Z8 before the null, in waves
  double Z8Nm() const { return Z8Waves * WavelengthNm; }
  bool operator==(const TTaviWftNull&) const = default;
};

// The null's Wyant Z8 term in nm, -K D^4 / (384 R^3), for D and R in mm;
// 0 unless both are positive and finite.
double ConicNullZ8Nm(double conic, double diameterMm, double rocMm);

// What a file's null state is before any conic is applied: the internal
// variant and "Do not use null" are never nulled, a DFTFringe text with DIAM
// and ROC is raw.
TTaviNullState FileNullState(bool internalVariant, bool doNotUseNull, double diameterMm,
                             double rocMm);

// A map file's samples in waves over its own pupil: rho = 1 on the outline
// (centre cx, cy and radii rx, ry in samples, as the file gives them). A
// sample of exactly 0 lies outside the pupil (and in the obstruction).
struct TTaviFilePupil {
  int Width = 0, Height = 0;
  std::span<double> Waves;  // Width * Height, row by row
  double Cx = 0, Cy = 0, Rx = 0, Ry = 0;
};

// The null of a raw map (null.State lnsRaw with its DiameterMm, RocMm and
// WavelengthNm set): decided for the conic and, unless the samples look
// nulled already, subtracted from every sample of the pupil. A conic that is
// not finite leaves the map raw.
void ApplyConicNull(const TTaviFilePupil& pupil, double conic, TTaviWftNull& null);

// Peak-to-valley in waves over every sample of the pupil, the outermost rim
// included, after piston, tilt and defocus are fitted there and removed: the
// PV that DFTFringe gives. 0 when the pupil has too few samples.
double FilePupilPv(const TTaviFilePupil& pupil);

// The null of A - B: raw when only A is raw (A's null is still in it).
// Otherwise the difference is taken as it is: it keeps the record of A or B
// when either lost its null (or looked nulled), and is "do not use" when
// both were raw (their nulls cancel) or only B was (its null taken out).
TTaviWftNull DifferenceNull(const TTaviWftNull& a, const TTaviWftNull& b);

// "none", "do-not-use", "raw", "nulled", "looks-nulled".
std::string NullStateName(TTaviNullState state);

// What became of the null, as the facts and the protocol give it after their
// label "Null:" ("" for lnsNone: nothing to say).
std::string NullText(const TTaviWftNull& null);
