/*
 * Combines several maps of one mirror into one in the mirror's frame, and writes the report text
 * about it. AverageMaps measures each input's astigmatism and aligned RMS, drops those too rough
 * against the median, then turns the rest back and takes their mean over the common pupil. The
 * astigmatism is fitted after the rejection, because the fit skips sources that carry a LeftOut
 * reason. When the fit separates mirror from stand, the mean's astigmatism pair is swapped for the
 * mirror's and the stand's part becomes a map of its own. The text functions read only the facts
 * gathered on the way.
 */
#include "results/TaviAverage.h"

#include <cmath>

#include "analysis/TaviMedian.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviResult.h"
#include "results/TaviZernike.h"

namespace {

// Applied twice in AverageMaps: to each input's own pupil, and to the pupil the turned maps have
// in common.
constexpr int kMinCommonPixels = 50;
// The astigmatism of a map is read as its Zernike table gives it.
constexpr int kAstigFitTerms = 28;
// The coefficient vectors below are sized kAstigX + 1, so the X mode must be the one with the
// higher index.
constexpr int kAstigX = kAstigmatism0Mode, kAstigY = kAstigmatism45Mode;

bool FitsMap(const TByteMask& mask, const TDoubleImage& map) {
  return mask.Width() == map.Width() && mask.Height() == map.Height();
}

// The value at (col, row) of the map from the neighbours inside the pupil;
// false when the nearest one is outside.
bool SampleAt(const TDoubleImage& map, const TByteMask& mask, double col, double row,
              double& value) {
  const int w = map.Width(), h = map.Height();
  // The nearest pixel decides whether there is a value at all. It is also one of the four bilinear
  // neighbours, with a weight of at least 0.25, so the division by weights below never meets a
  // zero.
  const int nc = static_cast<int>(std::lround(col)), nr = static_cast<int>(std::lround(row));
  if (nc < 0 || nr < 0 || nc >= w || nr >= h || !mask[nr][nc]) return false;
  const int c0 = static_cast<int>(std::floor(col)), r0 = static_cast<int>(std::floor(row));
  const double fc = col - c0, fr = row - r0;
  double sum = 0, weights = 0;
  for (int dr = 0; dr < 2; ++dr)
    for (int dc = 0; dc < 2; ++dc) {
      const double wgt = (dc ? fc : 1 - fc) * (dr ? fr : 1 - fr);
      const int c = c0 + dc, r = r0 + dr;
      // Neighbours outside the pupil are skipped and the rest reweighted: with fc 0.25, fr 0 and
      // the right pixel masked, sum is 0.75 x the left value and weights 0.75, so the left value
      // comes back.
      if (wgt <= 0 || c < 0 || r < 0 || c >= w || r >= h || !mask[r][c]) continue;
      sum += wgt * map[r][c];
      weights += wgt;
    }
  value = sum / weights;
  return true;
}

// The aligned map handed back is the one AverageMaps later turns and sums, so rejection judges the
// same data that is averaged.
double AlignedRms(const TDoubleImage& map, const TByteMask& mask, TDoubleImage& aligned) {
  aligned = AlignedMap(map, mask);
  double pv, rms;
  MapStats(aligned, mask, pv, rms);
  return rms;
}

int PixelCount(const TByteMask& mask) {
  int n = 0;
  for (uint8_t b : mask.Samples()) n += b != 0;
  return n;
}

// A map's astigmatism pair taken out, another put in, over the mask.
bool ReplaceAstig(TDoubleImage& map, const TByteMask& mask, double x, double y) {
  TDoubleVector c;
  if (!FitMapZernike(map, mask, kAstigFitTerms, c)) return false;
  // Only the difference to the wanted pair is added, which leaves the map's other content alone: a
  // fitted pair (30, 5) and a wanted (20, 0) give a change of (-10, -5).
  TDoubleVector change(kAstigX + 1, 0.0);
  change[kAstigX] = x - c[kAstigX];
  change[kAstigY] = y - c[kAstigY];
  const int n = map.Width();
  for (int r = 0; r < n; ++r)
    for (int col = 0; col < n; ++col)
      if (mask[r][col]) map[r][col] += ZernikeSum(change, PupilX(col, n), PupilY(r, n), 0);
  return true;
}

TDoubleImage AstigMap(double x, double y, const TByteMask& mask) {
  TDoubleVector c(kAstigX + 1, 0.0);
  c[kAstigX] = x;
  c[kAstigY] = y;
  return ZernikeMap(c, mask.Width(), mask, 0);
}

// The angles in ascending order, each once.
std::string AnglesText(std::vector<double> angles) {
  // Sorted as numbers before they become text, since as text 135 would come before 45.
  std::sort(angles.begin(), angles.end());
  std::vector<std::string> texts;
  for (double a : angles) {
    std::string t = DegreesText(a);
    // Compared as printed, so two angles that round to the same text appear once.
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
  }
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == texts.size() ? " and " : ", ") + texts[i];
  return text;
}

// Values start at column 14; a label too long for that, such as "  not told apart:" with 17
// characters, still gets one space after it.
std::string Padded(const std::string& label) {
  return label + std::string(label.size() < 14 ? 14 - label.size() : 1, ' ');
}

// Parts without a value are left out: an error that is NaN, and the waves when lambdaNm is not
// positive.
std::string TermText(const TTaviAstigTerm& t, double lambdaNm) {
  std::string text = FmtNum(t.Magnitude, 1);
  if (std::isfinite(t.MagnitudeSe)) text += " +/- " + FmtNum(t.MagnitudeSe, 1);
  text += " nm";
  if (lambdaNm > 0) text += " (" + FmtNum(t.Magnitude / lambdaNm, 3) + " waves)";
  text += " at " + FmtNum(t.AngleDeg, 1);
  if (std::isfinite(t.AngleSe)) text += " +/- " + FmtNum(t.AngleSe, 1);
  return text + " deg";
}

void AppendAstigLines(const TTaviAverageFacts& f, double lambdaNm,
                      std::vector<std::string>& lines) {
  const TTaviAstigFit& fit = f.Astig;
  lines.push_back(Padded("Astigmatism:") +
                  "RMS of Z(2,2) and Z(2,-2) and its axis, counter-clockwise from +x");
  for (const TTaviAstigGroup& g : fit.Groups) {
    std::string line = Padded("  at " + DegreesText(g.AngleDeg) + " deg:") +
                       Format("%d test(s), ", g.Count) + TermText(g.Mean, lambdaNm);
    if (std::isfinite(g.Scatter)) line += ", scatter " + FmtNum(g.Scatter, 1) + " nm";
    lines.push_back(line);
  }
  if (!fit.Valid) {
    lines.push_back(Padded("  not told apart:") + fit.Note +
                    " - the average keeps the astigmatism of its maps");
    return;
  }
  lines.push_back(Padded("  mirror:") + TermText(fit.Mirror, lambdaNm) +
                  " (the mirror's own, as turned by 0 deg)");
  lines.push_back(Padded("  stand:") + TermText(fit.Stand, lambdaNm) +
                  " (the stand's, which stays put)");
  // Each test gives two values and the two vectors hold four unknowns, so two tests on the stand
  // leave no freedom and fit exactly, while three leave 6 - 4 = 2.
  std::string residual = fit.Freedom > 0 ? FmtNum(fit.Residual, 1) + " nm per component, " +
                                               Format("%d degree(s) of freedom", fit.Freedom)
                                         : "none (as many unknowns as values)";
  lines.push_back(Padded("  residuals:") + residual);
  std::string stand = f.StandMapFile.empty()
                          ? std::string()
                          : ", the stand's is saved as the map " + ExtractFileName(f.StandMapFile);
  lines.push_back(Padded("") + "The average carries the mirror's astigmatism alone" + stand);
}

}  // namespace

std::string DegreesText(double a) { return FmtNum(a, std::fabs(a - std::round(a)) < 1e-9 ? 0 : 1); }

std::vector<TTaviAstigPoint> SourceAstigPoints(const std::vector<TTaviAverageSource>& sources) {
  std::vector<TTaviAstigPoint> points;
  for (const TTaviAverageSource& s : sources)
    if (s.LeftOut.empty() && std::isfinite(s.AstigX) && std::isfinite(s.AstigY))
      points.push_back({s.RotationDeg, s.AstigX, s.AstigY, s.StandFree ? 0.0 : 1.0});
  return points;
}

// Needs the sources' stored numbers alone, not their maps, so the fit can be repeated wherever the
// facts are at hand.
TTaviAstigFit FitSourcesAstigmatism(const std::vector<TTaviAverageSource>& sources) {
  return FitStandAstigmatism(SourceAstigPoints(sources));
}

void TurnMapBack(const TDoubleImage& map, const TByteMask& mask, double angleDeg, int n,
                 TDoubleImage& turned, TByteMask& turnedMask) {
  // Both outputs are sized and cleared before the checks, so a map that cannot be turned yields an
  // empty pupil, which would also empty the common pupil in AverageMaps.
  turned = TDoubleImage(n, n, 0.0);
  turnedMask = TByteMask(n, n, 0);
  const int ns = map.Width();
  if (ns < 2 || map.Height() != ns || !FitsMap(mask, map) || n < 2) return;
  double c, s;
  CosSinDeg(angleDeg, c, s);
  // Pixel offsets from the grid's centre, x right and y up; the scale is
  // exactly 1 between grids of one size, so an angle of 0 copies the map.
  const double centre = (n - 1) / 2.0, sourceCentre = (ns - 1) / 2.0;
  // Source pixels per target pixel, measured between the grid centres. With ns 200 and n 100,
  // column 0 has dx -49.5 and at angle 0 lands on 99.5 - 99 = 0.5, midway between source columns 0
  // and 1.
  const double scale = static_cast<double>(ns) / n;
  for (int r = 0; r < n; ++r)
    for (int col = 0; col < n; ++col) {
      // Works backwards from each target pixel to its place in the test's map, so the result has
      // no holes. Rows grow downwards, hence the sign change of y here and again when sampling. At
      // 90 deg the point (10, 0) reads the source at (0, 10), above the centre.
      const double dx = col - centre, dy = centre - r;
      // The point of the mirror at (dx, dy) shows at (dx, dy) turned by +angle.
      const double qx = c * dx - s * dy, qy = s * dx + c * dy;
      double v;
      if (!SampleAt(map, mask, sourceCentre + scale * qx, sourceCentre - scale * qy, v)) continue;
      turned[r][col] = v;
      turnedMask[r][col] = 1;
    }
}

TTaviAverage AverageMaps(const std::vector<TTaviAverageInput>& inputs, double rejectK) {
  TTaviAverage avg;
  TTaviAverageFacts& f = avg.Facts;
  f.Averaged = true;
  f.RejectK = rejectK;
  if (inputs.size() < 2) {
    avg.Error = "an average needs two maps or more";
    return avg;
  }
  // Written as a negated range so that a NaN k is refused as well.
  if (!(rejectK >= kMinRejectK && rejectK <= kMaxRejectK)) {
    avg.Error = Format("k must be %s .. %s (maps above k x the median RMS are left out)",
                       FmtNum(kMinRejectK, 0), FmtNum(kMaxRejectK, 0));
    return avg;
  }
  const int n = inputs[0].Map.Width();
  std::vector<TDoubleImage> aligned(inputs.size());
  std::vector<double> rms;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const TTaviAverageInput& in = inputs[i];
    TTaviAverageSource source;
    source.RotationDeg = in.RotationDeg;
    source.StandFree = in.StandFree;
    TDoubleVector c;
    if (in.Map.Width() < 8 || !FitsMap(in.Mask, in.Map) || PixelCount(in.Mask) < kMinCommonPixels ||
        !FitMapZernike(in.Map, in.Mask, kAstigFitTerms, c)) {
      // A source is pushed even when its map is unusable, since Sources and aligned are both read
      // by input index below.
      source.LeftOut = "no map to average";
      f.Sources.push_back(source);
      continue;
    }
    source.AstigX = c[kAstigX];
    source.AstigY = c[kAstigY];
    source.RmsNm = AlignedRms(in.Map, in.Mask, aligned[i]);
    rms.push_back(source.RmsNm);
    f.Sources.push_back(source);
  }
  // The median covers all usable maps, rough ones included. RMS values of 10, 12 and 40 with k 2
  // give a limit of 24, so the third is left out.
  f.MedianRmsNm = Median(rms);
  std::vector<size_t> used;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TTaviAverageSource& source = f.Sources[i];
    if (source.LeftOut.empty() && source.RmsNm > rejectK * f.MedianRmsNm)
      source.LeftOut = Format("RMS %s nm is above %s x the median %s nm", FmtNum(source.RmsNm, 1),
                              FmtNum(rejectK, 1), FmtNum(f.MedianRmsNm, 1));
    if (source.LeftOut.empty()) used.push_back(i);
  }
  if (used.size() < 2) {
    avg.Error = Format("%d map(s) left to average - two are needed", static_cast<int>(used.size()));
    return avg;
  }

  avg.Map = TDoubleImage(n, n, 0.0);
  // Starts full and is narrowed by each turned pupil. A pixel still set at the end therefore got a
  // value from every used map, which is why one divisor serves them all.
  avg.Mask = TByteMask(n, n, 1);
  for (size_t i : used) {
    TDoubleImage turned;
    TByteMask turnedMask;
    TurnMapBack(aligned[i], inputs[i].Mask, inputs[i].RotationDeg, n, turned, turnedMask);
    for (size_t p = 0; p < avg.Map.Size(); ++p) {
      avg.Map.Data()[p] += turned.Data()[p];
      avg.Mask.Data()[p] &= turnedMask.Data()[p];
    }
  }
  for (size_t p = 0; p < avg.Map.Size(); ++p)
    avg.Map.Data()[p] =
        avg.Mask.Data()[p] ? avg.Map.Data()[p] / static_cast<double>(used.size()) : 0.0;
  if (PixelCount(avg.Mask) < kMinCommonPixels) {
    avg.Error = "the pupils of the maps do not overlap";
    return avg;
  }

  f.Astig = FitSourcesAstigmatism(f.Sources);
  if (f.Astig.Valid) {
    // The mean still holds the stand's astigmatism, turned back by each test's angle. At 0 and 90
    // deg those parts oppose each other and cancel, but at 0 and 45 deg they do not, so the fitted
    // mirror pair is put in instead.
    if (!ReplaceAstig(avg.Map, avg.Mask, f.Astig.Mirror.X, f.Astig.Mirror.Y)) {
      avg.Error = "the fit of the average's astigmatism failed";
      return avg;
    }
    avg.StandMap = AstigMap(f.Astig.Stand.X, f.Astig.Stand.Y, avg.Mask);
  }
  avg.Valid = true;
  return avg;
}

// Tests are counted singly but angles listed once: three kept tests of four, at 0, 0 and 90 deg,
// read "3 of 4 tests, turned 0 and 90 deg".
std::string AverageSummaryText(const TTaviAverageFacts& f) {
  std::vector<double> angles;
  for (const TTaviAverageSource& s : f.Sources)
    if (s.LeftOut.empty()) angles.push_back(s.RotationDeg);
  return Format("%d of %d tests, turned %s deg", static_cast<int>(angles.size()),
                static_cast<int>(f.Sources.size()), AnglesText(angles));
}

std::vector<std::string> AverageReportLines(const TTaviAverageFacts& f, double lambdaNm) {
  std::vector<std::string> lines;
  lines.push_back(Padded("Averaged:") +
                  "each map without piston, tilt and defocus, turned back by its angle onto the "
                  "mirror (turned counter-clockwise seen facing it, x right, y up), on the "
                  "common pupil");
  for (size_t i = 0; i < f.Sources.size(); ++i) {
    const TTaviAverageSource& s = f.Sources[i];
    std::string line = Padded(Format("Test %d:", static_cast<int>(i) + 1)) + s.Job + ", " +
                       s.Module + " " + s.Time + ", turned " + DegreesText(s.RotationDeg) +
                       " deg, RMS " + FmtNum(s.RmsNm, 1) + " nm";
    if (s.StandFree) line += ", an average free of the stand's astigmatism";
    if (s.ReferenceRemoved) line += ", its reference map removed";
    if (!s.LeftOut.empty()) line += " - left out: " + s.LeftOut;
    lines.push_back(line);
  }
  int left = 0;
  for (const TTaviAverageSource& s : f.Sources) left += !s.LeftOut.empty();
  lines.push_back(Padded("Left out:") +
                  Format("%d of %d (a map with an RMS above %s x the median %s nm is)", left,
                         static_cast<int>(f.Sources.size()), FmtNum(f.RejectK, 1),
                         FmtNum(f.MedianRmsNm, 1)));
  AppendAstigLines(f, lambdaNm, lines);
  return lines;
}
