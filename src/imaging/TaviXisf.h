#pragma once
// Reader of monolithic XISF 1.0 image files: the signature, the XML header,
// the first image with its geometry, sample format, colour-filter pattern and
// FITS keywords, and its pixel data from an attachment, inline text or an
// embedded element, with zlib / LZ4 / LZ4HC / zstd compression and byte
// shuffling.
// Samples keep their stored values.

#include <cstdint>
#include <string>
#include <vector>

#include "common/TaviTypes.h"

enum : int32_t {
  kXisfUInt8 = 0,
  kXisfUInt16 = 1,
  kXisfUInt32 = 2,
  kXisfFloat32 = 3,
  kXisfFloat64 = 4,
};

struct TXisfImage {
  std::vector<TDoubleImage> Planes;  // one per channel
  int32_t Width = 0, Height = 0, Channels = 0;
  int32_t SampleFormat = kXisfUInt8;
  std::string ColorSpace;  // "Gray" when absent
  // ColorFilterArray pattern, else the BAYERPAT keyword; upper-cased.
  std::string CfaPattern;
  std::vector<std::string> Keywords;  // "NAME=value", names upper-cased
  std::string Compression;            // as written; "" when uncompressed
  // 255 / 65535 / 4294967295 for integers; the upper bound of the bounds
  // attribute for floating point (0 when absent or unusable).
  double MaxValue = 0;
};

// Both return false with the reader's message; a malformed XML header
// raises TTaviError with the XML reader's message instead. The header is read
// as a stream, with limits on its length, depth and element count.
[[nodiscard]] bool ReadXisfHeader(const std::string& fileName, TXisfImage& image,
                                  std::string& error);
// Before the planes (and a decompressed block) are allocated their size is
// compared with the memory budget (default: what the machine has available);
// an image that does not fit raises std::bad_alloc, which the loader reports
// as "not enough memory for this image".
[[nodiscard]] bool ReadXisf(const std::string& fileName, TXisfImage& image, std::string& error);
[[nodiscard]] bool ReadXisf(const std::string& fileName, TXisfImage& image, std::string& error,
                            int64_t memoryBudget);
