#pragma once
// The median of a list of measurements, as the star detector, frame quality
// and stacking take it: unknown (NaN) values do not count.

#include <vector>

// The median of the known values: the middle one, or the mean of the two
// middle ones; NaN when there is none.
double Median(const std::vector<double>& values);
// The same, reordering the caller's buffer instead of copying it.
double MedianInPlace(std::vector<double>& values);
