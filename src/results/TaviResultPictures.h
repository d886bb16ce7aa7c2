#pragma once
// The three pictures of what the results page shows (map, PSF and MTF of one
// result; maps A, B and their difference for two), drawn into any picture
// control: the page's views at their size, and the protocol's pictures at
// their design size with the pixel ratio that paper needs.

#include <QImage>
#include <array>
#include <vector>

#include "results/TaviCompare.h"
#include "results/TaviDraw.h"
#include "results/TaviResult.h"

// What is shown: nothing (0), result A (1), A and B compared (2).
struct TTaviShownResults {
  int Count = 0;
  const TTaviResult* A = nullptr;
  const TTaviResult* B = nullptr;
  const TTaviComparison* Comparison = nullptr;
};

// The three pictures, each drawn at its control's size; an average shows
// the polar plot of its tests' astigmatism (AstigPolarPlot) in place of the MTF.
void DrawResultPictures(const TTaviShownResults& shown,
                        const std::array<TTaviPictureControl*, 3>& pictures);

// The astigmatism of an average's tests as points in the stand's frame (one
// colour per angle), and with the two parts told apart the fitted circle:
// its centre the stand's astigmatism, its radius the mirror's.
TPolarPlot AstigPolarPlot(const TTaviAverageFacts& facts);

// The protocol's pictures are laid out at the results page's design size.
inline constexpr int kProtocolPictureWidth = 220, kProtocolPictureHeight = 250;
// The lowest resolution of a protocol picture where the PDF and the printer place it.
inline constexpr double kProtocolPictureDpi = 150;

// The whole device pixels per picture pixel that give a picture of width x
// height picture pixels kProtocolPictureDpi or more at its printed size.
double ProtocolPictureRatio(int width, int height);
// The pictures for the protocol files, the PDF and the printer (those of the
// page, and an average's MTF as a fourth): laid
// out at width x height and drawn at ProtocolPictureRatio, each marked with
// the resolution it is printed at.
std::vector<QImage> DrawProtocolPictures(const TTaviShownResults& shown,
                                         int width = kProtocolPictureWidth,
                                         int height = kProtocolPictureHeight);
