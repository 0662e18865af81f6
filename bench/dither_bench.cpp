// The cost of dither per output sample, against plain rounding, on a block
// of two channels of 4096 frames at 16 bits, walked the way the decode
// loop's quantiser walks it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frontend/quantiser.h"
#include "shaping/dither.h"

namespace {

constexpr int frames = 4096;
constexpr int channels = 2;

std::vector<int32_t> make_block()
{
    std::vector<int32_t> v(frames * channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            v[c * frames + i] = static_cast<int32_t>(20000.0 * std::sin(0.031 * i * (c + 1)));
    return v;
}

// 16-bit quantiser: x = s * 65536 * scale, round or dither, flooring
// division by 65536, limits.
template <bool dither>
void quantise(const std::vector<int32_t>& in, std::vector<int32_t>& out)
{
    int position = 0;
    for (int c = 0; c < channels; ++c) {
        const int32_t* s = &in[c * frames];
        int32_t* o = &out[c * frames];
        for (int i = 0; i < frames; ++i) {
            const double x = static_cast<double>(s[i] * 65536) * 1.0;
            if (position > 31)
                position = 0;
            const int64_t v = dither ? dither_apply(c, position, x) : round_to_int64(x, 32767.5);
            int64_t q = v >> 16;
            if (q > 32767)
                q = 32767;
            else if (q < -32768)
                q = -32768;
            o[i] = static_cast<int32_t>(q);
            ++position;
        }
    }
}

void bm_rounding(benchmark::State& st)
{
    const auto in = make_block();
    std::vector<int32_t> out(in.size());
    for (auto _ : st) {
        quantise<false>(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["ns/sample"] = benchmark::Counter(
        double(in.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_dither(benchmark::State& st)
{
    dither_init(16, static_cast<int>(st.range(0)));
    const auto in = make_block();
    std::vector<int32_t> out(in.size());
    for (auto _ : st) {
        quantise<true>(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["ns/sample"] = benchmark::Counter(
        double(in.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same through the block entry: x for a pair of channels, dither, then
// division and limits.
void quantise_by_block(const std::vector<int32_t>& in, std::vector<int32_t>& out)
{
    static double x[2][frames];
    static int64_t v[2][frames];
    const double* xs[2] = {x[0], x[1]};
    int64_t* vs[2] = {v[0], v[1]};
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            x[c][i] = static_cast<double>(in[c * frames + i] * 65536) * 1.0;
    dither_apply_block(0, channels, 0, frames, xs, vs);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            int64_t q = v[c][i] >> 16;
            if (q > 32767)
                q = 32767;
            else if (q < -32768)
                q = -32768;
            out[c * frames + i] = static_cast<int32_t>(q);
        }
    }
}

void bm_dither_block(benchmark::State& st)
{
    dither_init(16, static_cast<int>(st.range(0)));
    const auto in = make_block();
    std::vector<int32_t> out(in.size());
    for (auto _ : st) {
        quantise_by_block(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["ns/sample"] = benchmark::Counter(
        double(in.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(bm_rounding);
BENCHMARK(bm_dither)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(bm_dither_block)->Arg(0)->Arg(1)->Arg(3);
