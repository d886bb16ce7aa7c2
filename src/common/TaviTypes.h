#pragma once
// Array types and enumerations shared by every subsystem.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/TaviPlaneMemory.h"

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A rectangular plane of samples in one contiguous block, row y = 0 on top.
// plane[y][x] addresses a sample; copies are deep, moves are cheap.
template <typename T>
class TPlane {
 public:
  using TSamples = std::vector<T, TPlaneAllocator<T>>;

  TPlane() = default;
  TPlane(int width, int height, T fill = T())
      : w_(width > 0 && height > 0 ? width : 0),
        h_(width > 0 && height > 0 ? height : 0),
        data_(static_cast<size_t>(w_) * static_cast<size_t>(h_), fill) {}
  // Samples left unset, for code that writes every one of them (readers,
  // filters): saves a pass over large planes.
  TPlane(int width, int height, TPlaneNoFill)
      : w_(width > 0 && height > 0 ? width : 0),
        h_(width > 0 && height > 0 ? height : 0),
        data_(static_cast<size_t>(w_) * static_cast<size_t>(h_)) {}

  int Width() const { return w_; }
  int Height() const { return h_; }
  bool Empty() const { return data_.empty(); }
  size_t Size() const { return data_.size(); }

  T* operator[](int y) { return data_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_); }
  const T* operator[](int y) const {
    return data_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_);
  }
  T& At(int x, int y) { return (*this)[y][x]; }
  const T& At(int x, int y) const { return (*this)[y][x]; }

  T* Data() { return data_.data(); }
  const T* Data() const { return data_.data(); }
  TSamples& Samples() { return data_; }
  const TSamples& Samples() const { return data_; }

  void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  // width x height with the samples left unset: the storage is kept when the
  // plane has that size already (a frame of a series read into the plane of
  // the one before), else given back before the new one is taken.
  void Reshape(int width, int height) {
    if (width == w_ && height == h_) return;
    *this = TPlane();
    *this = TPlane(width, height, TPlaneNoFill{});
  }
  bool SameSize(const TPlane& o) const { return w_ == o.w_ && h_ == o.h_; }
  bool operator==(const TPlane& o) const = default;

 private:
  int w_ = 0;
  int h_ = 0;
  TSamples data_;
};

using TDoubleImage = TPlane<double>;
using TByteMask = TPlane<uint8_t>;  // 1 = valid or set, 0 = not
using TDoubleVector = std::vector<double>;
using TDoubleMatrix = std::vector<std::vector<double>>;  // matrices, not images
using TTaviIndexArray = std::vector<int32_t>;

enum TTaviChannel { lcAuto, lcLuminance, lcRed, lcGreen, lcBlue };

enum TTaviBayerMode { lbmAuto, lbmMono, lbmRGGB, lbmBGGR, lbmGRBG, lbmGBRG };

enum TTaviDebayerMethod { ldmBilinear, ldmVNG };

enum TTaviModuleId { lmTaviCapture, lmRonchi, lmIF, lmSH, lmFoucault, lmRoddier };
inline constexpr int kModuleCount = 6;

enum TTaviImageUse { liuUsed, liuReference, liuRejectedQuality, liuRejectedManual, liuStacked };

enum TTaviTestType { lttSinglePass, lttAutocollimation, lttCoc };
