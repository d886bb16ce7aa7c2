#include "analysis/TaviSortNet.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Batcher's odd-even merge network for the next power of two; comparators
// that touch the padding (+infinity beyond the last row) never exchange and
// are left out.
std::vector<std::pair<int, int>> OddEvenMergeNetwork(int n) {
  std::vector<std::pair<int, int>> pairs;
  int t = 1;
  while (t < n) t <<= 1;
  for (int p = 1; p < t; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < t; j += 2 * k)
        for (int i = 0; i < std::min(k, t - j - k); ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
            pairs.emplace_back(i + j, i + j + k);
  return pairs;
}

inline void CompareExchange(double* __restrict a, double* __restrict b) {
  constexpr int n = TTaviColumnSorter::kTile;
#if defined(__SSE2__)
  for (int i = 0; i < n; i += 2) {
    __m128d u = _mm_loadu_pd(a + i), v = _mm_loadu_pd(b + i);
    _mm_storeu_pd(a + i, _mm_min_pd(u, v));
    _mm_storeu_pd(b + i, _mm_max_pd(u, v));
  }
#else
  for (int i = 0; i < n; ++i) {
    double u = a[i], v = b[i];
    a[i] = std::min(u, v);
    b[i] = std::max(u, v);
  }
#endif
}

}  // namespace

TTaviColumnSorter::TTaviColumnSorter(int rows) : rows_(rows) {
  if (Usable()) pairs_ = OddEvenMergeNetwork(rows);
}

void TTaviColumnSorter::Sort(double* tile) const {
  for (const auto& [a, b] : pairs_) CompareExchange(tile + a * kTile, tile + b * kTile);
}
