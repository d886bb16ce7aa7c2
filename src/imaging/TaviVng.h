#pragma once
// The VNG step of demosaicing (variable number of gradients) for the pixels
// with three pixels of margin on every side.

#include <vector>

#include "imaging/TaviDebayerJob.h"

// Keeps the per-row terms of the rows around the one being demosaiced, so
// rows are best given in increasing order.
class TVngRows {
 public:
  explicit TVngRows(const TDebayerJob& job) : job_(job) {}
  // Demosaics pixels x0..x1 of row y (3 <= x0, x1 <= W - 4, 3 <= y <= H - 4).
  void Run(int y, int x0, int x1);

 private:
  void MoveTo(int y);
  void FillDifferences(int r);
  void FillCategories(int r);
  void FillGradients(int x0, int x1);
  template <int Own>
  void RunRow(int y, int x0, int x1);
  // One class of pixels (green or not) of row y from xs on, every second
  // one: outA, outB the two colours other than the pixel's own (for a green
  // pixel those of its left/right and upper/lower neighbours, else green and
  // the third colour), outOwn its own.
  template <bool Green>
  void RunClass(int y, int xs, int x1, double* outA, double* outB, double* outOwn) const;

  double* Slot(std::vector<double>& buf, int kinds, int kind, int r, int rows);

  const TDebayerJob& job_;
  std::vector<double> diff_;      // 4 axes x 5 rows: differences along the axis
  std::vector<double> category_;  // 5 kinds x 3 rows of neighbour sums
  std::vector<double> grad_;      // 8 directions and the threshold, of the current row
  const double* d_[4][5] = {};    // difference rows y - 2 .. y + 2
  const double* cat_[5][3] = {};  // neighbour sum rows y - 1 .. y + 1
  int lastDiff_ = -1000, lastCategory_ = -1000;
};
