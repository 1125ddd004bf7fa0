// The empty-page test of the hybrid module's download: how long it takes to
// find that a 2048-byte page holds only 0xFF, against the 32 exchanges of at
// least 69.8 ms each that leaving the page out saves.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "download/firmware/hybrid_update.h"
#include "filled_image.h"

namespace {

void BM_HybridEmptyPageTest(benchmark::State& state) {
  QTemporaryDir dir;
  download::ImageFile image;
  openFilledImage(image, dir, "kopf.pic", 0x80000, char(0xFF), download::hybridHeadTarget());
  constexpr int kPages = 7872 / download::kHybridPageBlocks;
  int empty = 0;
  for (auto _ : state)
    for (int p = 0; p < kPages; ++p) empty += download::hybridPageEmpty(image, p) ? 1 : 0;
  benchmark::DoNotOptimize(empty);
  state.counters["pages"] = benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_HybridEmptyPageTest)->Unit(benchmark::kMillisecond);
