#pragma once
// Row-range loops of the image readers and filters. Every body writes only
// the output rows of its own range, so the result does not depend on how the
// range is split.

template <typename TBody>
void ForEachRowRange(int first, int last, int minChunk, TBody&& body) {
  (void)minChunk;
  if (last >= first) body(first, last);
}
