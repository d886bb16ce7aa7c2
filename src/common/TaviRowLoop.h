#pragma once
// Row-range loops of the image readers and filters. Every body writes only
// the output rows of its own range, so the result does not depend on how the
// range is split.

#include <algorithm>

#include "common/TaviParallel.h"
#include "common/TaviTypes.h"

template <typename TBody>
void ForEachRowRange(int first, int last, int minChunk, TBody&& body) {
  ParallelFor(first, last, body, minChunk);
}

// A copy whose rows are written (and their memory first touched) by the
// workers of the parallel loop.
template <typename T>
TPlane<T> ParallelCopy(const TPlane<T>& plane) {
  TPlane<T> copy(plane.Width(), plane.Height(), TPlaneNoFill{});
  ForEachRowRange(0, plane.Height() - 1, 32, [&](int y0, int y1) {
    std::copy(plane[y0], plane[y1] + plane.Width(), copy[y0]);
  });
  return copy;
}
