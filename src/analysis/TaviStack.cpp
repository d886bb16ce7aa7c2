/*
 * Turns equally sized frames into one image, row by row on several threads. StackFrames checks the
 * sizes, derives a scale and an offset per frame, optionally searches for trails against a median
 * of the frames, and then lets row workers combine the pixels. The order matters: the trail search
 * needs normalised values, and the workers read scales, masks and tables without locks, so these
 * must be complete before the loop starts. A fixed mean is summed frame by frame; otherwise the
 * values of a pixel are gathered in tiles and, up to 128 frames, sorted column-wise.
 */
#include "analysis/TaviStack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/TaviMedian.h"
#include "analysis/TaviSortNet.h"
#include "common/TaviParallel.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviText.h"

namespace {

constexpr int kRowChunk = 8;

// The state of one stacking run shared by the row workers. Frames, offsets,
// scales and options are read-only inside the loops; each worker writes only
// its rows of the result and of the row counters (or its frame's mask).
class TStackCtx {
 public:
  // Reads frames[0], so CheckFrames must have refused an empty list before. Frames, options and
  // result are held by reference and must outlive the context.
  TStackCtx(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
            TTaviStackResult& result)
      : Frames(frames),
        Options(options),
        Result(result),
        N(static_cast<int>(frames.size())),
        W(frames[0].Width()),
        H(frames[0].Height()) {}

  const std::vector<TDoubleImage>& Frames;
  const TTaviStackOptions& Options;
  TTaviStackResult& Result;
  const int N, W, H;
  // Filled by Normalise before anything calls Normalised; without normalisation they stay 1 and 0.
  std::vector<double> Offsets, Scales;
  TTaviCombineTables Tables;  // the rejection rules' constants by value count
  TDoubleImage MedianStack;
  // The whole vector stays empty when no trail search ran, so test that before indexing by frame.
  std::vector<TTaviTrailMask> Masks;  // empty: no trail in that frame
  // One counter per row: a row belongs to one worker, so no locking is needed.
  std::vector<long long> RowRejected, RowUsed, RowMasked;

  double Normalised(int k, double v) const {
    return v * Scales[static_cast<size_t>(k)] + Offsets[static_cast<size_t>(k)];
  }
};

// Median of a regular grid of about 100000 samples, enough to judge a frame's level. For 6000 x
// 4000 pixels the step is sqrt(240) = 15.49, rounded to 15, which gives 400 x 267 samples; small
// images use step 1. Without a finite sample the result is 0.
double SampledMedian(const TDoubleImage& img) {
  const double step = std::sqrt(double(img.Width()) * img.Height() / 100000);
  const int s = static_cast<int>(std::max(1.0, std::nearbyint(step)));
  std::vector<double> v;
  for (int y = 0; y < img.Height(); y += s)
    for (int x = 0; x < img.Width(); x += s)
      if (std::isfinite(img[y][x])) v.push_back(img[y][x]);
  return v.empty() ? 0.0 : MedianInPlace(v);
}

// Brings the frames to the level of the first one. With medians 100 and 80, mode 2 multiplies the
// second frame by 1.25, and the other non-zero modes add 20 to it.
void Normalise(TStackCtx& ctx) {
  ctx.Offsets.assign(static_cast<size_t>(ctx.N), 0.0);
  ctx.Scales.assign(static_cast<size_t>(ctx.N), 1.0);
  if (ctx.Options.Normalize == 0) return;
  std::vector<double> medians(static_cast<size_t>(ctx.N));
  ParallelFor(0, ctx.N - 1, [&](int from, int to) {
    for (int k = from; k <= to; ++k)
      medians[static_cast<size_t>(k)] = SampledMedian(ctx.Frames[static_cast<size_t>(k)]);
  });
  const double m0 = medians[0];
  for (size_t k = 0; k < medians.size(); ++k) {
    if (ctx.Options.Normalize == 2) {
      // A median of zero or below gives no usable ratio (division by zero or a flipped sign), so
      // such a frame keeps the scale 1.
      if (m0 > 0 && medians[k] > 0) ctx.Scales[k] = m0 / medians[k];
    } else {
      ctx.Offsets[k] = m0 - medians[k];
    }
  }
}

// One row of normalised values in tiles of neighbouring pixels: row k of a
// tile holds frame k; missing values (not finite, masked by a trail) are
// +infinity so that they sort last, and Count gives the known values of each
// pixel.
class TRowTiles {
 public:
  explicit TRowTiles(const TStackCtx& ctx)
      : ctx_(ctx),
        sorter_(ctx.N),
        tile_(static_cast<size_t>(ctx.N) * TTaviColumnSorter::kTile),
        column_(static_cast<size_t>(ctx.N)) {}

  // Fills the tile of pixels x0.. of row y; masked values are counted.
  int Load(int y, int x0, bool useMasks, long long& masked) {
    constexpr int T = TTaviColumnSorter::kTile;
    // The last tile of a row may be narrower: with W = 100 the tile at x0 = 96 has 4 real pixels,
    // and the other 28 columns are filled as missing.
    const int n = std::min(T, ctx_.W - x0);
    // Unsorted columns mark missing values as NaN, so Column can skip them.
    const double missing = CanSort() ? INFINITY : kNaN;
    // The tile object serves many tiles, so the counts of the previous one must go.
    std::fill(Count.begin(), Count.end(), 0);
    for (int k = 0; k < ctx_.N; ++k) {
      const double* row = ctx_.Frames[static_cast<size_t>(k)][y] + x0;
      const uint8_t* mask = nullptr;
      if (useMasks && !ctx_.Masks[static_cast<size_t>(k)].empty())
        mask = ctx_.Masks[static_cast<size_t>(k)].data() + static_cast<size_t>(y) * ctx_.W + x0;
      double* out = &tile_[static_cast<size_t>(k) * T];
      for (int i = 0; i < T; ++i) {
        // The test i >= n comes first so that row[i] is not read beyond the end of the row. A
        // sample that is not finite is not counted as masked, even under a mask.
        if (i >= n || !std::isfinite(row[i])) {
          out[i] = missing;
        } else if (mask && mask[i]) {
          out[i] = missing;
          ++masked;
        } else {
          out[i] = ctx_.Normalised(k, row[i]);
          ++Count[static_cast<size_t>(i)];
        }
      }
    }
    return n;
  }

  bool CanSort() const { return sorter_.Usable(); }
  void Sort() { sorter_.Sort(tile_.data()); }
  // The known values of pixel i of the tile, sorted when Sort was called.
  double* Column(int i) {
    constexpr size_t T = TTaviColumnSorter::kTile;
    const auto x = static_cast<size_t>(i);
    // After sorting, the known values are the first Count entries, as +infinity went to the end:
    // 5, missing, 3 becomes 3, 5, +infinity with a count of 2. This branch is only right after
    // Sort, because unsorted columns may have gaps in between.
    if (CanSort()) {
      for (int k = 0; k < Count[x]; ++k)
        column_[static_cast<size_t>(k)] = tile_[static_cast<size_t>(k) * T + x];
    } else {
      size_t l = 0;
      for (size_t k = 0; k < static_cast<size_t>(ctx_.N); ++k)
        if (!std::isnan(tile_[k * T + x])) column_[l++] = tile_[k * T + x];
    }
    // The same buffer is returned for each pixel, so the values last until the next call. It is a
    // copy, which the caller may reorder without harming the tile.
    return column_.data();
  }

  std::array<int, TTaviColumnSorter::kTile> Count{};

 private:
  const TStackCtx& ctx_;
  TTaviColumnSorter sorter_;
  std::vector<double> tile_;
  std::vector<double> column_;
};

// Per pixel median of the normalised frames, NaN where no frame has a value. It reads without
// masks, since these are only found later with its help.
void BuildMedianStack(TStackCtx& ctx) {
  ctx.MedianStack = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  ParallelFor(
      0, ctx.H - 1,
      [&](int from, int to) {
        TRowTiles tiles(ctx);
        std::vector<double> buf(static_cast<size_t>(ctx.N));
        long long masked = 0;
        for (int y = from; y <= to; ++y)
          for (int x0 = 0; x0 < ctx.W; x0 += TTaviColumnSorter::kTile) {
            const int n = tiles.Load(y, x0, false, masked);
            if (tiles.CanSort()) tiles.Sort();
            for (int i = 0; i < n; ++i) {
              const int l = tiles.Count[static_cast<size_t>(i)];
              ctx.MedianStack[y][x0 + i] = kNaN;
              if (l < 1) continue;
              double* v = tiles.Column(i);
              // With too many frames for the sorting network the column is still in frame order,
              // and MedianOfSorted needs it ascending.
              if (!tiles.CanSort()) std::sort(v, v + l);
              ctx.MedianStack[y][x0 + i] = MedianOfSorted(v, l);
            }
          }
      },
      kRowChunk);
}

// How many frames may be searched for trails at once: each search holds a
// residual and the detector's planes, and together they stay below a third
// of the memory of the frames themselves.
int TrailWorkers(const TStackCtx& ctx) {
  // At least one worker runs even when the budget is too small for it. With 30 frames the budget
  // is 10 planes; if a search needed 4 planes, 2 workers would run, or fewer when there are fewer
  // threads.
  size_t pixels = static_cast<size_t>(ctx.W) * static_cast<size_t>(ctx.H);
  size_t perWorker = pixels * sizeof(double) + TrailDetectionBytes(ctx.W, ctx.H);
  size_t budget = pixels * sizeof(double) * static_cast<size_t>(ctx.N) / 3;
  size_t byMemory = std::max<size_t>(1, budget / std::max<size_t>(1, perWorker));
  return static_cast<int>(std::min<size_t>(byMemory, static_cast<size_t>(LoopThreadCount())));
}

// Subtracts the median stack from each normalised frame, so that what is constant over the frames
// cancels and a trail in a single frame stands out. The star exclusion is computed once from the
// median and shared by the searches.
void MaskTrails(TStackCtx& ctx) {
  BuildMedianStack(ctx);
  ctx.Masks.assign(static_cast<size_t>(ctx.N), TTaviTrailMask());
  ctx.Result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
  const TTaviStarExclusion stars = StarExclusion(ctx.MedianStack, ctx.Options.Trails);
  // Each worker takes every W-th frame and reuses one residual plane.
  const int workers = TrailWorkers(ctx);
  ParallelForThreads(workers, 0, workers - 1, [&](int from, int to) {
    for (int group = from; group <= to; ++group) {
      TDoubleImage residual(ctx.W, ctx.H, TPlaneNoFill{});
      TTaviTrailWorkspace work;
      // Gives each frame to exactly one worker, so masks and counts need no lock. With 10 frames
      // and 3 workers, worker 0 takes frames 0, 3, 6 and 9.
      for (int k = group; k < ctx.N; k += workers) {
        const TDoubleImage& frame = ctx.Frames[static_cast<size_t>(k)];
        ParallelFor(
            0, ctx.H - 1,
            [&](int y0, int y1) {
              for (int y = y0; y <= y1; ++y) {
                const double* f = frame[y];
                const double* m = ctx.MedianStack[y];
                double* r = residual[y];
                for (int x = 0; x < ctx.W; ++x)
                  r[x] = (!std::isfinite(f[x]) || std::isnan(m[x]))
                             ? kNaN
                             : ctx.Normalised(k, f[x]) - m[x];
              }
            },
            kRowChunk);
        TTaviTrailMask& mask = ctx.Masks[static_cast<size_t>(k)];
        TTaviTrailLines lines =
            DetectTrailsExcluding(residual, ctx.Options.Trails, stars, mask, work);
        // An empty mask lets the row loops skip the mask test for this frame.
        if (lines.empty()) mask = TTaviTrailMask();
        ctx.Result.TrailCounts[static_cast<size_t>(k)] = static_cast<int32_t>(lines.size());
      }
    }
  });
  for (int32_t c : ctx.Result.TrailCounts) ctx.Result.TrailLines += c;
  // Frees the plane before StackFrames allocates the three result planes, which keeps the peak
  // memory down.
  ctx.MedianStack = TDoubleImage();
}

// The mean needs no order: each pixel's values are summed in frame order with
// the same compensation as CompensatedMean, one frame row after the other.
struct TMeanRow {
  // Sum is the running total and Comp collects the low-order parts lost in rounding. The worker
  // keeps one object for all its rows to reuse the storage.
  std::vector<double> Sum, Comp;
  std::vector<int> Count;
};

void MeanRow(TStackCtx& ctx, int y, TMeanRow& acc, long long& used, long long& masked) {
  const auto w = static_cast<size_t>(ctx.W);
  acc.Sum.assign(w, 0.0);
  acc.Comp.assign(w, 0.0);
  acc.Count.assign(w, 0);
  for (int k = 0; k < ctx.N; ++k) {
    const double* row = ctx.Frames[static_cast<size_t>(k)][y];
    const uint8_t* mask = nullptr;
    if (!ctx.Masks.empty() && !ctx.Masks[static_cast<size_t>(k)].empty())
      mask = ctx.Masks[static_cast<size_t>(k)].data() + static_cast<size_t>(y) * w;
    const double scale = ctx.Scales[static_cast<size_t>(k)],
                 offset = ctx.Offsets[static_cast<size_t>(k)];
    for (size_t x = 0; x < w; ++x) {
      if (!std::isfinite(row[x])) continue;
      if (mask && mask[x]) {
        ++masked;
        continue;
      }
      const double v = row[x] * scale + offset, sum = acc.Sum[x], t = sum + v;
      // Recovers what the addition rounded away, taking the larger operand first. For 1e16, 1,
      // -1e16 the plain sum ends at 0, but Comp has kept the 1, and the result below is 1 / 3
      // instead of 0.
      acc.Comp[x] += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
      acc.Sum[x] = t;
      ++acc.Count[x];
    }
  }
  double* out = ctx.Result.Image[y];
  double* rej = ctx.Result.Rejected[y];
  double* cov = ctx.Result.Coverage[y];
  for (size_t x = 0; x < w; ++x) {
    cov[x] = acc.Count[x];
    rej[x] = 0;
    out[x] = acc.Count[x] > 0 ? (acc.Sum[x] + acc.Comp[x]) / acc.Count[x] : kNaN;
    used += acc.Count[x];
  }
}

// Writes image, rejected count and coverage of the rows from .. to, both included, and stores the
// row totals once per row.
void CombineRows(TStackCtx& ctx, int from, int to) {
  const TTaviStackMethod fixed = ctx.Options.Method;
  TMeanRow meanRow;
  TRowTiles tiles(ctx);
  for (int y = from; y <= to; ++y) {
    long long rejected = 0, used = 0, masked = 0;
    if (fixed == lsmMean) {
      MeanRow(ctx, y, meanRow, used, masked);
    } else {
      double* out = ctx.Result.Image[y];
      double* rej = ctx.Result.Rejected[y];
      double* cov = ctx.Result.Coverage[y];
      for (int x0 = 0; x0 < ctx.W; x0 += TTaviColumnSorter::kTile) {
        const int n = tiles.Load(y, x0, !ctx.Masks.empty(), masked);
        if (tiles.CanSort()) tiles.Sort();
        for (int i = 0; i < n; ++i) {
          const int l = tiles.Count[static_cast<size_t>(i)];
          cov[x0 + i] = l;
          if (l < 1) {
            out[x0 + i] = kNaN;
            rej[x0 + i] = 0;
            continue;
          }
          double* v = tiles.Column(i);
          // The automatic choice follows the number of values this pixel really has. Where frames
          // do not overlap or a trail is masked, it can differ from result.Method, which is chosen
          // for the full frame count.
          const TTaviStackMethod m = fixed == lsmAuto ? AutoStackMethod(l) : fixed;
          int r = 0;
          // CanSort tells the combination whether v is already in ascending order.
          out[x0 + i] = CombineValuesWith(v, l, m, ctx.Options, &ctx.Tables, tiles.CanSort(), r);
          rej[x0 + i] = r;
          rejected += r;
          used += l;
        }
      }
    }
    ctx.RowRejected[static_cast<size_t>(y)] = rejected;
    ctx.RowUsed[static_cast<size_t>(y)] = used;
    ctx.RowMasked[static_cast<size_t>(y)] = masked;
  }
}

bool CheckFrames(const std::vector<TDoubleImage>& frames, std::string& error) {
  if (frames.empty()) {
    error = "no frames";
    return false;
  }
  const TDoubleImage& first = frames[0];
  for (size_t k = 1; k < frames.size(); ++k)
    if (!frames[k].SameSize(first)) {
      // Frames are numbered from 1 in the message: index 1 is reported as frame 2.
      error = Format("frame %d has another size (%dx%d, the first %dx%d)", static_cast<int>(k) + 1,
                     frames[k].Width(), frames[k].Height(), first.Width(), first.Height());
      return false;
    }
  return true;
}

}  // namespace

// The result is reset first, so after a failure it holds defaults and no remains of an earlier
// run.
bool StackFrames(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
                 TTaviStackResult& result, std::string& error) {
  error.clear();
  result = TTaviStackResult();
  if (!CheckFrames(frames, error)) return false;
  TStackCtx ctx(frames, options, result);
  Normalise(ctx);
  result.Method = options.Method == lsmAuto ? AutoStackMethod(ctx.N) : options.Method;
  result.Frames = ctx.N;
  result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
  ctx.Tables = CombineTables(ctx.N, options);
  // Needs three frames for a median that resists a trail: of 10, 11 and 500 it is 11, while two
  // values give no majority.
  if (options.MaskTrails && ctx.N > 2) MaskTrails(ctx);
  // Allocated after the trail search, whose planes are gone by now.
  // Every sample is written by the row workers, which also touch the memory first.
  result.Image = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  result.Rejected = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  result.Coverage = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});

  ctx.RowRejected.assign(static_cast<size_t>(ctx.H), 0);
  ctx.RowUsed.assign(static_cast<size_t>(ctx.H), 0);
  ctx.RowMasked.assign(static_cast<size_t>(ctx.H), 0);
  ParallelFor(
      0, ctx.H - 1, [&](int from, int to) { CombineRows(ctx, from, to); }, kRowChunk);

  long long rejected = 0, used = 0, masked = 0;
  for (int y = 0; y < ctx.H; ++y) {
    rejected += ctx.RowRejected[static_cast<size_t>(y)];
    used += ctx.RowUsed[static_cast<size_t>(y)];
    masked += ctx.RowMasked[static_cast<size_t>(y)];
  }
  // Without a single value the fraction is 0 rather than a division by zero.
  result.RejectedFraction = used > 0 ? double(rejected) / double(used) : 0.0;
  // The 64-bit total is capped, as it may exceed what the 32-bit field holds.
  result.TrailValues = static_cast<int32_t>(std::min<long long>(masked, INT32_MAX));
  return true;
}

// For 20 frames of 6000 x 4000 a plane takes 192 MB, so frames and results need 23 x 192 = 4416
// MB. Masking adds one plane and 20 masks of 24 MB at one byte per pixel, 672 MB more. The width
// is widened first so that the product cannot overflow an int.
int64_t StackMemoryNeed(int frames, int width, int height, bool maskTrails) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const int64_t plane = pixels * static_cast<int64_t>(sizeof(double));
  int64_t need = (static_cast<int64_t>(frames) + 3) * plane;
  if (maskTrails) need += plane + static_cast<int64_t>(frames) * pixels;
  return need;
}

// Leaves error untouched when the stack fits.
bool CheckStackMemory(int frames, int width, int height, bool maskTrails, int64_t budget,
                      std::string& error) {
  const int64_t need = StackMemoryNeed(frames, width, height, maskTrails);
  if (FitsInMemory(need, budget)) return true;
  error = Format("not enough memory for this stack: %d frames of %d x %d need %s, %s are free",
                 frames, width, height, MemoryText(need), MemoryText(MemoryBudgetBytes(budget)));
  return false;
}
