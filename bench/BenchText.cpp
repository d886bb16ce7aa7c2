// Number texts are written for every key of every job and set file.

#include <benchmark/benchmark.h>

#include "common/TaviIni.h"
#include "common/TaviText.h"

static void BM_FloatTextRoundTrip(benchmark::State& state) {
  double v = 1234.5678;
  for (auto _ : state) {
    double back = ParseFloatText(FloatText(v), 0);
    benchmark::DoNotOptimize(back);
    // The changing value keeps the loop from timing one number's text over and over.
    v += 0.001;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatTextRoundTrip);

static void BM_IniParseJobSized(benchmark::State& state) {
  // Built before the timed loop, so its cost is not measured: 1000 sections of 12 keys, 13000
  // lines in all.
  std::string text;
  for (int i = 1; i <= 1000; ++i) {
    text += "[Image" + std::to_string(i) + "]\n";
    for (int k = 0; k < 12; ++k)
      text += "Key" + std::to_string(k) + "=value " + std::to_string(i) + "\n";
  }
  for (auto _ : state) {
    // A fresh object each pass, so its construction and destruction are timed too.
    TTaviIniFile ini;
    ini.SetText(text);
    benchmark::DoNotOptimize(ini.ReadString("Image500", "Key5"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IniParseJobSized);
