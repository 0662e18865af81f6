// The dither module on its own: the generator, the constant tables, the
// constants dither_init() sets up, and the block entry against the
// sample-by-sample one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <memory>

#include "samples/dither.h"
#include "samples/dither_steps.h"
#include "samples/output_format.h"

namespace {

// A state as at program start. It is large (histories for 255 channels), so
// it lives on the heap.
std::unique_ptr<dither_state> new_state()
{
    return std::unique_ptr<dither_state>(new dither_state);
}

// A state as at program start, set up for a word length and type.
std::unique_ptr<dither_state> start_run(int bits, int type)
{
    std::unique_ptr<dither_state> st = new_state();
    dither_init(st.get(), bits, type);
    return st;
}

TEST(dither_generator, first_values_after_start_are_the_known_patterns)
{
    const auto st = new_state();
    const uint32_t expected[4] = {0x80000002u, 0x40000004u, 0x20000008u, 0x10000010u};
    for (uint32_t e : expected)
        EXPECT_EQ(static_cast<uint32_t>(noise_next(st.get())), e);
}

TEST(dither_generator, parity_table_marks_odd_numbers_of_one_bits)
{
    for (int i = 0; i < 256; ++i) {
        int ones = 0;
        for (int b = 0; b < 8; ++b)
            ones += (i >> b) & 1;
        EXPECT_EQ(parity_table[i], ones % 2) << "entry " << i;
    }
}

TEST(dither_generator, init_leaves_the_generator_running_on)
{
    const auto st = new_state();
    noise_next(st.get());
    noise_next(st.get());
    dither_init(st.get(), 16, 3);
    EXPECT_EQ(static_cast<uint32_t>(noise_next(st.get())), 0x20000008u);
}

TEST(dither_tables, coefficient_sets_are_stored_three_times_over)
{
    for (int n = 0; n < 48; ++n)
        EXPECT_EQ(shaping_sets[0][n], 0.0f);
    // c[0] and c[15] of Light, Medium and Heavy.
    const float first[3] = {0.85018295f, 1.788276f, 2.8907213f};
    const float last[3] = {-0.031097809f, -0.029391984f, 0.01722946f};
    for (int set = 1; set <= 3; ++set) {
        EXPECT_EQ(shaping_sets[set][0], first[set - 1]);
        EXPECT_EQ(shaping_sets[set][15], last[set - 1]);
        for (int n = 16; n < 48; ++n)
            EXPECT_EQ(shaping_sets[set][n], shaping_sets[set][n % 16]) << "set " << set << " entry " << n;
    }
}

// Cancellation shows the order of the sums: 2^60 swallows the small terms
// added to it, and only those that come after the two big terms cancel
// survive. Reversed, paired or strided sums give other results.
TEST(dither_dot16, adds_the_products_in_index_order)
{
    const float big = 1152921504606846976.0f;  // 2^60
    const float ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float small_first[16] = {1, 1, big, -big};
    const float small_last[16] = {big, -big, 1};
    EXPECT_EQ(dot16(small_first, ones), 0.0);
    EXPECT_EQ(dot16(small_last, ones), 1.0);
}

struct init_case {
    int bits;
    int type;
    int amplitude_entry;  // hundredths of a step, from the table of word lengths and types
    int set;              // coefficient set the type selects
};

void PrintTo(const init_case& c, std::ostream* os)
{
    *os << c.bits << " bits, type " << c.type;
}

class dither_init_case : public ::testing::TestWithParam<init_case> {};

TEST_P(dither_init_case, sets_the_constants_of_the_word_length_and_type)
{
    const init_case c = GetParam();
    const auto st = start_run(c.bits, c.type);
    const dither_state& s = *st;

    const int64_t step = int64_t(1) << (32 - c.bits);
    EXPECT_EQ(s.quant_mask, -step);
    EXPECT_EQ(s.round_offset, (static_cast<double>(step) - 1) / 2);
    EXPECT_EQ(s.amplitude, static_cast<float>(c.amplitude_entry * 0.01 /
                                              static_cast<double>(int64_t(1) << c.bits)));
    EXPECT_EQ(s.shaping_set, shaping_sets[c.set]);
    EXPECT_EQ(s.dither_type, c.type);
}

// Types 4 and 100 act as Heavy; -1 takes the amplitude of type 0 and the
// all-zero set (it still takes the shaped path, as dither_type shows).
const init_case init_cases[] = {
    {8, 0, 92, 0},   {8, 1, 92, 1},   {8, 2, 92, 2},   {8, 3, 92, 3},
    {8, 4, 92, 3},   {8, 100, 92, 3}, {8, -1, 92, 0},
    {16, 0, 78, 0},  {16, 1, 81, 1},  {16, 2, 84, 2},  {16, 3, 88, 3},
    {16, 4, 88, 3},  {16, 100, 88, 3}, {16, -1, 78, 0},
    {24, 0, 0, 0},   {24, 1, 0, 1},   {24, 2, 0, 2},   {24, 3, 0, 3},
    {24, 4, 0, 3},   {24, 100, 0, 3}, {24, -1, 0, 0},
    {32, 0, 0, 0},   {32, 1, 0, 1},   {32, 2, 0, 2},   {32, 3, 0, 3},
    {32, 4, 0, 3},   {32, 100, 0, 3}, {32, -1, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(word_lengths_and_types, dither_init_case, ::testing::ValuesIn(init_cases));

TEST(dither_init, clears_the_histories_of_every_channel)
{
    const auto st = start_run(16, 3);
    for (int c = 0; c < dither_max_channels; ++c)
        for (int i = 0; i < 20; ++i)
            dither_apply(st.get(), c, i, 1000000.0 * (i + 1));
    dither_init(st.get(), 16, 3);
    const dither_state& s = *st;
    for (int c = 0; c < dither_max_channels; ++c) {
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(s.error_history[c][j], 0.0f);
            ASSERT_EQ(s.dither_history[c][j], 0.0f);
        }
    }
}

// Decoded values of a run of blocks: noise across the whole range.
std::vector<int32_t> make_samples(size_t n, uint32_t seed)
{
    std::vector<int32_t> s(n);
    for (int32_t& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int32_t>(seed) >> 16;  // -32768..32767
    }
    return s;
}

// A block as the decoder gives it, with the scale it is decoded at: lengths
// that are multiples of 16, multiples of 8 but not of 16 (the vector path
// draws eight samples at a time but pairs channels only on a common 16-slot
// alignment), and others; scales of 1, of ReplayGain, and one far past full
// scale, where the block entry leaves its shortcut for the integer rounding
// and the limits apply.
struct test_block {
    int frames;
    double scale;
};
const test_block test_blocks[] = {{1024, 1.0}, {576, 1.37}, {37, 0.5}, {128, 3.0e5}, {4096, 1.0},
                                  {24, 1.0},   {15, 7.9},   {1, 1.0},  {40, 1.3},    {512, 2.5},
                                  {8, 0.7},    {100, 1.0},  {72, 1.0}, {64, 0.8},    {4088, 0.9}};

struct run_output {
    std::vector<int32_t> values;
    std::vector<float> error_history, dither_history;
    std::vector<int32_t> last_random;
    uint32_t reg_a = 0, reg_b = 0;
};

run_output snapshot(std::vector<int32_t> values, int channels, const dither_state& s)
{
    run_output r;
    r.values = std::move(values);
    for (int c = 0; c < channels; ++c) {
        r.error_history.insert(r.error_history.end(), s.error_history[c], s.error_history[c] + 16);
        r.dither_history.insert(r.dither_history.end(), s.dither_history[c], s.dither_history[c] + 16);
        r.last_random.push_back(s.last_random[c]);
    }
    r.reg_a = s.noise_reg_a;
    r.reg_b = s.noise_reg_b;
    return r;
}

int64_t limit_to(int64_t q, int bits)
{
    const int64_t upper = (int64_t(1) << (bits - 1)) - 1;
    return q > upper ? upper : (q < -upper - 1 ? -upper - 1 : q);
}

// The quantiser's loop over dither_apply(): per block, channel after
// channel, the counter from 0 and running on across channels.
run_output run_by_sample(int bits, int type, int channels, const std::vector<int32_t>& in)
{
    const auto st = start_run(bits, type);
    std::vector<int32_t> out;
    size_t at = 0;
    for (const test_block& b : test_blocks) {
        int position = 0;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < b.frames; ++i) {
                if (position > 31)
                    position = 0;
                const double x = static_cast<double>(in[at++] * 65536) * b.scale;
                out.push_back(
                    static_cast<int32_t>(limit_to(dither_apply(st.get(), c, position, x) >> (32 - bits), bits)));
                ++position;
            }
        }
    }
    return snapshot(std::move(out), channels, *st);
}

// The word length's integer format.
const output_format& format_of(int bits)
{
    return *output_format_lookup(bits == 8 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : 4);
}

// The block entries to compare with the sample-by-sample loop.
enum class block_path { chosen, portable, sse2 };

// The same through a block entry.
run_output run_by_block(int bits, int type, int channels, const std::vector<int32_t>& in, block_path path)
{
    const auto st = start_run(bits, type);
    std::vector<int32_t> out = in;
    size_t at = 0;
    const output_format& f = format_of(bits);
    for (const test_block& b : test_blocks) {
        std::vector<int32_t*> rows;
        for (int c = 0; c < channels; ++c)
            rows.push_back(&out[at + static_cast<size_t>(c) * b.frames]);
        const output_steps o{f.divisor_shift, f.lower_limit, f.upper_limit, b.scale};
        switch (path) {
        case block_path::chosen:
            dither_quantise_block(st.get(), rows.data(), channels, b.frames, b.scale, f);
            break;
        case block_path::portable:
            dither_block_portable(st.get(), rows.data(), channels, b.frames, o);
            break;
        case block_path::sse2:
#if QUILLO_DITHER_SSE2
            dither_block_sse2(st.get(), rows.data(), channels, b.frames, o);
#endif
            break;
        }
        at += static_cast<size_t>(channels) * b.frames;
    }
    return snapshot(std::move(out), channels, *st);
}

struct block_case {
    int bits;
    int type;
    int channels;
};

void PrintTo(const block_case& c, std::ostream* os)
{
    *os << c.bits << " bits, type " << c.type << ", " << c.channels << " channels";
}

class dither_block : public ::testing::TestWithParam<block_case> {};

TEST_P(dither_block, gives_the_values_and_state_of_sample_by_sample)
{
    const block_case c = GetParam();
    size_t total = 0;
    for (const test_block& b : test_blocks)
        total += static_cast<size_t>(b.frames) * c.channels;
    const std::vector<int32_t> in = make_samples(total, 12345u + c.type * 7 + c.bits);

    const run_output expected = run_by_sample(c.bits, c.type, c.channels, in);
    std::vector<std::pair<const char*, block_path>> paths = {{"chosen", block_path::chosen},
                                                             {"portable", block_path::portable}};
#if QUILLO_DITHER_SSE2
    paths.push_back({"sse2", block_path::sse2});
#endif
    for (const auto& [path_name, path] : paths) {
        SCOPED_TRACE(path_name);
        const run_output got = run_by_block(c.bits, c.type, c.channels, in, path);
        ASSERT_EQ(got.values.size(), expected.values.size());
        for (size_t i = 0; i < got.values.size(); ++i)
            ASSERT_EQ(got.values[i], expected.values[i]) << "value " << i;
        EXPECT_EQ(got.error_history, expected.error_history);
        EXPECT_EQ(got.dither_history, expected.dither_history);
        EXPECT_EQ(got.last_random, expected.last_random);
        EXPECT_EQ(got.reg_a, expected.reg_a);
        EXPECT_EQ(got.reg_b, expected.reg_b);
    }
}

const block_case block_cases[] = {
    {16, 0, 2}, {16, 1, 2}, {16, 2, 2}, {16, 3, 2}, {16, -1, 2}, {8, 3, 2},  {8, 0, 1},
    {24, 3, 2}, {32, 3, 2}, {32, 0, 2}, {16, 3, 1}, {16, 3, 3},  {16, 3, 6}, {16, 0, 6},
    {24, 2, 5},
};
INSTANTIATE_TEST_SUITE_P(types_and_channels, dither_block, ::testing::ValuesIn(block_cases));

}  // namespace
