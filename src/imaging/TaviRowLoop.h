#pragma once
// Row-range loops of the image readers and filters. Every body writes only
// the output rows of its own range, so the result does not depend on how the
// range is split.

#include "analysis/TaviParallel.h"

template <typename TBody>
void ForEachRowRange(int first, int last, int minChunk, TBody&& body) {
  ParallelFor(first, last, body, minChunk);
}
