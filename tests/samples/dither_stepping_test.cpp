// The generator taken many steps at once, and the plain dither's block paths
// built on it, against a model that steps one bit per value: every value,
// and the registers and the rest of the state after every block, over long
// runs cut into blocks of odd lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "samples/dither.h"
#include "samples/dither_steps.h"
#include "samples/output_format.h"

namespace {

// The generator as it is defined, one bit per step; the parity counted
// bit by bit rather than read from the module's table.
struct bit_model {
    uint32_t a = 1;
    uint32_t b = 1;

    static uint32_t parity(uint32_t v)
    {
        uint32_t p = 0;
        for (; v; v >>= 1)
            p ^= v & 1;
        return p;
    }

    int32_t next()
    {
        b = (b >> 1) | (parity(b & 0xF5) << 31);  // taps 0, 2, 4, 5, 6, 7
        a = (a << 1) | parity((a >> 25) & 0x63);  // taps 25, 26, 30, 31
        return static_cast<int32_t>(a ^ b);
    }
};

// Block lengths: each from 1 to 40 (across the sixteen-step boundaries),
// the decoder's largest block and one short of it, and odd ones.
std::vector<int> odd_lengths()
{
    std::vector<int> n;
    for (int i = 1; i <= 40; ++i)
        n.push_back(i);
    for (int i : {4096, 4095, 4097, 17, 33, 1023, 1, 15, 16, 31, 65, 999, 2047, 3, 511})
        n.push_back(i);
    return n;
}

TEST(dither_noise, filled_values_and_registers_match_one_bit_steps)
{
    bit_model model;
    uint32_t a = 1, b = 1;
    std::vector<int32_t> got(5000);
    long total = 0;
    // About two million values, the lengths over and over.
    for (int round = 0; total < 2000000; ++round) {
        for (int n : odd_lengths()) {
            noise_fill(a, b, got.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[static_cast<size_t>(i)], model.next()) << "value " << total + i;
            ASSERT_EQ(a, model.a) << "after value " << total + n;
            ASSERT_EQ(b, model.b) << "after value " << total + n;
            total += n;
        }
    }
}

TEST(dither_noise, skipping_leaves_the_registers_of_one_bit_steps)
{
    bit_model model;
    uint32_t a = 1, b = 1;
    long total = 0;
    for (int round = 0; round < 40; ++round) {
        for (int n : odd_lengths()) {
            const int64_t steps = static_cast<int64_t>(n) * (round % 3 + 1);
            noise_skip(a, b, steps);
            for (int64_t i = 0; i < steps; ++i)
                model.next();
            total += steps;
            ASSERT_EQ(a, model.a) << "after " << total << " steps";
            ASSERT_EQ(b, model.b) << "after " << total << " steps";
        }
    }
}

// A state as at program start (it is large, so on the heap).
std::unique_ptr<dither_state> start_run(int bits, int type)
{
    std::unique_ptr<dither_state> st(new dither_state);
    dither_init(st.get(), bits, type);
    return st;
}

// Plain dither as the quantiser defines it, from the one-bit model:
// x = (s * 65536) * scale, r the random value times the amplitude, r less
// the truncated previous r of the channel added, rounded, the bits below the
// word cleared, divided by the step and held to the word's range.
struct plain_model {
    bit_model generator;
    int bits;
    double amplitude;
    std::vector<int32_t> last;

    plain_model(int word_bits, const dither_state& s, int channels)
        : bits(word_bits), amplitude(s.amplitude), last(static_cast<size_t>(channels))
    {
    }

    int32_t value(int channel, int32_t s, double scale)
    {
        const double r = static_cast<double>(generator.next()) * amplitude;
        const double d = r - static_cast<double>(last[static_cast<size_t>(channel)]);
        last[static_cast<size_t>(channel)] = static_cast<int32_t>(r);
        const double x = static_cast<double>(static_cast<int64_t>(s) * 65536) * scale;
        const int step_bits = 32 - bits;
        // y rounded to the nearest integer, ties to even, by hand; then half
        // a step, so that the shift below rounds to the nearest step.
        const double y = d + x;
        int64_t rounded = static_cast<int64_t>(y);
        const double rest = y - static_cast<double>(rounded);
        if (rest > 0.5 || (rest == 0.5 && rounded % 2 != 0))
            rounded += 1;
        else if (rest < -0.5 || (rest == -0.5 && rounded % 2 != 0))
            rounded -= 1;
        if (step_bits > 0)
            rounded += int64_t(1) << (step_bits - 1);
        const int64_t q = rounded >> step_bits;
        const int64_t upper = (int64_t(1) << (bits - 1)) - 1;
        return static_cast<int32_t>(q > upper ? upper : (q < -upper - 1 ? -upper - 1 : q));
    }
};

// The plain block paths of this build.
enum class plain_path { chosen, portable, sse2, avx2, avx512 };

struct named_path {
    const char* name;
    plain_path path;
};

std::vector<named_path> plain_paths()
{
    std::vector<named_path> p = {{"chosen", plain_path::chosen}, {"portable", plain_path::portable}};
#if QUILLO_DITHER_SSE2
    p.push_back({"sse2", plain_path::sse2});
#endif
#if QUILLO_DITHER_AVX2
    if (cpu_level_of_processor() >= cpu_level_avx2)
        p.push_back({"avx2", plain_path::avx2});
#endif
#if QUILLO_DITHER_AVX512
    if (cpu_level_of_processor() >= cpu_level_avx512)
        p.push_back({"avx512", plain_path::avx512});
#endif
    return p;
}

void run_block(plain_path path, dither_state* st, std::vector<int32_t*>& rows, int frames, double scale,
               const output_format& f, bool narrow)
{
    const int channels = static_cast<int>(rows.size());
    const output_steps o{f.divisor_shift, f.lower_limit, f.upper_limit, scale,
                         grid_factor(sample_grid::decoded16), narrow};
    switch (path) {
    case plain_path::chosen:
        dither_quantise_block(st, rows.data(), channels, frames, scale, f, sample_grid::decoded16, narrow);
        break;
    case plain_path::portable:
        dither_block_portable(st, rows.data(), channels, frames, o);
        break;
    case plain_path::sse2:
#if QUILLO_DITHER_SSE2
        dither_block_sse2(st, rows.data(), channels, frames, o);
#endif
        break;
    case plain_path::avx2:
#if QUILLO_DITHER_AVX2
        dither_block_avx2(st, rows.data(), channels, frames, o);
#endif
        break;
    case plain_path::avx512:
#if QUILLO_DITHER_AVX512
        dither_block_avx512(st, rows.data(), channels, frames, o);
#endif
        break;
    }
}

struct plain_case {
    int format_code;
    int channels;
    double scale;
    bool tremor_values = false;  // the block holds Tremor's values, narrowed as they are read
};

void PrintTo(const plain_case& c, std::ostream* os)
{
    *os << "format " << c.format_code << ", " << c.channels << " channels, scale " << c.scale
        << (c.tremor_values ? ", Tremor's values" : "");
}

class plain_stepping : public ::testing::TestWithParam<plain_case> {};

TEST_P(plain_stepping, every_block_gives_the_values_and_state_of_one_bit_steps)
{
    const plain_case c = GetParam();
    const output_format& f = *output_format_lookup(c.format_code);
    const std::vector<int> lengths = odd_lengths();
    for (const named_path& p : plain_paths()) {
        SCOPED_TRACE(p.name);
        const auto st = start_run(f.bits_per_sample, 0);
        plain_model model(f.bits_per_sample, *st, c.channels);
        uint32_t seed = 777u + static_cast<uint32_t>(c.format_code * 31 + c.channels);
        long total = 0;
        std::vector<std::vector<int32_t>> rows_data(static_cast<size_t>(c.channels));
        std::vector<int32_t*> rows(static_cast<size_t>(c.channels));
        // Half a million values or more per path, block after block.
        for (int round = 0; total < 500000; ++round) {
            for (int frames : lengths) {
                std::vector<std::vector<int32_t>> in(static_cast<size_t>(c.channels));
                for (int ch = 0; ch < c.channels; ++ch) {
                    auto& row = rows_data[static_cast<size_t>(ch)];
                    row.resize(static_cast<size_t>(frames));
                    for (int32_t& v : row) {
                        seed = seed * 1664525u + 1013904223u;
                        if (c.tremor_values) {
                            // Beyond full scale now and then (held to 16 bits
                            // by the narrowing), and the 32-bit extremes.
                            const int32_t extremes[4] = {INT32_MAX, INT32_MIN, 32768 * 512, -32769 * 512};
                            v = (seed >> 28) == 0 ? extremes[seed & 3] : static_cast<int32_t>(seed) >> 6;
                            continue;
                        }
                        // Full range, with the extremes now and then.
                        v = (seed >> 28) == 0 ? ((seed & 1) ? 32767 : -32768) : static_cast<int32_t>(seed) >> 16;
                    }
                    in[static_cast<size_t>(ch)] = row;
                    rows[static_cast<size_t>(ch)] = row.data();
                }
                run_block(p.path, st.get(), rows, frames, c.scale, f, c.tremor_values);
                for (int ch = 0; ch < c.channels; ++ch) {
                    for (int i = 0; i < frames; ++i) {
                        int32_t s_in = in[static_cast<size_t>(ch)][static_cast<size_t>(i)];
                        if (c.tremor_values)
                            s_in = decoded16_of(s_in);
                        const int32_t want = model.value(ch, s_in, c.scale);
                        ASSERT_EQ(rows_data[static_cast<size_t>(ch)][static_cast<size_t>(i)], want)
                            << "channel " << ch << ", value " << i << " of a block of " << frames << ", after "
                            << total << " frames";
                    }
                }
                ASSERT_EQ(st->noise_reg_a, model.generator.a) << "after a block of " << frames;
                ASSERT_EQ(st->noise_reg_b, model.generator.b) << "after a block of " << frames;
                for (int ch = 0; ch < c.channels; ++ch)
                    ASSERT_EQ(st->last_random[ch], model.last[static_cast<size_t>(ch)]) << "channel " << ch;
                total += frames;
            }
        }
    }
}

// Unit scale and ReplayGain's, one that takes loud samples far past the
// limits, a negative one and silence; 1, 2 and 6 channels. Then blocks of
// Tremor's own values as the program hands them over, at scales where the
// vector paths hold the quotient to the range (up to about 2.9) and beyond.
const plain_case plain_cases[] = {
    {2, 2, 1.0},        {2, 1, 0.5},        {2, 6, 1.7},        {2, 2, 3.0e5},      {2, 2, -0.8},
    {2, 2, 0.0},        {1, 2, 1.0},        {1, 1, 1.7},        {3, 2, 1.0},        {3, 2, 1.7},
    {4, 2, 1.0},        {4, 1, 0.5},        {4, 2, 3.0e5},      {2, 2, 1.0, true},  {2, 1, 2.5, true},
    {2, 6, -1.7, true}, {2, 2, 3.5, true},  {2, 2, 0.0, true},  {1, 2, 1.0, true},  {3, 2, 1.0, true},
    {3, 1, 2.8, true},  {4, 2, 1.0, true},  {4, 2, 3.0e5, true},
};
INSTANTIATE_TEST_SUITE_P(formats_and_scales, plain_stepping, ::testing::ValuesIn(plain_cases));

}  // namespace
