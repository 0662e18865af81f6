// The cost per output sample of the quantiser at 16 bits: plain rounding
// against dither without shaping (-d 1) and with Light, Medium and Heavy
// shaping (-d 2..4), also from blocks of Tremor's own values as the program
// hands them over (bm_*_tremor_values); and every format from either grid
// (bm_grid). A stereo block of 1024 frames, laid out as the block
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

// With narrow the block holds Tremor's own values, as the program's blocks
// do, and the quantiser takes each as its 16-bit value.
void run(benchmark::State& st, bool dither_on, int type, double scale, bool narrow = false)
{
    const output_format& format = *output_format_lookup(2);
    const std::unique_ptr<dither_state> dither(new dither_state);
    dither_init(dither.get(), 16, type);

    std::vector<int32_t> source(static_cast<size_t>(row) * channels);
    uint32_t seed = 1;
    for (int32_t& s : source) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int32_t>(seed) >> (narrow ? 8 : 17);  // half scale noise
    }
    std::vector<int32_t> work(source.size());
    int32_t* block[channels];
    for (int c = 0; c < channels; ++c)
        block[c] = &work[static_cast<size_t>(c) * row];

    for (auto _ : st) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(block[c], &source[static_cast<size_t>(c) * row], frames * sizeof(int32_t));
        quantise_block(block, frames, channels, format, scale, dither_on ? dither.get() : nullptr,
                       sample_grid::decoded16, narrow);
        benchmark::DoNotOptimize(work.data());
    }
    st.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(frames * channels),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_rounding_unit_scale(benchmark::State& st) { run(st, false, 0, 1.0); }
void bm_rounding_scaled(benchmark::State& st) { run(st, false, 0, 0.9); }
void bm_dither(benchmark::State& st) { run(st, true, static_cast<int>(st.range(0)), 1.0); }
void bm_rounding_tremor_values(benchmark::State& st) { run(st, false, 0, 1.0, true); }
void bm_dither_tremor_values(benchmark::State& st) { run(st, true, static_cast<int>(st.range(0)), 1.0, true); }

// Each format from either grid, side by side: ov_read's 16-bit values or
// Tremor's own (the same half-scale noise with its low bits), at unit scale
// and a ReplayGain scale, undithered (-1) or with plain dither (0) or heavy
// shaping (3).
void bm_grid(benchmark::State& st)
{
    const int code = static_cast<int>(st.range(0));
    const sample_grid grid = st.range(1) ? sample_grid::full : sample_grid::decoded16;
    const double scale = st.range(2) ? 0.9 : 1.0;
    const int type = static_cast<int>(st.range(3));
    const output_format& format = *output_format_lookup(code);
    const std::unique_ptr<dither_state> dither(new dither_state);
    dither_init(dither.get(), format.bits_per_sample, type < 0 ? 0 : type);

    std::vector<int32_t> source(static_cast<size_t>(row) * channels);
    uint32_t seed = 1;
    for (int32_t& s : source) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t full = static_cast<int32_t>(seed) >> 8;  // half of 2^24, with low bits
        s = grid == sample_grid::full ? full : full >> (grid_value_bits(sample_grid::full) - 15);
    }
    std::vector<int32_t> work(source.size());
    int32_t* block[channels];
    for (int c = 0; c < channels; ++c)
        block[c] = &work[static_cast<size_t>(c) * row];

    for (auto _ : st) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(block[c], &source[static_cast<size_t>(c) * row], frames * sizeof(int32_t));
        quantise_block(block, frames, channels, format, scale, type < 0 ? nullptr : dither.get(), grid);
        benchmark::DoNotOptimize(work.data());
    }
    st.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(frames * channels),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void grid_cases(benchmark::internal::Benchmark* b)
{
    for (int code = 1; code <= 5; ++code)
        for (int scaled = 0; scaled <= 1; ++scaled)
            for (int type : {-1, 0, 3})
                if (code != 5 || type < 0)
                    for (int full = 0; full <= 1; ++full)
                        b->Args({code, full, scaled, type});
}

}  // namespace

BENCHMARK(bm_rounding_unit_scale);
BENCHMARK(bm_rounding_scaled);
BENCHMARK(bm_dither)->ArgName("type")->DenseRange(0, 3);
BENCHMARK(bm_rounding_tremor_values);
BENCHMARK(bm_dither_tremor_values)->ArgName("type")->DenseRange(0, 3);
BENCHMARK(bm_grid)->ArgNames({"format", "full", "scaled", "dither"})->Apply(grid_cases);
