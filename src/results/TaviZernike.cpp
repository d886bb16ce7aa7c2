#include "results/TaviZernike.h"

#include <array>
#include <cmath>
#include <memory>

#include "common/TaviParallel.h"
#include "common/TaviText.h"

namespace {

struct TRadialTerm {
  int Power;
  double Coefficient;
};

struct TZernikeMode {
  int N = 0;
  int M = 0;
  int AbsM = 0;
  double Norm = 1;
  std::vector<TRadialTerm> Terms;
};

double Factorial(int k) {
  double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

TZernikeMode BuildMode(int j) {
  TZernikeMode mode;
  int n = 0;
  while (j >= (n + 1) * (n + 2) / 2) ++n;
  mode.N = n;
  mode.M = 2 * j - n * (n + 2);
  mode.AbsM = std::abs(mode.M);
  mode.Norm = mode.M != 0 ? std::sqrt(2.0 * (n + 1)) : std::sqrt(n + 1.0);
  for (int k = 0; k <= (n - mode.AbsM) / 2; ++k) {
    double c =
        ((k % 2) ? -1.0 : 1.0) * Factorial(n - k) /
        (Factorial(k) * Factorial((n + mode.AbsM) / 2 - k) * Factorial((n - mode.AbsM) / 2 - k));
    mode.Terms.push_back({n - 2 * k, c});
  }
  return mode;
}

// The mode table is immutable once built.
const std::array<TZernikeMode, kZernikeModeCount>& Modes() {
  static const std::array<TZernikeMode, kZernikeModeCount> modes = [] {
    std::array<TZernikeMode, kZernikeModeCount> table;
    for (int j = 0; j < kZernikeModeCount; ++j) table[j] = BuildMode(j);
    return table;
  }();
  return modes;
}

// A mode as the basis evaluates it: N R(rho) = rho^|m| P(rho^2), so the
// mode is P(rho^2) times Re or Im of (x + i y)^|m| (or 1 for m = 0).
struct TModeEval {
  int AbsM = 0;
  int Harmonic = 0;  // 0: none, 1: Re (m > 0), 2: Im (m < 0)
  int Degree = 0;
  std::array<double, kZernikeMaxOrder / 2 + 1> Poly{};  // lowest power first
};

const std::array<TModeEval, kZernikeModeCount>& Evals() {
  static const std::array<TModeEval, kZernikeModeCount> evals = [] {
    std::array<TModeEval, kZernikeModeCount> table;
    for (int j = 0; j < kZernikeModeCount; ++j) {
      const TZernikeMode& mode = Modes()[j];
      TModeEval& e = table[j];
      e.AbsM = mode.AbsM;
      e.Harmonic = mode.M > 0 ? 1 : (mode.M < 0 ? 2 : 0);
      e.Degree = (mode.N - mode.AbsM) / 2;
      for (const TRadialTerm& t : mode.Terms)
        e.Poly[(t.Power - mode.AbsM) / 2] = mode.Norm * t.Coefficient;
    }
    return table;
  }();
  return evals;
}

// All modes 0 .. count - 1 at one point (theta counter-clockwise from +x
// with y up, the ANSI convention: the angle of x + i y), sharing the powers
// of that complex number.
class TZernikeBasis {
 public:
  explicit TZernikeBasis(int count) : count_(std::clamp(count, 0, kZernikeModeCount)) {}

  const double* Evaluate(double x, double y) {
    double rho2 = x * x + y * y;
    re_[0] = 1;
    im_[0] = 0;
    for (int k = 1; k <= kZernikeMaxOrder; ++k) {
      re_[k] = re_[k - 1] * x - im_[k - 1] * y;
      im_[k] = im_[k - 1] * x + re_[k - 1] * y;
    }
    const auto& evals = Evals();
    for (int j = 0; j < count_; ++j) {
      const TModeEval& e = evals[j];
      double p = e.Poly[e.Degree];
      for (int k = e.Degree - 1; k >= 0; --k) p = p * rho2 + e.Poly[k];
      if (e.Harmonic == 1)
        p *= re_[e.AbsM];
      else if (e.Harmonic == 2)
        p *= im_[e.AbsM];
      values_[j] = p;
    }
    return values_.data();
  }

 private:
  int count_;
  std::array<double, kZernikeMaxOrder + 1> re_{};
  std::array<double, kZernikeMaxOrder + 1> im_{};
  std::array<double, kZernikeModeCount> values_{};
};

struct TFitSamples {
  TDoubleVector X, Y, Values;
};

// The step of the fit's sample grid: at most about 60000 mask pixels.
int SampleStep(const TByteMask& mask) {
  size_t count = 0;
  for (uint8_t b : mask.Samples()) count += b != 0;
  float root = std::sqrt(static_cast<float>(count) / 60000.0f);
  return std::max(1, static_cast<int>(std::ceil(root)));
}

// Every step-th mask pixel in both directions.
TFitSamples SampleMap(const TDoubleImage& map, const TByteMask& mask) {
  TFitSamples s;
  const int step = SampleStep(mask);
  int rows = map.Height(), cols = map.Width();
  for (int r = 0; r < rows; r += step) {
    for (int c = 0; c < cols; c += step) {
      if (!mask[r][c]) continue;
      s.X.push_back(PupilX(c, cols));
      s.Y.push_back(PupilY(r, rows));
      s.Values.push_back(map[r][c]);
    }
  }
  return s;
}

constexpr int kBlock = 64;

// Dot product of two blocks, in four independent sums.
[[gnu::always_inline]] inline double Dot(const double* a, const double* b) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int i = 0; i < kBlock; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

bool MaskFits(const TDoubleImage& map, const TByteMask& mask) {
  return !map.Empty() && map.Width() == mask.Width() && map.Height() == mask.Height();
}

int LastIndex(const TDoubleVector& c) {
  return std::min(static_cast<int>(c.size()) - 1, kZernikeModeCount - 1);
}

// The sum of c[j] z[j] for j = first .. last, zero coefficients left out.
double ModeSum(const TDoubleVector& c, const double* z, int first, int last) {
  double sum = 0;
  for (int j = first; j <= last; ++j)
    if (c[j] != 0) sum += c[j] * z[j];
  return sum;
}

// The largest of the modes; false when there is none or one lies outside
// 0 .. 119.
bool LargestMode(const TTaviIndexArray& modes, int& largest) {
  largest = 0;
  if (modes.empty()) return false;
  for (int32_t j : modes) {
    if (j < 0 || j >= kZernikeModeCount) return false;
    largest = std::max(largest, static_cast<int>(j));
  }
  return true;
}

struct TNormalEquations {
  std::vector<double> A;  // k x k, the upper triangle summed
  TDoubleVector B;
};

// The normal equations of k modes over count samples, summed over blocks of
// kBlock samples, each sum a short dot product. block(start, used, rows,
// values) points rows[p] at the kBlock values of mode p of the samples
// start .. start + kBlock - 1 and values at theirs (zero beyond used).
// Without wantA only B is summed.
template <typename TBlock>
TNormalEquations SumNormalEquations(size_t count, int k, bool wantA, TBlock&& block) {
  TNormalEquations eq;
  if (wantA) eq.A.assign(static_cast<size_t>(k) * k, 0.0);
  eq.B.assign(k, 0.0);
  std::vector<const double*> rows(k);
  const double* values = nullptr;
  for (size_t start = 0; start < count; start += kBlock) {
    block(start, static_cast<int>(std::min<size_t>(kBlock, count - start)), rows.data(), values);
    for (int p = 0; p < k; ++p) {
      eq.B[p] += Dot(rows[p], values);
      if (!wantA) continue;
      for (int q = p; q < k; ++q) eq.A[static_cast<size_t>(p) * k + q] += Dot(rows[p], rows[q]);
    }
  }
  return eq;
}

// The same from rows that hold the mode values of all samples (zero past
// them, up to whole blocks), mode by mode through the parallel loop: each sum
// still adds the blocks in order, to the same value. The rows are a table
// of the whole mask, larger than the caches, so they are read side by side.
TNormalEquations SumNormalRows(const std::vector<const double*>& rows, const double* values,
                               size_t padded, bool wantA) {
  const int k = static_cast<int>(rows.size());
  TNormalEquations eq;
  if (wantA) eq.A.assign(static_cast<size_t>(k) * k, 0.0);
  eq.B.assign(k, 0.0);
  ParallelFor(0, k - 1, [&](int p0, int p1) {
    for (int p = p0; p <= p1; ++p)
      for (size_t start = 0; start < padded; start += kBlock) {
        eq.B[p] += Dot(rows[p] + start, values + start);
        if (!wantA) continue;
        for (int q = p; q < k; ++q)
          eq.A[static_cast<size_t>(p) * k + q] += Dot(rows[p] + start, rows[q] + start);
      }
  });
  return eq;
}

bool SolveFit(const std::vector<double>& a, const TDoubleVector& b, const TTaviIndexArray& modes,
              int largest, TDoubleVector& coefficients) {
  const int k = static_cast<int>(modes.size());
  TDoubleMatrix matrix(k, TDoubleVector(k));
  for (int p = 0; p < k; ++p)
    for (int q = 0; q < k; ++q) matrix[p][q] = q >= p ? a[p * k + q] : a[q * k + p];
  TDoubleVector solution;
  if (!SolveLinear(matrix, b, solution)) return false;
  coefficients.assign(largest + 1, 0.0);
  for (int p = 0; p < k; ++p) coefficients[modes[p]] = solution[p];
  return true;
}

}  // namespace

// ---- the cache's entries -------------------------------------------------------

struct TTaviZernikeCache::TBasis {
  TByteMask Mask;
  int Count = 0;                 // modes 0 .. Count - 1
  std::vector<int32_t> Samples;  // the fit's samples (flat indices), as SampleMap takes them
  size_t Padded = 0;             // their count rounded up to whole blocks
  // Mode j of sample i at [j * Padded + i], zero past the samples: the rows
  // of the normal equations' blocks.
  std::vector<double> SampleModes;
  // The mask's pixels (flat indices, row by row) and mode j at pixel p at
  // [j * Pixels.size() + p]; on a mask of at most about 60000 pixels every
  // pixel is a sample and the samples' rows serve.
  std::vector<int32_t> Pixels;
  std::vector<double> PixelModes;
  std::vector<std::pair<TTaviIndexArray, std::vector<double>>> Normals;  // A of mode lists

  const double* PixelMode(int j) const {
    return PixelModes.empty() ? SampleModes.data() + static_cast<size_t>(j) * Padded
                              : PixelModes.data() + static_cast<size_t>(j) * Pixels.size();
  }
};

namespace {

// The values of the modes at every mask pixel, evaluated as the fit and the
// map evaluate them, laid out by mode.
std::unique_ptr<TTaviZernikeCache::TBasis> BuildBasis(const TByteMask& mask, int count) {
  auto b = std::make_unique<TTaviZernikeCache::TBasis>();
  b->Mask = mask;
  b->Count = count;
  const int step = SampleStep(mask);
  const int rows = mask.Height(), cols = mask.Width();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (!mask[r][c]) continue;
      b->Pixels.push_back(r * cols + c);
      if (r % step == 0 && c % step == 0) b->Samples.push_back(r * cols + c);
    }
  b->Padded = (b->Samples.size() + kBlock - 1) / kBlock * kBlock;
  auto byMode = [&](const std::vector<int32_t>& at, size_t stride, std::vector<double>& out) {
    TZernikeBasis basis(count);
    out.assign(static_cast<size_t>(count) * stride, 0.0);
    for (size_t i = 0; i < at.size(); ++i) {
      const double* z = basis.Evaluate(PupilX(at[i] % cols, cols), PupilY(at[i] / cols, rows));
      for (int j = 0; j < count; ++j) out[static_cast<size_t>(j) * stride + i] = z[j];
    }
  };
  byMode(b->Samples, b->Padded, b->SampleModes);
  if (b->Samples.size() != b->Pixels.size()) byMode(b->Pixels, b->Pixels.size(), b->PixelModes);
  return b;
}

// The normal matrix of the modes on the basis's samples, summed once.
const std::vector<double>* KnownNormals(const TTaviZernikeCache::TBasis& b,
                                        const TTaviIndexArray& modes) {
  for (const auto& [known, a] : b.Normals)
    if (known == modes) return &a;
  return nullptr;
}

// The fit of the modes to the map on its sample grid: from the cache's mode
// values and normal matrix when there is a cache, else evaluated here.
bool FitSampled(const TDoubleImage& map, const TByteMask& mask, const TTaviIndexArray& modes,
                TDoubleVector& coefficients, TTaviZernikeCache* cache) {
  if (!cache) {
    TFitSamples s = SampleMap(map, mask);
    return ZernikeFit(s.X, s.Y, s.Values, modes, coefficients);
  }
  coefficients.clear();
  int largest = 0;
  if (!LargestMode(modes, largest)) return false;
  TTaviZernikeCache::TBasis& b = cache->Basis(mask, largest + 1);
  if (b.Samples.size() < modes.size() + 1) return false;
  std::vector<double> values(b.Padded, 0.0);
  for (size_t i = 0; i < b.Samples.size(); ++i) values[i] = map.Data()[b.Samples[i]];
  std::vector<const double*> rows;
  for (int32_t j : modes) rows.push_back(b.SampleModes.data() + static_cast<size_t>(j) * b.Padded);
  const std::vector<double>* known = KnownNormals(b, modes);
  TNormalEquations eq = SumNormalRows(rows, values.data(), b.Padded, !known);
  if (!known) {
    b.Normals.emplace_back(modes, eq.A);
    known = &b.Normals.back().second;
  }
  return SolveFit(*known, eq.B, modes, largest, coefficients);
}

}  // namespace

void ZernikeIndex(int j, int& n, int& m) {
  n = 0;
  m = 0;
  if (j < 0 || j >= kZernikeModeCount) return;
  n = Modes()[j].N;
  m = Modes()[j].M;
}

std::string ZernikeName(int n, int m) {
  struct TName {
    int N, M;
    const char* Text;
  };
  static const TName names[] = {{0, 0, "Piston"},
                                {1, -1, "Tilt Y"},
                                {1, 1, "Tilt X"},
                                {2, -2, "Astigmatism 45 deg"},
                                {2, 0, "Defocus"},
                                {2, 2, "Astigmatism 0 deg"},
                                {3, -3, "Trefoil Y"},
                                {3, -1, "Coma Y"},
                                {3, 1, "Coma X"},
                                {3, 3, "Trefoil X"},
                                {4, 0, "Spherical aberration"}};
  for (const TName& name : names)
    if (name.N == n && name.M == m) return name.Text;
  return Format("Z(%d,%d)", n, m);
}

std::string ZernikeName(int j) {
  int n, m;
  ZernikeIndex(j, n, m);
  return ZernikeName(n, m);
}

double ZernikeValue(int j, double x, double y) {
  if (j < 0 || j >= kZernikeModeCount) return 0;
  const TZernikeMode& mode = Modes()[j];
  double rho = std::sqrt(x * x + y * y);
  double theta = rho > 0 ? std::atan2(y, x) : 0;
  double r = 0;
  for (const TRadialTerm& t : mode.Terms) r += t.Coefficient * std::pow(rho, t.Power);
  if (mode.M > 0) return mode.Norm * r * std::cos(mode.AbsM * theta);
  if (mode.M < 0) return mode.Norm * r * std::sin(mode.AbsM * theta);
  return mode.Norm * r;
}

double ZernikeSum(const TDoubleVector& coefficients, double x, double y, int first) {
  int last = LastIndex(coefficients);
  first = std::max(first, 0);
  if (first > last) return 0;
  TZernikeBasis basis(last + 1);
  return ModeSum(coefficients, basis.Evaluate(x, y), first, last);
}

bool ZernikeFit(const TDoubleVector& x, const TDoubleVector& y, const TDoubleVector& values,
                const TTaviIndexArray& modes, TDoubleVector& coefficients) {
  coefficients.clear();
  const size_t count = std::min({x.size(), y.size(), values.size()});
  int largest = 0;
  if (!LargestMode(modes, largest) || count < modes.size() + 1) return false;
  TZernikeBasis basis(largest + 1);
  const int k = static_cast<int>(modes.size());
  std::vector<double> z(static_cast<size_t>(k) * kBlock), v(kBlock);
  auto block = [&](size_t start, int used, const double** rows, const double*& blockValues) {
    std::fill(z.begin(), z.end(), 0.0);
    std::fill(v.begin(), v.end(), 0.0);
    for (int i = 0; i < used; ++i) {
      const double* all = basis.Evaluate(x[start + i], y[start + i]);
      for (int p = 0; p < k; ++p) z[static_cast<size_t>(p) * kBlock + i] = all[modes[p]];
      v[i] = values[start + i];
    }
    for (int p = 0; p < k; ++p) rows[p] = z.data() + static_cast<size_t>(p) * kBlock;
    blockValues = v.data();
  };
  TNormalEquations eq = SumNormalEquations(count, k, true, block);
  return SolveFit(eq.A, eq.B, modes, largest, coefficients);
}

bool FitMapZernike(const TDoubleImage& map, const TByteMask& mask, int count,
                   TDoubleVector& coefficients, TTaviZernikeCache* cache) {
  coefficients.clear();
  if (!MaskFits(map, mask)) return false;
  count = std::clamp(count, 1, kZernikeModeCount);
  TTaviIndexArray modes(count);
  for (int j = 0; j < count; ++j) modes[j] = j;
  return FitSampled(map, mask, modes, coefficients, cache);
}

bool RemoveZernike(TDoubleImage& map, const TByteMask& mask, const TTaviIndexArray& modes,
                   TDoubleVector& coefficients, TTaviZernikeCache* cache) {
  coefficients.clear();
  if (modes.empty()) return true;
  if (!MaskFits(map, mask)) return false;
  if (!FitSampled(map, mask, modes, coefficients, cache)) return false;
  TDoubleImage fitted = ZernikeMap(coefficients, map.Width(), mask, 0, cache);
  if (!fitted.SameSize(map)) return false;
  for (size_t i = 0; i < map.Size(); ++i)
    if (mask.Data()[i]) map.Data()[i] -= fitted.Data()[i];
  return true;
}

TDoubleImage ZernikeMap(const TDoubleVector& coefficients, int n, const TByteMask& mask, int first,
                        TTaviZernikeCache* cache) {
  TDoubleImage map(n, n, 0.0);
  if (map.Empty() || mask.Width() != n || mask.Height() != n) return map;
  int last = LastIndex(coefficients);
  first = std::max(first, 0);
  if (first > last) return map;
  if (cache) {
    // Mode by mode over all pixels: each pixel's sum still adds its terms
    // in ModeSum's order.
    const TTaviZernikeCache::TBasis& basis = cache->Basis(mask, last + 1);
    ParallelFor(
        0, static_cast<int>(basis.Pixels.size()) - 1,
        [&](int p0, int p1) {
          std::vector<double> sums(static_cast<size_t>(p1 - p0 + 1), 0.0);
          for (int j = first; j <= last; ++j) {
            if (coefficients[j] == 0) continue;
            const double c = coefficients[j], *z = basis.PixelMode(j) + p0;
            for (size_t p = 0; p < sums.size(); ++p) sums[p] += c * z[p];
          }
          for (size_t p = 0; p < sums.size(); ++p) map.Data()[basis.Pixels[p0 + p]] = sums[p];
        },
        8192);
    return map;
  }
  TZernikeBasis basis(last + 1);
  for (int r = 0; r < n; ++r) {
    double y = PupilY(r, n);
    for (int c = 0; c < n; ++c)
      if (mask[r][c])
        map[r][c] = ModeSum(coefficients, basis.Evaluate(PupilX(c, n), y), first, last);
  }
  return map;
}

// ---- the cache ------------------------------------------------------------------

TTaviZernikeCache::TTaviZernikeCache(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

TTaviZernikeCache::~TTaviZernikeCache() = default;

size_t TTaviZernikeCache::Masks() const { return entries_.size(); }

TTaviZernikeCache::TBasis& TTaviZernikeCache::Basis(const TByteMask& mask, int count) {
  for (size_t i = entries_.size(); i-- > 0;) {
    if (!(entries_[i]->Mask == mask)) continue;
    std::unique_ptr<TBasis> entry = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<long>(i));
    // More modes than the entry has: it is built again with them (the
    // normal equations found so far stay true).
    if (entry->Count < count) {
      std::unique_ptr<TBasis> wider = BuildBasis(mask, count);
      wider->Normals = std::move(entry->Normals);
      entry = std::move(wider);
    }
    entries_.push_back(std::move(entry));
    return *entries_.back();
  }
  if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.push_back(BuildBasis(mask, count));
  return *entries_.back();
}

void MapStats(const TDoubleImage& map, const TByteMask& mask, double& pv, double& rms) {
  pv = 0;
  rms = 0;
  if (!MaskFits(map, mask)) return;
  size_t count = 0;
  double sum = 0, lo = 0, hi = 0;
  for (size_t i = 0; i < map.Size(); ++i) {
    if (!mask.Data()[i]) continue;
    double v = map.Data()[i];
    if (count == 0) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    ++count;
  }
  if (count == 0) return;
  double mean = sum / static_cast<double>(count), squares = 0;
  for (size_t i = 0; i < map.Size(); ++i)
    if (mask.Data()[i]) squares += (map.Data()[i] - mean) * (map.Data()[i] - mean);
  pv = hi - lo;
  rms = std::sqrt(squares / static_cast<double>(count));
}

bool SolveLinear(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x) {
  x.clear();
  size_t n = a.size();
  if (n == 0 || b.size() != n) return false;
  TDoubleMatrix m(n, TDoubleVector(n + 1));
  double scale = 0;
  for (size_t r = 0; r < n; ++r) {
    if (a[r].size() != n) return false;
    for (size_t c = 0; c < n; ++c) {
      m[r][c] = a[r][c];
      scale = std::max(scale, std::fabs(a[r][c]));
    }
    m[r][n] = b[r];
  }
  if (!(scale > 0)) return false;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (!(std::fabs(m[pivot][col]) > 1e-14 * scale)) return false;
    std::swap(m[pivot], m[col]);
    for (size_t r = col + 1; r < n; ++r) {
      double f = m[r][col] / m[col][col];
      if (f == 0) continue;
      for (size_t c = col; c <= n; ++c) m[r][c] -= f * m[col][c];
    }
  }
  x.assign(n, 0.0);
  for (size_t r = n; r-- > 0;) {
    double s = m[r][n];
    for (size_t c = r + 1; c < n; ++c) s -= m[r][c] * x[c];
    x[r] = s / m[r][r];
  }
  return true;
}
