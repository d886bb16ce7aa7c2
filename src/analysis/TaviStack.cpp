#include "analysis/TaviStack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/TaviMedian.h"
#include "analysis/TaviSortNet.h"
#include "common/TaviError.h"
#include "common/TaviParallel.h"
#include "common/TaviPlaneMemory.h"
#include "common/TaviText.h"

namespace {

// The pixels of one row that one worker combines at a time: whole tiles of
// the column sorter, enough of them that a band of a few rows still gives
// every processor work.
constexpr int kCellColumns = 16 * TTaviColumnSorter::kTile;
// Rows read at a time when a frame's residual is made for the trail search.
constexpr int kResidualRows = 64;

// Masked pixels x .. x + Length - 1 of row Y.
struct TMaskRun {
  int32_t Y = 0, X = 0, Length = 0;
};
using TMaskRuns = std::vector<TMaskRun>;  // in row order

// The state of one stacking run shared by the workers. Frames, offsets,
// scales and options are read-only inside the loops; each worker writes only
// its pixels of the result and its cells' counters (or its frame's mask).
class TStackCtx {
 public:
  TStackCtx(const TTaviStackFrames& frames, const TTaviStackOptions& options,
            const TTaviStackRun& run, TTaviStackResult& result)
      : Frames(frames),
        Options(options),
        Run(run),
        Result(result),
        N(frames.Count()),
        W(frames.Width()),
        H(frames.Height()) {}

  const TTaviStackFrames& Frames;
  const TTaviStackOptions& Options;
  const TTaviStackRun& Run;
  TTaviStackResult& Result;
  const int N, W, H;
  std::vector<double> Offsets, Scales;
  TTaviCombineTables Tables;  // the rejection rules' constants by value count
  TDoubleImage MedianStack;
  std::vector<TMaskRuns> Masks;  // empty: no trail in that frame

  double Normalised(int k, double v) const {
    return v * Scales[static_cast<size_t>(k)] + Offsets[static_cast<size_t>(k)];
  }
  bool HasMasks() const {
    return std::any_of(Masks.begin(), Masks.end(), [](const TMaskRuns& m) { return !m.empty(); });
  }
};

// The most rows whose band fits into the budget, at least one.
int BandRows(const TStackCtx& ctx) {
  if (ctx.Frames.InMemory() || ctx.H <= 1) return std::max(1, ctx.H);
  int lo = 1, hi = ctx.H;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (ctx.Frames.BandBytes(mid) <= ctx.Run.BandBytes)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// One band of rows of every frame: where each frame's rows are and the trail
// masks of those rows. Its buffers are kept from band to band.
class TBand {
 public:
  TBand(const TStackCtx& ctx, bool masks)
      : ctx_(ctx),
        rowsPerBand_(BandRows(ctx)),
        buffers_(static_cast<size_t>(ctx.N)),
        rows_(static_cast<size_t>(ctx.N), nullptr),
        masks_(masks ? static_cast<size_t>(ctx.N) : 0) {}

  int RowsPerBand() const { return rowsPerBand_; }
  int Y0() const { return y0_; }
  int Rows() const { return rows_count_; }

  void Read(int y0) {
    y0_ = y0;
    rows_count_ = std::min(rowsPerBand_, ctx_.H - y0);
    ParallelFor(0, ctx_.N - 1, [&](int from, int to) {
      for (int k = from; k <= to; ++k) {
        const auto i = static_cast<size_t>(k);
        rows_[i] = ctx_.Frames.Rows(k, y0_, rows_count_, buffers_[i]);
        if (!masks_.empty()) FillMask(k);
      }
    });
  }

  const double* Row(int k, int y) const {
    return rows_[static_cast<size_t>(k)] + static_cast<size_t>(y - y0_) * ctx_.W;
  }
  // nullptr where the frame has no trail.
  const uint8_t* Mask(int k, int y) const {
    if (masks_.empty() || masks_[static_cast<size_t>(k)].empty()) return nullptr;
    return masks_[static_cast<size_t>(k)].data() + static_cast<size_t>(y - y0_) * ctx_.W;
  }

 private:
  void FillMask(int k) {
    const TMaskRuns& runs = ctx_.Masks[static_cast<size_t>(k)];
    std::vector<uint8_t>& mask = masks_[static_cast<size_t>(k)];
    if (runs.empty()) return;
    mask.assign(static_cast<size_t>(rows_count_) * ctx_.W, 0);
    auto run = std::lower_bound(runs.begin(), runs.end(), y0_,
                                [](const TMaskRun& r, int y) { return r.Y < y; });
    for (; run != runs.end() && run->Y < y0_ + rows_count_; ++run)
      std::fill_n(mask.data() + static_cast<size_t>(run->Y - y0_) * ctx_.W + run->X, run->Length,
                  uint8_t(1));
  }

  const TStackCtx& ctx_;
  const int rowsPerBand_;
  int y0_ = 0, rows_count_ = 0;
  std::vector<TTaviRowBuffer> buffers_;
  std::vector<const double*> rows_;
  std::vector<std::vector<uint8_t>> masks_;
};

// The band's pixels in cells of part of a row, on all processors: each
// chunk of cells makes its worker's state with make() and runs
// body(state, y, x0, x1, cell) for each cell; cell numbers the band's cells
// from 0.
int CellsPerRow(const TStackCtx& ctx) { return (ctx.W + kCellColumns - 1) / kCellColumns; }

int CellCount(const TStackCtx& ctx, const TBand& band) { return band.Rows() * CellsPerRow(ctx); }

template <typename TMake, typename TBody>
void ForEachCell(const TStackCtx& ctx, const TBand& band, TMake&& make, TBody&& body) {
  const int perRow = CellsPerRow(ctx);
  ParallelFor(0, CellCount(ctx, band) - 1, [&](int from, int to) {
    auto state = make();
    for (int c = from; c <= to; ++c) {
      const int x0 = c % perRow * kCellColumns;
      body(state, band.Y0() + c / perRow, x0, std::min(ctx.W, x0 + kCellColumns), c);
    }
  });
}

double SampledMedian(const TStackCtx& ctx, int k, TTaviRowBuffer& buffer) {
  const double step = std::sqrt(double(ctx.W) * ctx.H / 100000);
  const int s = static_cast<int>(std::max(1.0, std::nearbyint(step)));
  std::vector<double> v;
  for (int y = 0; y < ctx.H; y += s) {
    const double* row = ctx.Frames.Rows(k, y, 1, buffer);
    for (int x = 0; x < ctx.W; x += s)
      if (std::isfinite(row[x])) v.push_back(row[x]);
  }
  return v.empty() ? 0.0 : MedianInPlace(v);
}

void Normalise(TStackCtx& ctx) {
  ctx.Offsets.assign(static_cast<size_t>(ctx.N), 0.0);
  ctx.Scales.assign(static_cast<size_t>(ctx.N), 1.0);
  if (ctx.Options.Normalize == 0) return;
  std::vector<double> medians(static_cast<size_t>(ctx.N));
  ParallelFor(0, ctx.N - 1, [&](int from, int to) {
    TTaviRowBuffer buffer;
    for (int k = from; k <= to; ++k)
      medians[static_cast<size_t>(k)] = SampledMedian(ctx, k, buffer);
  });
  const double m0 = medians[0];
  for (size_t k = 0; k < medians.size(); ++k) {
    if (ctx.Options.Normalize == 2) {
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

  // Fills the tile of pixels x0 .. x1 - 1 (at most a tile) of row y; masked
  // values are counted.
  int Load(const TBand& band, int y, int x0, int x1, long long& masked) {
    constexpr int T = TTaviColumnSorter::kTile;
    const int n = std::min(T, x1 - x0);
    // Unsorted columns mark missing values as NaN, so Column can skip them.
    const double missing = CanSort() ? INFINITY : kNaN;
    std::fill(Count.begin(), Count.end(), 0);
    for (int k = 0; k < ctx_.N; ++k) {
      const double* row = band.Row(k, y) + x0;
      const uint8_t* mask = band.Mask(k, y);
      if (mask) mask += x0;
      double* out = &tile_[static_cast<size_t>(k) * T];
      for (int i = 0; i < T; ++i) {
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
    if (CanSort()) {
      for (int k = 0; k < Count[x]; ++k)
        column_[static_cast<size_t>(k)] = tile_[static_cast<size_t>(k) * T + x];
    } else {
      size_t l = 0;
      for (size_t k = 0; k < static_cast<size_t>(ctx_.N); ++k)
        if (!std::isnan(tile_[k * T + x])) column_[l++] = tile_[k * T + x];
    }
    return column_.data();
  }

  std::array<int, TTaviColumnSorter::kTile> Count{};

 private:
  const TStackCtx& ctx_;
  TTaviColumnSorter sorter_;
  std::vector<double> tile_;
  std::vector<double> column_;
};

void BuildMedianStack(TStackCtx& ctx) {
  ctx.MedianStack = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  TBand band(ctx, false);
  for (int y0 = 0; y0 < ctx.H; y0 += band.RowsPerBand()) {
    band.Read(y0);
    const auto make = [&] { return TRowTiles(ctx); };
    ForEachCell(ctx, band, make, [&](TRowTiles& tiles, int y, int xa, int xb, int) {
      long long masked = 0;
      for (int x0 = xa; x0 < xb; x0 += TTaviColumnSorter::kTile) {
        const int n = tiles.Load(band, y, x0, xb, masked);
        if (tiles.CanSort()) tiles.Sort();
        for (int i = 0; i < n; ++i) {
          const int l = tiles.Count[static_cast<size_t>(i)];
          ctx.MedianStack[y][x0 + i] = kNaN;
          if (l < 1) continue;
          double* v = tiles.Column(i);
          if (!tiles.CanSort()) std::sort(v, v + l);
          ctx.MedianStack[y][x0 + i] = MedianOfSorted(v, l);
        }
      }
    });
  }
}

size_t TrailWorkerBytes(int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // the residual, the search's planes and the frame's mask
  return pixels * sizeof(double) + TrailDetectionBytes(width, height) + pixels;
}

// How many frames may be searched for trails at once: each search holds a
// residual, the detector's planes and a mask. Frames in memory allow a third
// of their own size for that; frames read by bands the band budget.
int TrailWorkers(const TStackCtx& ctx) {
  const size_t pixels = static_cast<size_t>(ctx.W) * static_cast<size_t>(ctx.H);
  const size_t perWorker = std::max<size_t>(1, TrailWorkerBytes(ctx.W, ctx.H));
  const size_t budget = ctx.Frames.InMemory()
                            ? pixels * sizeof(double) * static_cast<size_t>(ctx.N) / 3
                            : static_cast<size_t>(ctx.Run.BandBytes);
  const size_t byMemory = std::max<size_t>(1, budget / perWorker);
  return static_cast<int>(std::min<size_t>(byMemory, static_cast<size_t>(LoopThreadCount())));
}

// The normalised frame less the median stack, NaN where either has none.
void MakeResidual(const TStackCtx& ctx, int k, TDoubleImage& residual, TTaviRowBuffer& buffer) {
  const int step = ctx.Frames.InMemory() ? ctx.H : kResidualRows;
  for (int c0 = 0; c0 < ctx.H; c0 += step) {
    const int rows = std::min(step, ctx.H - c0);
    const double* frame = ctx.Frames.Rows(k, c0, rows, buffer);
    ParallelFor(
        c0, c0 + rows - 1,
        [&](int y0, int y1) {
          for (int y = y0; y <= y1; ++y) {
            const double* f = frame + static_cast<size_t>(y - c0) * ctx.W;
            const double* m = ctx.MedianStack[y];
            double* r = residual[y];
            for (int x = 0; x < ctx.W; ++x)
              r[x] = (!std::isfinite(f[x]) || std::isnan(m[x])) ? kNaN
                                                                : ctx.Normalised(k, f[x]) - m[x];
          }
        },
        8);
  }
}

// The set pixels of the mask as runs, which are cleared for the next frame.
TMaskRuns TakeRuns(TTaviTrailMask& mask, int width, int height) {
  TMaskRuns runs;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = mask.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && row[x]) row[x++] = 0;
      runs.push_back({y, start, x - start});
    }
  }
  return runs;
}

void MaskTrails(TStackCtx& ctx) {
  BuildMedianStack(ctx);
  ctx.Masks.assign(static_cast<size_t>(ctx.N), TMaskRuns());
  ctx.Result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
  const TTaviStarExclusion stars = StarExclusion(ctx.MedianStack, ctx.Options.Trails);
  // Each worker takes every W-th frame and reuses its residual, workspace and mask.
  const int workers = TrailWorkers(ctx);
  ParallelForThreads(workers, 0, workers - 1, [&](int from, int to) {
    for (int group = from; group <= to; ++group) {
      TDoubleImage residual(ctx.W, ctx.H, TPlaneNoFill{});
      TTaviTrailWorkspace work;
      TTaviTrailMask mask;
      TTaviRowBuffer buffer;
      for (int k = group; k < ctx.N; k += workers) {
        MakeResidual(ctx, k, residual, buffer);
        const TTaviTrailLines lines =
            DetectTrailsExcluding(residual, ctx.Options.Trails, stars, mask, work);
        if (!lines.empty()) ctx.Masks[static_cast<size_t>(k)] = TakeRuns(mask, ctx.W, ctx.H);
        ctx.Result.TrailCounts[static_cast<size_t>(k)] = static_cast<int32_t>(lines.size());
      }
    }
  });
  for (int32_t c : ctx.Result.TrailCounts) ctx.Result.TrailLines += c;
  ctx.MedianStack = TDoubleImage();
}

// What the workers of one band count, per cell.
struct TCellCounts {
  std::vector<long long> Rejected, Used, Masked;
  void Reset(int cells) {
    for (auto* v : {&Rejected, &Used, &Masked}) v->assign(static_cast<size_t>(cells), 0);
  }
};

// The mean needs no order: each pixel's values are summed in frame order with
// the same compensation as CompensatedMean, one frame row after the other.
struct TMeanRow {
  std::vector<double> Sum, Comp;
  std::vector<int> Count;
};

// Where a worker puts the rejection and coverage of the cell from x0 on:
// the result's maps, or scratch when they are not made.
struct TCellMaps {
  std::vector<double> Rejected = std::vector<double>(kCellColumns),
                      Coverage = std::vector<double>(kCellColumns);
  double* Rej(TTaviStackResult& r, int y, int x0) {
    return r.Rejected.Empty() ? Rejected.data() : r.Rejected[y] + x0;
  }
  double* Cov(TTaviStackResult& r, int y, int x0) {
    return r.Coverage.Empty() ? Coverage.data() : r.Coverage[y] + x0;
  }
};

// A worker's state for the cells it combines.
struct TCellWork {
  explicit TCellWork(const TStackCtx& ctx) : Tiles(ctx) {}
  TRowTiles Tiles;
  TMeanRow Mean;
  TCellMaps Maps;
};

void MeanCell(TStackCtx& ctx, const TBand& band, int y, int xa, int xb, TMeanRow& acc,
              TCellMaps& maps, long long& used, long long& masked) {
  const auto w = static_cast<size_t>(xb - xa);
  acc.Sum.assign(w, 0.0);
  acc.Comp.assign(w, 0.0);
  acc.Count.assign(w, 0);
  for (int k = 0; k < ctx.N; ++k) {
    const double* row = band.Row(k, y) + xa;
    const uint8_t* mask = band.Mask(k, y);
    if (mask) mask += xa;
    const double scale = ctx.Scales[static_cast<size_t>(k)],
                 offset = ctx.Offsets[static_cast<size_t>(k)];
    for (size_t x = 0; x < w; ++x) {
      if (!std::isfinite(row[x])) continue;
      if (mask && mask[x]) {
        ++masked;
        continue;
      }
      const double v = row[x] * scale + offset, sum = acc.Sum[x], t = sum + v;
      acc.Comp[x] += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
      acc.Sum[x] = t;
      ++acc.Count[x];
    }
  }
  double* out = ctx.Result.Image[y] + xa;
  double* rej = maps.Rej(ctx.Result, y, xa);
  double* cov = maps.Cov(ctx.Result, y, xa);
  for (size_t x = 0; x < w; ++x) {
    cov[x] = acc.Count[x];
    rej[x] = 0;
    out[x] = acc.Count[x] > 0 ? (acc.Sum[x] + acc.Comp[x]) / acc.Count[x] : kNaN;
    used += acc.Count[x];
  }
}

void SortedCell(TStackCtx& ctx, const TBand& band, int y, int xa, int xb, TRowTiles& tiles,
                TCellMaps& maps, long long& rejected, long long& used, long long& masked) {
  const TTaviStackMethod fixed = ctx.Options.Method;
  double* out = ctx.Result.Image[y] + xa;
  double* rej = maps.Rej(ctx.Result, y, xa);
  double* cov = maps.Cov(ctx.Result, y, xa);
  for (int x0 = xa; x0 < xb; x0 += TTaviColumnSorter::kTile) {
    const int n = tiles.Load(band, y, x0, xb, masked);
    if (tiles.CanSort()) tiles.Sort();
    for (int i = 0; i < n; ++i) {
      const int l = tiles.Count[static_cast<size_t>(i)];
      const int x = x0 - xa + i;
      cov[x] = l;
      if (l < 1) {
        out[x] = kNaN;
        rej[x] = 0;
        continue;
      }
      double* v = tiles.Column(i);
      const TTaviStackMethod m = fixed == lsmAuto ? AutoStackMethod(l) : fixed;
      int r = 0;
      out[x] = CombineValuesWith(v, l, m, ctx.Options, &ctx.Tables, tiles.CanSort(), r);
      rej[x] = r;
      rejected += r;
      used += l;
    }
  }
}

void Combine(TStackCtx& ctx) {
  TBand band(ctx, ctx.HasMasks());
  TCellCounts counts;
  long long rejected = 0, used = 0, masked = 0;
  for (int y0 = 0; y0 < ctx.H; y0 += band.RowsPerBand()) {
    band.Read(y0);
    counts.Reset(CellCount(ctx, band));
    const auto make = [&] { return TCellWork(ctx); };
    ForEachCell(ctx, band, make, [&](TCellWork& work, int y, int xa, int xb, int cell) {
      const auto c = static_cast<size_t>(cell);
      if (ctx.Options.Method == lsmMean)
        MeanCell(ctx, band, y, xa, xb, work.Mean, work.Maps, counts.Used[c], counts.Masked[c]);
      else
        SortedCell(ctx, band, y, xa, xb, work.Tiles, work.Maps, counts.Rejected[c], counts.Used[c],
                   counts.Masked[c]);
    });
    for (size_t c = 0; c < counts.Used.size(); ++c) {
      rejected += counts.Rejected[c];
      used += counts.Used[c];
      masked += counts.Masked[c];
    }
  }
  ctx.Result.RejectedFraction = used > 0 ? double(rejected) / double(used) : 0.0;
  ctx.Result.TrailValues = static_cast<int32_t>(std::min<long long>(masked, INT32_MAX));
}

bool CheckFrames(const std::vector<TDoubleImage>& frames, std::string& error) {
  if (frames.empty()) {
    error = "no frames";
    return false;
  }
  const TDoubleImage& first = frames[0];
  for (size_t k = 1; k < frames.size(); ++k)
    if (!frames[k].SameSize(first)) {
      error = Format("frame %d has another size (%dx%d, the first %dx%d)", static_cast<int>(k) + 1,
                     frames[k].Width(), frames[k].Height(), first.Width(), first.Height());
      return false;
    }
  return true;
}

int64_t PlaneBytes(int width, int height) {
  return static_cast<int64_t>(width) * height * static_cast<int64_t>(sizeof(double));
}

// The bands of all frames: the budget, at least one row of every frame,
// never more than the frames themselves.
int64_t BandBytes(int frames, int width, int height, const TTaviStackRun& run) {
  const int64_t row = static_cast<int64_t>(frames) * PlaneBytes(width, 1);
  return std::min(row * height, std::max(row, run.BandBytes));
}

}  // namespace

bool StackFrames(const TTaviStackFrames& frames, const TTaviStackOptions& options,
                 TTaviStackResult& result, std::string& error, const TTaviStackRun& run) {
  error.clear();
  result = TTaviStackResult();
  if (frames.Count() == 0) {
    error = "no frames";
    return false;
  }
  try {
    TStackCtx ctx(frames, options, run, result);
    Normalise(ctx);
    result.Method = options.Method == lsmAuto ? AutoStackMethod(ctx.N) : options.Method;
    result.Frames = ctx.N;
    result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
    ctx.Tables = CombineTables(ctx.N, options);
    if (options.MaskTrails && ctx.N > 2) MaskTrails(ctx);
    // Allocated after the trail search, whose planes are gone by now.
    // Every sample is written by the workers, which also touch the memory first.
    result.Image = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
    if (run.Maps) {
      result.Rejected = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
      result.Coverage = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
    }
    Combine(ctx);
  } catch (const TTaviError& e) {
    result = TTaviStackResult();
    error = e.what();
    return false;
  }
  return true;
}

bool StackFrames(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
                 TTaviStackResult& result, std::string& error, const TTaviStackRun& run) {
  error.clear();
  result = TTaviStackResult();
  if (!CheckFrames(frames, error)) return false;
  return StackFrames(TTaviPlaneFrames(frames), options, result, error, run);
}

int64_t StackMemoryNeed(int frames, int width, int height, bool maskTrails,
                        const TTaviStackRun& run) {
  const int64_t plane = PlaneBytes(width, height);
  const int64_t bands = BandBytes(frames, width, height, run);
  const int64_t combine = (run.Maps ? 3 : 1) * plane + bands;
  if (!maskTrails || frames <= 2) return combine;
  // The median stack and the stars it excludes, beside the bands and then
  // the trail search of at least one frame.
  const int64_t search = std::max(bands, static_cast<int64_t>(TrailWorkerBytes(width, height)));
  return std::max(combine, plane + plane / static_cast<int64_t>(sizeof(double)) + search);
}

bool CheckStackMemory(int frames, int width, int height, bool maskTrails, int64_t budget,
                      std::string& error, const TTaviStackRun& run) {
  const int64_t need = StackMemoryNeed(frames, width, height, maskTrails, run);
  if (FitsInMemory(need, budget)) return true;
  error = Format("not enough memory for this stack: %d frames of %d x %d need %s, %s are free",
                 frames, width, height, MemoryText(need), MemoryText(MemoryBudgetBytes(budget)));
  return false;
}
