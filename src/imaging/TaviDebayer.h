#pragma once
// Demosaicing of a single-plane colour-filter (Bayer) mosaic into red, green
// and blue planes of the same size: bilinear (3 x 3 same-colour mean) or VNG
// (variable number of gradients, with a bilinear border of three pixels).

#include <string_view>

#include "common/TaviTypes.h"

// "RGGB", "BGGR", "GRBG" or "GBRG", in any letter case.
bool IsValidPattern(std::string_view text);

// pattern: the colours of the 2 x 2 cell in reading order; the colour of
// pixel (x, y) is letter 2 * ((y + yoff) mod 2) + ((x + xoff) mod 2).
// Fails (three empty planes) for an invalid pattern or a mosaic smaller than
// 2 x 2. Output planes of the right size are reused.
bool Debayer(const TDoubleImage& mosaic, std::string_view pattern, int xoff, int yoff,
             TTaviDebayerMethod method, TDoubleImage& red, TDoubleImage& green, TDoubleImage& blue);
