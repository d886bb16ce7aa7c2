#pragma once
// Statistics on image planes: the sampled percentile used across the
// program, hot-pixel replacement, and binning for previews.

#include "common/TaviTypes.h"

// Percentile p (0..100) over a sparse grid of the finite samples (every s-th
// row and column, s chosen for about 200,000 samples); 0 when there is none.
double Percentile(const TDoubleImage& plane, double p);
// False when no sample is a finite number; stops at the first that is.
bool HasValues(const TDoubleImage& plane);

// Replaces isolated pixels that stand more than k noise sigmas above all
// their neighbours by the median of their 8 neighbours; returns the count.
// The plane is changed only when something was replaced.
int ReplaceHotPixels(TDoubleImage& plane, double k);
// The same on a colour-filter mosaic, before debayering: a pixel is hot when
// it stands out of its own colour (each of the four sites of the 2 x 2 cell
// taken as one plane, with that plane's noise) and also above its eight
// mosaic neighbours of other colours, which a star would light as well; it
// takes the median of its eight same-colour neighbours.
int ReplaceMosaicHotPixels(TDoubleImage& mosaic, double k);

// The smallest factor d >= 1 that brings the larger side to at most
// maximum pixels; 1 when maximum < 16.
int BinFactor(int width, int height, int maximum);
// Means of d x d blocks; d <= 1 returns the plane.
TDoubleImage BinPlane(const TDoubleImage& plane, int d);
