#pragma once
// Registration: aligns a frame to a reference frame before stacking. Stars
// of the two frames are matched by similar triangles, a similarity transform
// (scale, rotation, shift, optionally a mirror) is found by voting and
// random sampling and refined by least squares over every matched star,
// each weighed by its position error; the frame is then resampled
// onto the reference grid with bicubic interpolation. Frames without stars
// are aligned by the shift between their light centroids.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/TaviStars.h"
#include "common/TaviTypes.h"

struct TTaviPoint {
  double X = 0;
  double Y = 0;
};
using TTaviPoints = std::vector<TTaviPoint>;

// Maps a frame point (x, y) to the reference: when Mirrored, y := -y first;
// then X = A x - B y + Tx, Y = B x + A y + Ty. The default is the identity.
struct TTaviTransform {
  double A = 1;
  double B = 0;
  double Tx = 0;
  double Ty = 0;
  bool Mirrored = false;
};

struct TTaviRegResult : TTaviTransform {
  bool Ok = false;
  int32_t Matched = 0;  // matched star pairs
  double Rms = kNaN;    // rms distance of the matched pairs, pixels
  std::string Message;
};

double TransformScale(const TTaviTransform& t);     // hypot(A, B)
double TransformRotation(const TTaviTransform& t);  // atan2(B, A), degrees
// The identity moved by (tx, ty): the transform of centroid alignment.
TTaviTransform ShiftTransform(double tx, double ty);

TTaviPoint MapPoint(const TTaviTransform& t, TTaviPoint p);
// The inverse; NaN for a transform with A^2 + B^2 = 0.
TTaviPoint UnmapPoint(const TTaviTransform& t, TTaviPoint p);

// Least-squares similarity from two or more point pairs; false with fewer
// pairs or when the frame points all coincide.
bool FitSimilarity(const TTaviPoints& frame, const TTaviPoints& reference, double& a, double& b,
                   double& tx, double& ty);
// The same with a weight per pair (empty: equal weights); false also when
// the weights do not add up to a positive sum.
bool FitSimilarity(const TTaviPoints& frame, const TTaviPoints& reference,
                   const std::vector<double>& weights, double& a, double& b, double& tx,
                   double& ty);

// Registers the frame's stars to the reference stars (both brightest first);
// tolerance <= 0 means 2 pixels. A mirrored frame is tried when the plain
// attempt fails.
TTaviRegResult RegisterStars(const TTaviStarMeasures& frame, const TTaviStarMeasures& reference,
                             double tolerance);

// The stars registration works with: up to 300, saturation test off, each at
// its windowed centroid (WindowedCentroid; the detector's centroid where that
// fails) with its position error, by which the refinement weighs it.
TTaviStarMeasures RegistrationStars(const TDoubleImage& plane);

// Detects the stars of both planes and registers them.
TTaviRegResult RegisterPlanes(const TDoubleImage& reference, const TDoubleImage& frame,
                              double tolerance);

// The frame resampled onto a width x height reference grid (bicubic);
// pixels whose source lies outside the frame, or whose 4 x 4 samples include
// one that is not finite, are NaN.
TDoubleImage WarpPlane(const TDoubleImage& frame, const TTaviTransform& t, int width, int height);
// The warp in bands, for a frame read by rows: the rows first .. last of a
// frame frameHeight high that output rows y0 .. y0 + rows - 1 of a grid
// width wide read (none when last < first), and those output rows
// computed from frame rows first .. first + count - 1 (frameWidth wide,
// at least the rows WarpSourceRows names), as WarpPlane computes them.
void WarpSourceRows(const TTaviTransform& t, int frameHeight, int y0, int rows, int width,
                    int& first, int& last);
void WarpFrameRows(const double* frameRows, int first, int count, int frameWidth, int frameHeight,
                   const TTaviTransform& t, int y0, int rows, int width, double* out);
// The same into out, whose storage serves again when it has the size.
void WarpPlaneInto(const TDoubleImage& frame, const TTaviTransform& t, int width, int height,
                   TDoubleImage& out);

// The light centroid of the largest connected region above background + 3
// noise: the defocused star itself, without the noise, hot pixels and
// trails elsewhere in the frame; each pixel weighs by the 3 x 3 median above
// the background, so that hot pixels inside the star do not count. False
// (0, 0) when no region of at least 16 pixels exists.
bool PlaneCentroid(const TDoubleImage& plane, double& cx, double& cy);
