/*
 * Finds the median by partial selection instead of a full sort, after dropping NaN values, which
 * would break the ordering nth_element relies on.
 */
#include "analysis/TaviMedian.h"

#include <algorithm>
#include <cmath>

#include "common/TaviTypes.h"

double MedianInPlace(std::vector<double>& values) {
  auto known = std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
  values.erase(known, values.end());
  size_t n = values.size();
  if (n == 0) return kNaN;
  auto mid = values.begin() + static_cast<long>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  double upper = *mid;
  if (n % 2 == 1) return upper;
  // Sorted 1, 2, 3, 4: upper is 3, lower is 2, result 2.5.
  double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2;
}

double Median(const std::vector<double>& values) {
  std::vector<double> copy(values);
  return MedianInPlace(copy);
}
