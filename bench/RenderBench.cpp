#include <benchmark/benchmark.h>

#include <cstdint>

#include "render/Canvas.h"
#include "render/modDropShadow.h"

namespace {

using tolvane::Canvas;
using tolvane::PackColour;
namespace shadow = tolvane::modDropShadow;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::int32_t kShadow = 14;

// Pixels the two strips hold: what PaintShadow has to write at most.
std::int64_t StripPixels() {
    return std::int64_t{kShadow} * (kWidth + kShadow) + std::int64_t{kShadow} * kHeight;
}

// What the batch run pays per picture: the grow (a copy of every row) and the
// shadow. The copy of the source picture for the next round is not timed.
void BM_DrawDropShadow(benchmark::State& state) {
    const Canvas source = Canvas::Filled(kWidth, kHeight, PackColour(30, 120, 200));
    for (auto _ : state) {
        state.PauseTiming();
        Canvas surface = source.Clone();
        state.ResumeTiming();
        std::int32_t width = kShadow;
        shadow::DrawDropShadow(surface, width);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.byteSize()));
}
BENCHMARK(BM_DrawDropShadow)->Unit(benchmark::kMillisecond);

// The shadow alone, on a canvas that already has its margins.
void BM_PaintShadow(benchmark::State& state) {
    Canvas canvas = Canvas::ForImage(kWidth, kHeight, kShadow);
    for (auto _ : state) {
        shadow::PaintShadow(canvas, kShadow);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * StripPixels());
}
BENCHMARK(BM_PaintShadow)->Unit(benchmark::kMicrosecond);

}  // namespace
