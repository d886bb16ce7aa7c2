/*
 * Takes a result's figures from its map statistics, optics and Zernike coefficients and turns them
 * into text through FmtNum, so a figure that stayed NaN reads "-".
 */
#include "results/TaviResultFigures.h"

#include "results/TaviZernike.h"

namespace {

constexpr size_t kAstigX = kAstigmatism0Mode, kAstigY = kAstigmatism45Mode;
constexpr size_t kSpherical = kSphericalMode;

double Coefficient(const TDoubleVector& c, size_t j) { return j < c.size() ? c[j] : kNaN; }

}  // namespace

TTaviResultFigures ResultFigures(const TTaviResult& r) {
  TTaviResultFigures f;
  f.RmsNm = r.MapRms;
  f.PvNm = r.MapPv;
  f.Strehl = r.Optics.Strehl;
  const TDoubleVector& c = r.Wft.Coefficients;
  // One test guards both reads, so kAstigX has to be the higher index; with fewer coefficients
  // Astig keeps its defaults.
  if (c.size() > kAstigX) f.Astig = AstigTerm(c[kAstigX], c[kAstigY]);
  f.SphericalNm = Coefficient(c, kSpherical);
  return f;
}

TTaviResultFigureTexts ResultFigureTexts(const TTaviResult& r) {
  const TTaviResultFigures f = ResultFigures(r);
  // The order must follow the fields of TTaviResultFigureTexts: all are strings, so a swap would
  // still compile.
  return {FmtNum(f.RmsNm, 1),           FmtNum(f.PvNm, 1),           FmtNum(f.Strehl, 3),
          FmtNum(f.Astig.Magnitude, 2), FmtNum(f.Astig.AngleDeg, 1), FmtNum(f.SphericalNm, 2)};
}

std::string AstigmatismLine(const TTaviResultFigureTexts& t) {
  return "Astigmatism:  " + t.AstigNm + " nm RMS, axis " + t.AstigDeg +
         " deg (Z 2,+-2); spherical " + t.SphericalNm + " nm (Z 4,0)";
}
