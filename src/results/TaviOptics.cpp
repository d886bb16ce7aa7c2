#include "results/TaviOptics.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace {

constexpr int kG = kPsfGrid;
constexpr int kHalf = kPsfGrid / 2;
constexpr int kPupilStart = (kPsfGrid - kPsfPupil) / 2;  // 192
constexpr int kMtfMax = kMtfPoints - 1;                  // 128

template <typename T>
struct TFftwFree {
  void operator()(T* p) const { fftw_free(p); }
};
using TComplexBuffer = std::unique_ptr<fftw_complex[], TFftwFree<fftw_complex>>;
using TRealBuffer = std::unique_ptr<double[], TFftwFree<double>>;

TComplexBuffer NewComplex(size_t n) { return TComplexBuffer(fftw_alloc_complex(n)); }
TRealBuffer NewReal(size_t n) { return TRealBuffer(fftw_alloc_real(n)); }

// The transforms are planned once and then executed on the callers' own
// buffers (executing a plan is safe from several threads, planning is not;
// the static's initialisation is serialised). Every transform runs along
// contiguous rows: a 2-D transform is a row pass, a transpose that keeps
// only what is not zero or what is needed, and a second row pass.
class TFftPlans {
 public:
  TFftPlans()
      : pupilRows_(ComplexRows(kPsfPupil)),
        allRows_(ComplexRows(kG)),
        mtfRows_(ComplexRows(kMtfPoints)) {
    TRealBuffer real = NewReal(static_cast<size_t>(kG) * kG);
    TComplexBuffer half = NewComplex(static_cast<size_t>(kG) * (kHalf + 1));
    int n = kG;
    realRows_ = fftw_plan_many_dft_r2c(1, &n, kG, real.get(), nullptr, 1, kG, half.get(), nullptr,
                                       1, kHalf + 1, FFTW_ESTIMATE);
  }
  TFftPlans(const TFftPlans&) = delete;
  TFftPlans& operator=(const TFftPlans&) = delete;

  // In place on rows of 512 complex values.
  void PupilRows(fftw_complex* rows) const { fftw_execute_dft(pupilRows_, rows, rows); }
  void AllRows(fftw_complex* rows) const { fftw_execute_dft(allRows_, rows, rows); }
  void MtfRows(fftw_complex* rows) const { fftw_execute_dft(mtfRows_, rows, rows); }
  // 512 real rows of 512 to 512 rows of 257 complex values.
  void RealRows(double* in, fftw_complex* out) const { fftw_execute_dft_r2c(realRows_, in, out); }

 private:
  static fftw_plan ComplexRows(int howMany) {
    TComplexBuffer rows = NewComplex(static_cast<size_t>(howMany) * kG);
    int n = kG;
    return fftw_plan_many_dft(1, &n, howMany, rows.get(), nullptr, 1, kG, rows.get(), nullptr, 1,
                              kG, FFTW_FORWARD, FFTW_ESTIMATE);
  }

  fftw_plan pupilRows_, allRows_, mtfRows_, realRows_;
};

const TFftPlans& Plans() {
  static const TFftPlans plans;
  return plans;
}

}  // namespace

// The transforms' work buffers (12 MB): taken fresh for every transform,
// their pages were cleared by the system each time, a third of the work.
struct TTaviOpticsCache::TBuffers {
  TComplexBuffer Band = NewComplex(static_cast<size_t>(kPsfPupil) * kG);
  TComplexBuffer Cols = NewComplex(static_cast<size_t>(kG) * kG);
  TRealBuffer Real = NewReal(static_cast<size_t>(kG) * kG);
  TComplexBuffer Half = NewComplex(static_cast<size_t>(kG) * (kHalf + 1));
  TComplexBuffer Otf = NewComplex(static_cast<size_t>(kMtfPoints) * kG);
};
using TOpticsBuffers = TTaviOpticsCache::TBuffers;

namespace {

bool MaskFits(const TDoubleImage& map, const TByteMask& mask) {
  return !map.Empty() && map.Width() == mask.Width() && map.Height() == mask.Height();
}

// Pupil sample i of 128 taken from a map of `size` rows or columns.
int PupilSource(int i, int size) {
  float pos = static_cast<float>(size) * (static_cast<float>(i) + 0.5f) / kPsfPupil;
  return std::min(size - 1, static_cast<int>(pos));
}

// Pupil rows 0 .. 127 of the band are grid rows 192 .. 319; their values
// lie in columns 192 .. 319.
void FillPupil(const TDoubleImage& map, const TByteMask& mask, double lambdaNm, bool perfect,
               fftw_complex* band) {
  std::fill_n(&band[0][0], static_cast<size_t>(2) * kPsfPupil * kG, 0.0);
  if (!MaskFits(map, mask)) return;
  int rows = map.Height(), cols = map.Width();
  double k = 2 * M_PI / lambdaNm;
  for (int i = 0; i < kPsfPupil; ++i) {
    int r = PupilSource(i, rows);
    fftw_complex* line = band + static_cast<size_t>(i) * kG + kPupilStart;
    for (int j = 0; j < kPsfPupil; ++j) {
      int c = PupilSource(j, cols);
      if (!mask[r][c]) continue;
      double phi = perfect ? 0.0 : k * map[r][c];
      line[j][0] = std::cos(phi);
      line[j][1] = std::sin(phi);
    }
  }
}

TDoubleImage Window(const TDoubleImage& intensity, double scale) {
  TDoubleImage w(kPsfWindow, kPsfWindow);
  int start = kHalf - kPsfWindow / 2;  // 208
  for (int y = 0; y < kPsfWindow; ++y)
    for (int x = 0; x < kPsfWindow; ++x) w[y][x] = intensity[start + y][start + x] / scale;
  return w;
}

// The ring of each frequency (fu, fv) of -128 .. 128, row by row: the
// distance from the origin rounded (more than 128: outside every ring).
const std::vector<uint8_t>& MtfRings() {
  static const std::vector<uint8_t> rings = [] {
    std::vector<uint8_t> r;
    for (int fu = -kMtfMax; fu <= kMtfMax; ++fu)
      for (int fv = -kMtfMax; fv <= kMtfMax; ++fv)
        r.push_back(static_cast<uint8_t>(
            std::min<long>(255, std::lround(std::sqrt(double(fu * fu + fv * fv))))));
    return r;
  }();
  return rings;
}

double Peak(const TDoubleImage& image) {
  double peak = 0;
  for (double v : image.Samples()) peak = std::max(peak, v);
  return peak;
}

}  // namespace

TDoubleImage PsfWith(const TDoubleImage& map, const TByteMask& mask, double lambdaNm, bool perfect,
                     TOpticsBuffers& buffers) {
  fftw_complex* band = buffers.Band.get();
  FillPupil(map, mask, lambdaNm, perfect, band);
  Plans().PupilRows(band);
  // Columns of the grid as rows: column v holds the band in entries 192 .. 319.
  fftw_complex* cols = buffers.Cols.get();
  std::fill_n(&cols[0][0], static_cast<size_t>(2) * kG * kG, 0.0);
  for (int i = 0; i < kPsfPupil; ++i) {
    const fftw_complex* row = band + static_cast<size_t>(i) * kG;
    for (int v = 0; v < kG; ++v) {
      fftw_complex& to = cols[static_cast<size_t>(v) * kG + kPupilStart + i];
      to[0] = row[v][0];
      to[1] = row[v][1];
    }
  }
  Plans().AllRows(cols);
  // Transposed back tile by tile, so that reads and writes stay near each
  // other, with the zero frequency moved to the centre.
  TDoubleImage intensity(kG, kG, TPlaneNoFill{});
  constexpr int kTile = 32;
  for (int v0 = 0; v0 < kG; v0 += kTile)
    for (int u0 = 0; u0 < kG; u0 += kTile)
      for (int v = v0; v < v0 + kTile; ++v) {
        const fftw_complex* col = cols + static_cast<size_t>(v) * kG;
        const int x = (v + kHalf) % kG;
        for (int u = u0; u < u0 + kTile; ++u)
          intensity[(u + kHalf) % kG][x] = col[u][0] * col[u][0] + col[u][1] * col[u][1];
      }
  return intensity;
}

TDoubleVector MtfWith(const TDoubleImage& intensity, TOpticsBuffers& buffers) {
  TDoubleVector mtf(kMtfPoints, 0.0);
  if (intensity.Width() != kG || intensity.Height() != kG) return mtf;
  double* in = buffers.Real.get();
  std::copy(intensity.Data(), intensity.Data() + intensity.Size(), in);
  fftw_complex *half = buffers.Half.get(), *otf = buffers.Otf.get();
  Plans().RealRows(in, half);
  // Only the columns fv = 0 .. 128 are needed; they become rows.
  for (int u = 0; u < kG; ++u) {
    const fftw_complex* row = half + static_cast<size_t>(u) * (kHalf + 1);
    for (int v = 0; v < kMtfPoints; ++v) {
      fftw_complex& to = otf[static_cast<size_t>(v) * kG + u];
      to[0] = row[v][0];
      to[1] = row[v][1];
    }
  }
  Plans().MtfRows(otf);

  // The OTF of a real intensity is Hermitian: F(fu, fv) = conj F(-fu, -fv).
  auto magnitude = [&](int fu, int fv) {
    if (fv < 0) {
      fu = -fu;
      fv = -fv;
    }
    const fftw_complex& z = otf[static_cast<size_t>(fv) * kG + (fu + kG) % kG];
    return std::sqrt(z[0] * z[0] + z[1] * z[1]);
  };
  TDoubleVector sum(kMtfPoints, 0.0);
  std::vector<int> count(kMtfPoints, 0);
  const std::vector<uint8_t>& rings = MtfRings();
  for (int fu = -kMtfMax, i = 0; fu <= kMtfMax; ++fu) {
    for (int fv = -kMtfMax; fv <= kMtfMax; ++fv, ++i) {
      const int r = rings[static_cast<size_t>(i)];
      if (r > kMtfMax) continue;
      sum[r] += magnitude(fu, fv);
      ++count[r];
    }
  }
  double zero = sum[0] / std::max(count[0], 1);
  if (!(zero > 0)) return mtf;
  for (int r = 0; r < kMtfMax; ++r)
    if (count[r] > 0) mtf[r] = sum[r] / count[r] / zero;
  mtf[kMtfMax] = 0;
  return mtf;
}

namespace {

TTaviOpticsCache::TPerfect PerfectOptics(const TDoubleImage& map, const TByteMask& mask,
                                         TOpticsBuffers& buffers) {
  TTaviOpticsCache::TPerfect perfect;
  perfect.Mask = mask;
  // The wavelength does not matter: the perfect phase is flat.
  const TDoubleImage intensity = PsfWith(map, mask, 1, true, buffers);
  perfect.Peak = Peak(intensity);
  if (!(perfect.Peak > 0)) return perfect;
  perfect.Psf = Window(intensity, perfect.Peak);
  perfect.Mtf = MtfWith(intensity, buffers);
  return perfect;
}

}  // namespace

TTaviOpticsCache::TTaviOpticsCache(size_t masks) : capacity_(std::max<size_t>(1, masks)) {}

TTaviOpticsCache::~TTaviOpticsCache() = default;

TTaviOpticsCache::TBuffers& TTaviOpticsCache::Buffers() {
  if (!buffers_) buffers_ = std::make_unique<TBuffers>();
  return *buffers_;
}

TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double lambdaNm,
                        bool perfect) {
  TOpticsBuffers buffers;
  return PsfWith(map, mask, lambdaNm, perfect, buffers);
}

TDoubleVector ComputeMtf(const TDoubleImage& intensity) {
  TOpticsBuffers buffers;
  return MtfWith(intensity, buffers);
}

const TTaviOpticsCache::TPerfect& TTaviOpticsCache::Perfect(const TDoubleImage& map,
                                                            const TByteMask& mask) {
  for (size_t i = entries_.size(); i-- > 0;) {
    if (!(entries_[i].Mask == mask)) continue;
    std::rotate(entries_.begin() + static_cast<long>(i),
                entries_.begin() + static_cast<long>(i) + 1, entries_.end());
    return entries_.back();
  }
  if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.push_back(PerfectOptics(map, mask, Buffers()));
  return entries_.back();
}

TOpticsResult ComputeOpticsResult(const TDoubleImage& map, const TByteMask& mask, double lambdaNm,
                                  TTaviOpticsCache* cache) {
  TOpticsResult result;
  if (map.Height() <= 7 || !MaskFits(map, mask) || !(lambdaNm > 0) || !std::isfinite(lambdaNm))
    return result;
  std::unique_ptr<TOpticsBuffers> own = cache ? nullptr : std::make_unique<TOpticsBuffers>();
  TOpticsBuffers& buffers = cache ? cache->Buffers() : *own;
  const TTaviOpticsCache::TPerfect computed =
      cache ? TTaviOpticsCache::TPerfect() : PerfectOptics(map, mask, buffers);
  const TTaviOpticsCache::TPerfect& perfect = cache ? cache->Perfect(map, mask) : computed;
  const double p = perfect.Peak;
  if (!(p > 0)) return result;
  TDoubleImage psf = PsfWith(map, mask, lambdaNm, false, buffers);
  result.Strehl = Peak(psf) / p;
  result.Psf = Window(psf, p);
  result.PerfectPsf = perfect.Psf;
  result.AiryRadius = kAiryRadius;
  result.Mtf = MtfWith(psf, buffers);
  result.PerfectMtf = perfect.Mtf;
  result.MtfFreq.resize(kMtfPoints);
  for (int k = 0; k < kMtfPoints; ++k) result.MtfFreq[k] = k / double(kMtfMax);
  result.Valid = true;
  return result;
}
