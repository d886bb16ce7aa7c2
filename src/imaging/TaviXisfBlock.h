#pragma once
// The data block of an XISF image: decompression (zlib, LZ4, LZ4HC, zstd,
// with sub-blocks and byte shuffling) and the conversion of its samples.

#include <cstdint>
#include <string>
#include <vector>

#include "common/TaviError.h"
#include "common/TaviPlaneMemory.h"
#include "imaging/TaviXisf.h"

// A failure of the reader with its own text. Raised inside the reader and
// caught at its entry points (ReadXisfHeader, ReadXisf), which return the
// text as it is; only the XML reader's TTaviError passes them and reaches
// the loader, which puts the file name before it.
class TXisfFailure : public TTaviError {
 public:
  using TTaviError::TTaviError;
};
[[noreturn]] void XisfFail(const std::string& text);

// Bytes without a zero fill: every one is written before it is read.
using TXisfBytes = std::vector<char, TPlaneAllocator<char>>;

struct TXisfBlock {
  TXisfBytes Bytes;
  // > 1: the bytes are still shuffled in items of this size, which is the
  // sample size, and the conversion reads them in place.
  int64_t ShuffledItem = 0;
};

int XisfBytesPerSample(int32_t sampleFormat);

// Replaces the compressed bytes by the decompressed ones.
void DecompressBlock(TXisfBlock& block, const std::string& compression,
                     const std::string& subblocks, int sampleBytes);

// One plane per channel; interleaved ("Normal") or planar storage.
std::vector<TDoubleImage> ConvertSamples(const TXisfBlock& block, const TXisfImage& x,
                                         bool interleaved, bool bigEndian);
