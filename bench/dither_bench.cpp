// The cost per output sample of the quantiser at 16 bits: plain rounding
// against dither without shaping (-d 1) and with Light, Medium and Heavy
// shaping (-d 2..4). A stereo block of 1024 frames, laid out as the block
// reader lays it out, is copied in and converted on each iteration; the copy
// is part of every figure alike.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "samples/dither.h"
#include "samples/output_format.h"
#include "samples/quantiser.h"

namespace {

constexpr int frames = 1024;
constexpr int channels = 2;
constexpr int row = 4096;  // the reader's per-channel stride

void run(benchmark::State& st, bool dither_on, int type, double scale)
{
    const output_format& format = *output_format_lookup(2);
    const std::unique_ptr<dither_state> dither(new dither_state);
    dither_init(dither.get(), 16, type);

    std::vector<int32_t> source(static_cast<size_t>(row) * channels);
    uint32_t seed = 1;
    for (int32_t& s : source) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int32_t>(seed) >> 17;  // half scale noise
    }
    std::vector<int32_t> work(source.size());
    int32_t* block[channels];
    for (int c = 0; c < channels; ++c)
        block[c] = &work[static_cast<size_t>(c) * row];

    for (auto _ : st) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(block[c], &source[static_cast<size_t>(c) * row], frames * sizeof(int32_t));
        quantise_block(block, frames, channels, format, scale, dither_on ? dither.get() : nullptr);
        benchmark::DoNotOptimize(work.data());
    }
    st.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(frames * channels),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_rounding_unit_scale(benchmark::State& st) { run(st, false, 0, 1.0); }
void bm_rounding_scaled(benchmark::State& st) { run(st, false, 0, 0.9); }
void bm_dither(benchmark::State& st) { run(st, true, static_cast<int>(st.range(0)), 1.0); }

}  // namespace

BENCHMARK(bm_rounding_unit_scale);
BENCHMARK(bm_rounding_scaled);
BENCHMARK(bm_dither)->ArgName("type")->DenseRange(0, 3);
