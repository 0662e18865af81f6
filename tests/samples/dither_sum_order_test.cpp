// The order in which the shaped path adds its sixteen products, on the
// vector block paths (SSE2, and the AVX ones, which take SSE2's shaped
// path) against the portable one: histories whose products
// cancel exactly, so that any order but the index order changes the sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "samples/dither.h"
#include "samples/dither_steps.h"
#include "samples/output_format.h"

namespace {

// 2^64: a product this large swallows the small ones added before it, and
// after the two large ones cancel only the small ones added after them
// remain (as in the scalar dot16 test).
const float big = 18446744073709551616.0f;

enum class history_row { dither, error };

struct order_case {
    history_row row;    // which history holds the products that cancel
    bool small_first;   // the small products in slots 0 and 1 (else 14 and 15)
    int format_code;    // an error row's sum shows in 32-bit values; a dither row's in the state too
    int type;           // shaping set: Light, Medium or Heavy
    int frames;         // 16: the two channels side by side in the lanes; 1: one at a time
};

void PrintTo(const order_case& c, std::ostream* os)
{
    *os << (c.row == history_row::dither ? "dither" : "error") << " row, small products "
        << (c.small_first ? "first" : "last") << ", format " << c.format_code << ", type " << c.type << ", "
        << c.frames << " frames";
}

// A run of one stereo block. Before it, each channel's row gets, in slots j
// and j + 1, big * w[j + 1] and -big * w[j], where w[k] is the coefficient
// that weighs slot k at the channel's first sample: products that cancel
// exactly. The small ones are about 0.75 and 0.75 (channel 0) or -0.75 and
// -0.5 (channel 1), so that the two orders' sums differ by more than a unit. With 16 frames both channels start at a counter of 0 modulo
// 16 and the vector path takes them side by side; with 1 frame, one at a
// time.
struct run_result {
    std::vector<int32_t> values;
    std::vector<uint32_t> histories;  // bit patterns: a run that overflows compares too
    uint32_t reg_a = 0, reg_b = 0;
};

enum class block_path { portable, sse2, avx2, avx512 };

run_result run(const order_case& c, block_path path)
{
    const output_format& f = *output_format_lookup(c.format_code);
    std::unique_ptr<dither_state> st(new dither_state);
    dither_init(st.get(), f.bits_per_sample, c.type);
    const int large_at = c.small_first ? 2 : 0;
    const int small_at = c.small_first ? 0 : 14;
    for (int ch = 0; ch < 2; ++ch) {
        const float* w = st->shaping_set + (ch * c.frames) % 32;
        float* row = c.row == history_row::dither ? st->dither_history[ch] : st->error_history[ch];
        row[large_at] = big * w[large_at + 1];
        row[large_at + 1] = -big * w[large_at];
        row[small_at] = (ch == 0 ? 0.75f : -0.75f) / w[small_at];
        row[small_at + 1] = (ch == 0 ? 0.75f : -0.5f) / w[small_at + 1];
    }
    const int frames = c.frames;
    std::vector<int32_t> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        left[static_cast<size_t>(i)] = 1000 * i - 7000;
        right[static_cast<size_t>(i)] = 5 - 300 * i;
    }
    int32_t* rows[2] = {left.data(), right.data()};
    const output_steps o{f.divisor_shift, f.lower_limit, f.upper_limit, 1.0};
    switch (path) {
    case block_path::portable:
        dither_block_portable(st.get(), rows, 2, frames, o);
        break;
    case block_path::sse2:
#if QUILLO_DITHER_SSE2
        dither_block_sse2(st.get(), rows, 2, frames, o);
#endif
        break;
    case block_path::avx2:
#if QUILLO_DITHER_AVX2
        dither_block_avx2(st.get(), rows, 2, frames, o);
#endif
        break;
    case block_path::avx512:
#if QUILLO_DITHER_AVX512
        dither_block_avx512(st.get(), rows, 2, frames, o);
#endif
        break;
    }
    run_result r;
    r.values = left;
    r.values.insert(r.values.end(), right.begin(), right.end());
    for (int ch = 0; ch < 2; ++ch) {
        for (const float* row : {st->error_history[ch], st->dither_history[ch]}) {
            for (int j = 0; j < 16; ++j) {
                uint32_t bits;
                std::memcpy(&bits, &row[j], sizeof bits);
                r.histories.push_back(bits);
            }
        }
    }
    r.reg_a = st->noise_reg_a;
    r.reg_b = st->noise_reg_b;
    return r;
}

class shaped_sum_order : public ::testing::TestWithParam<order_case> {};

TEST_P(shaped_sum_order, vector_paths_add_in_index_order)
{
    const order_case c = GetParam();
    const run_result want = run(c, block_path::portable);
    std::vector<std::pair<const char*, block_path>> paths;
#if QUILLO_DITHER_SSE2
    paths.push_back({"sse2", block_path::sse2});
#endif
#if QUILLO_DITHER_AVX2
    if (cpu_level_of_processor() >= cpu_level_avx2)
        paths.push_back({"avx2", block_path::avx2});
#endif
#if QUILLO_DITHER_AVX512
    if (cpu_level_of_processor() >= cpu_level_avx512)
        paths.push_back({"avx512", block_path::avx512});
#endif
    if (paths.empty())
        GTEST_SKIP() << "this build has the portable block path only";
    for (const auto& [name, path] : paths) {
        SCOPED_TRACE(name);
        const run_result got = run(c, path);
        EXPECT_EQ(got.values, want.values);
        EXPECT_EQ(got.histories, want.histories);
        EXPECT_EQ(got.reg_a, want.reg_a);
        EXPECT_EQ(got.reg_b, want.reg_b);
    }
}

const order_case order_cases[] = {
    {history_row::dither, true, 4, 1, 16}, {history_row::dither, false, 4, 1, 16},
    {history_row::error, true, 4, 1, 16},  {history_row::error, false, 4, 1, 16},
    {history_row::dither, true, 4, 3, 1},  {history_row::error, false, 4, 3, 1},
    {history_row::dither, true, 2, 3, 16}, {history_row::error, false, 4, 3, 16},
    {history_row::error, true, 4, 2, 1},   {history_row::dither, false, 3, 2, 16},
};
INSTANTIATE_TEST_SUITE_P(rows_and_orders, shaped_sum_order, ::testing::ValuesIn(order_cases));

}  // namespace
