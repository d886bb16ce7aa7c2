// Wavefront map reader: any bytes either read as a consistent map or fail
// with a message, never crash; the first byte picks the grid and the fit.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "results/TaviWftMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int grid = (data[0] & 7) == 0 ? 0 : 8 + (data[0] >> 3);
  int order = data[0] % 5;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  TTaviWftData d;
  std::string error;
  if (!ReadWftMapText(text, grid, order, d, error)) {
    if (error.empty() || !(d == TTaviWftData())) std::abort();
    return 0;
  }
  int n = d.GridSize;
  if (n < 8 || n > 513 || d.Map.Width() != n || d.Map.Height() != n || d.Mask.Width() != n ||
      d.Mask.Height() != n)
    std::abort();
  for (size_t i = 0; i < d.Map.Size(); ++i) {
    if (d.Mask.Data()[i] > 1) std::abort();
    if (!d.Mask.Data()[i] && d.Map.Data()[i] != 0) std::abort();
  }
  if (order > 0 && static_cast<int>(d.Coefficients.size()) != d.TermCount) std::abort();
  if (d.ObstructionRatio < 0 || d.ObstructionRatio > 0.95) std::abort();
  return 0;
}
