#pragma once
// Sorts many short arrays at once. The values of one pixel from all frames
// form a column of a tile (row k holds frame k for kTile neighbouring
// pixels); a Batcher odd-even merge network sorts every column with
// branch-free minimum and maximum, several columns per instruction.

#include <utility>
#include <vector>

class TTaviColumnSorter {
 public:
  static constexpr int kTile = 32;      // columns per tile
  static constexpr int kMaxRows = 128;  // beyond this a per-column sort is faster

  explicit TTaviColumnSorter(int rows);

  int Rows() const { return rows_; }
  bool Usable() const { return rows_ >= 1 && rows_ <= kMaxRows; }
  // Sorts each of the kTile columns of tile (rows x kTile, row-major) ascending.
  // NaN must not occur; +infinity may stand for missing values and sorts last.
  void Sort(double* tile) const;

 private:
  int rows_;
  std::vector<std::pair<int, int>> pairs_;
};
