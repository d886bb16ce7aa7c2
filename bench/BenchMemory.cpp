// What the machine's memory moves, in GB/s (counter "GB/s": bytes read plus
// bytes written), through the program's own parallel loop: the yardstick of
// the image benchmarks, whose bytes over these rates bound their times from
// below. Run them beside the others, as the machine's load changes them.

#include <benchmark/benchmark.h>

#include <cstring>

#include "common/TaviParallel.h"
#include "common/TaviTypes.h"

namespace {

// Far beyond every cache; the blocks are touched once before the runs.
constexpr size_t kBytes = size_t(512) << 20;
constexpr int kChunks = 512;

TPlane<uint8_t> Block(uint8_t fill) { return TPlane<uint8_t>(1 << 20, kBytes >> 20, fill); }

void SetBandwidth(benchmark::State& state, double bytesPerIteration) {
  state.counters["GB/s"] =
      benchmark::Counter(bytesPerIteration * 1e-9 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

template <typename TBody>
void Chunks(TBody&& body) {
  ParallelFor(0, kChunks - 1, [&](int from, int to) {
    const size_t chunk = kBytes / kChunks;
    body(static_cast<size_t>(from) * chunk, static_cast<size_t>(to - from + 1) * chunk);
  });
}

void BM_MemoryCopy(benchmark::State& state) {
  const TPlane<uint8_t> from = Block(1);
  TPlane<uint8_t> to = Block(0);
  for (auto _ : state) {
    Chunks([&](size_t at, size_t n) { std::memcpy(to.Data() + at, from.Data() + at, n); });
    benchmark::DoNotOptimize(to.Data());
  }
  SetBandwidth(state, 2.0 * kBytes);
}
BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoryRead(benchmark::State& state) {
  const TPlane<uint8_t> from = Block(1);
  for (auto _ : state) {
    Chunks([&](size_t at, size_t n) {
      const uint64_t* p = reinterpret_cast<const uint64_t*>(from.Data() + at);
      uint64_t sum = 0;
      for (size_t i = 0; i < n / 8; ++i) sum += p[i];
      benchmark::DoNotOptimize(sum);
    });
  }
  SetBandwidth(state, 1.0 * kBytes);
}
BENCHMARK(BM_MemoryRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoryWrite(benchmark::State& state) {
  TPlane<uint8_t> to = Block(0);
  for (auto _ : state) {
    Chunks([&](size_t at, size_t n) { std::memset(to.Data() + at, 7, n); });
    benchmark::DoNotOptimize(to.Data());
  }
  SetBandwidth(state, 1.0 * kBytes);
}
BENCHMARK(BM_MemoryWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
