#pragma once
// The figures of a result as every text gives them: the protocol, the
// history of a mirror and the certificate take each figure from here, so a
// figure reads the same wherever it is shown.

#include <string>

#include "results/TaviAstigFit.h"
#include "results/TaviResult.h"

// The figures of a result's map (without its alignment terms).
struct TTaviResultFigures {
  double RmsNm = kNaN, PvNm = kNaN, Strehl = kNaN;  // of the map; Strehl from its PSF
  TTaviAstigTerm Astig;                             // Z(2,2) and Z(2,-2) as size and axis
  double SphericalNm = kNaN;                        // Z(4,0), ANSI unit RMS
};
TTaviResultFigures ResultFigures(const TTaviResult& result);

// Each figure as text, with the decimals the protocol gives it.
struct TTaviResultFigureTexts {
  std::string RmsNm, PvNm, Strehl, AstigNm, AstigDeg, SphericalNm;
};
TTaviResultFigureTexts ResultFigureTexts(const TTaviResult& result);

// "Astigmatism:  12.34 nm RMS, axis 30.0 deg (Z 2,+-2); spherical 4.56 nm (Z 4,0)",
// after the protocol's label column.
std::string AstigmatismLine(const TTaviResultFigureTexts& texts);
