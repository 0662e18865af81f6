// The quantiser on Tremor's own values (32-bit fixed point, full scale
// 2^24) against a small model of the conversions written here: every
// integer format rounded to nearest from the full value and held at full
// scale, floats that keep values above full scale, with and without a
// ReplayGain scale and with each dither type.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "samples/dither.h"
#include "samples/output_format.h"
#include "samples/quantiser.h"

namespace {

const int32_t full = 1 << 24;  // Tremor's full scale

// Values a decoder gives: a ramp with an odd step across one and a half
// times full scale, every value around full scale and zero, the 32-bit
// extremes, and values on and beside the half steps of each word length.
std::vector<int32_t> full_values()
{
    std::vector<int32_t> v;
    for (int64_t x = -3 * int64_t(full) / 2; x <= 3 * int64_t(full) / 2; x += 4099)
        v.push_back(static_cast<int32_t>(x));
    for (int32_t base : {0, full, -full, full - 1, -full + 1})
        for (int32_t d = -600; d <= 600; ++d)
            v.push_back(base + d);
    for (int32_t x : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 1 << 30, -(1 << 30)})
        v.push_back(x);
    for (int k : {1, 9, 17})  // half steps of 24-, 16- and 8-bit words on the full grid
        for (int m = -5; m <= 5; ++m)
            for (int d = -1; d <= 1; ++d)
                v.push_back(static_cast<int32_t>((2 * m + 1) * (int64_t(1) << (k - 1)) + d));
    return v;
}

// x on the quantiser's grid: v * 128, times the scale, in double.
double model_x(int32_t v, double scale)
{
    return static_cast<double>(int64_t(v) * 128) * scale;
}

// The nearest integer to y, ties to even, by hand.
int64_t nearest(double y)
{
    const double down = std::floor(y);
    const double rest = y - down;
    int64_t r = static_cast<int64_t>(down);
    if (rest > 0.5 || (rest == 0.5 && (r & 1) != 0))
        r += 1;
    return r;
}

// An integer word of `bits` bits from a grid value y: the step's nearest
// multiple (half a step and up rounds up), held to the word's range.
int32_t model_word(double y, int bits)
{
    const int step_bits = 32 - bits;
    const double big = 9.0e15;
    if (y >= big || y <= -big)
        y = y > 0 ? big : -big;
    int64_t r = nearest(y);
    if (step_bits > 0)
        r += int64_t(1) << (step_bits - 1);
    const int64_t q = r >> step_bits;  // floor division by the step
    const int64_t upper = (int64_t(1) << (bits - 1)) - 1;
    return static_cast<int32_t>(q > upper ? upper : (q < -upper - 1 ? -upper - 1 : q));
}

float as_float(int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One channel of values through the quantiser on the full grid.
std::vector<int32_t> quantise_full(int format_code, double scale, std::vector<int32_t> values,
                                   dither_state* dither = nullptr)
{
    int32_t* block[1] = {values.data()};
    quantise_block(block, static_cast<int>(values.size()), 1, *output_format_lookup(format_code), scale, dither,
                   sample_grid::full);
    return values;
}

struct conversion_case {
    int format_code;
    double scale;
};

void PrintTo(const conversion_case& c, std::ostream* os)
{
    *os << "format " << c.format_code << ", scale " << c.scale;
}

class full_conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(full_conversion, every_value_as_the_model_gives_it)
{
    const conversion_case c = GetParam();
    const output_format& f = *output_format_lookup(c.format_code);
    const std::vector<int32_t> in = full_values();
    const std::vector<int32_t> out = quantise_full(c.format_code, c.scale, in);
    for (size_t i = 0; i < in.size(); ++i) {
        if (f.is_float) {
            const float want = static_cast<float>(static_cast<double>(in[i]) / 16777216.0 * c.scale);
            ASSERT_EQ(as_float(out[i]), want) << "v = " << in[i];
        } else {
            ASSERT_EQ(out[i], model_word(model_x(in[i], c.scale), f.bits_per_sample)) << "v = " << in[i];
        }
    }
}

// Unit scale (where the quantiser takes its integer paths), ReplayGain's
// scales, and a negative one.
const conversion_case conversion_cases[] = {
    {1, 1.0}, {1, 0.5}, {1, 1.7}, {2, 1.0}, {2, 0.5}, {2, 1.7}, {2, -0.3}, {3, 1.0},
    {3, 0.5}, {3, 1.7}, {4, 1.0}, {4, 0.5}, {4, 1.7}, {5, 1.0}, {5, 0.5}, {5, 1.7},
};
INSTANTIATE_TEST_SUITE_P(formats_and_scales, full_conversion, ::testing::ValuesIn(conversion_cases));

// What the default grid can never give.
TEST(full_precision, twenty_four_bit_words_carry_their_low_byte)
{
    const std::vector<int32_t> in = full_values();
    for (double scale : {1.0, 1.7}) {
        const std::vector<int32_t> out = quantise_full(3, scale, in);
        size_t low_bytes = 0;
        for (int32_t q : out)
            low_bytes += (q & 0xFF) != 0;
        EXPECT_GT(low_bytes, in.size() / 2) << "scale " << scale;
    }
    // v / 2 rounded, halves up: (2^24 - 3) / 2 is 8388606.5.
    EXPECT_EQ(quantise_full(3, 1.0, {full - 3, 5, -5, 255}), (std::vector<int32_t>{8388607, 3, -2, 128}));
}

TEST(full_precision, floats_keep_values_above_full_scale)
{
    const std::vector<int32_t> in = {full + full / 2, 2 * full, -3 * full, full, INT32_MAX, INT32_MIN};
    const std::vector<float> want = {1.5f, 2.0f, -3.0f, 1.0f, 128.0f, -128.0f};
    const std::vector<int32_t> out = quantise_full(5, 1.0, in);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(as_float(out[i]), want[i]) << "v = " << in[i];
    // Under a gain too: 1.5 * 1.7.
    EXPECT_EQ(as_float(quantise_full(5, 1.7, {full + full / 2})[0]), static_cast<float>(1.5 * 1.7));
}

TEST(full_precision, floats_stay_defined_for_every_scale)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<int32_t> in = {-5, 0, 5};
    for (int32_t q : quantise_full(5, nan, in))
        EXPECT_EQ(as_float(q), 0.0f);
    const std::vector<int32_t> out = quantise_full(5, inf, in);
    EXPECT_EQ(as_float(out[0]), -FLT_MAX);
    EXPECT_EQ(as_float(out[1]), 0.0f);  // 0 * inf is not a number: silence
    EXPECT_EQ(as_float(out[2]), FLT_MAX);
    EXPECT_EQ(as_float(quantise_full(5, 1e39, {full})[0]), FLT_MAX);
    EXPECT_EQ(as_float(quantise_full(5, 1e35, {full})[0]), 1e35f);
}

// Rounded to nearest: over a ramp of full values the error averages out,
// where taking the 16 or 8 top bits would leave half a step low.
TEST(full_precision, sixteen_and_eight_bit_words_round_to_nearest)
{
    std::vector<int32_t> ramp;
    for (int32_t v = -full / 2; v < full / 2; v += 37)
        ramp.push_back(v);
    for (const auto& [code, k] : {std::pair<int, int>{2, 9}, {1, 17}}) {
        const std::vector<int32_t> out = quantise_full(code, 1.0, ramp);
        double sum = 0, worst = 0;
        for (size_t i = 0; i < ramp.size(); ++i) {
            const double error = (static_cast<double>(out[i]) * (int64_t(1) << k) - ramp[i]) / (int64_t(1) << k);
            sum += error;
            worst = std::max(worst, std::fabs(error));
        }
        EXPECT_LT(std::fabs(sum / static_cast<double>(ramp.size())), 0.01) << "format " << code;
        EXPECT_LE(worst, 0.5) << "format " << code;
    }
    // Half a 16-bit step and up goes up; just below goes down.
    EXPECT_EQ(quantise_full(2, 1.0, {256, 255, -256, -257, 511, 767}),
              (std::vector<int32_t>{1, 0, 0, -1, 1, 1}));
}

TEST(full_precision, words_are_held_at_full_scale)
{
    const std::vector<int32_t> loud = {full, 2 * full, INT32_MAX, -full, -full - 1, INT32_MIN};
    EXPECT_EQ(quantise_full(1, 1.0, loud), (std::vector<int32_t>{127, 127, 127, -128, -128, -128}));
    EXPECT_EQ(quantise_full(2, 1.0, loud), (std::vector<int32_t>{32767, 32767, 32767, -32768, -32768, -32768}));
    EXPECT_EQ(quantise_full(3, 1.0, loud),
              (std::vector<int32_t>{8388607, 8388607, 8388607, -8388608, -8388608, -8388608}));
    EXPECT_EQ(quantise_full(4, 1.0, loud),
              (std::vector<int32_t>{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN}));
    // Just below full scale, 32-bit words hold v * 128 exactly.
    EXPECT_EQ(quantise_full(4, 1.0, {full - 1, -full + 1, 3}),
              (std::vector<int32_t>{2147483520, -2147483520, 384}));
}

// With dither: the dither's input is x on the same grid, and its state runs
// on as it does; the model calls dither_apply() sample by sample on the
// model's x, channel after channel with the counter running on.
struct dither_case {
    int format_code;
    int type;
    double scale;
};

void PrintTo(const dither_case& c, std::ostream* os)
{
    *os << "format " << c.format_code << ", type " << c.type << ", scale " << c.scale;
}

class full_dither : public ::testing::TestWithParam<dither_case> {};

TEST_P(full_dither, blocks_give_the_models_values_and_state)
{
    const dither_case c = GetParam();
    const output_format& f = *output_format_lookup(c.format_code);
    std::unique_ptr<dither_state> got(new dither_state), want(new dither_state);
    dither_init(got.get(), f.bits_per_sample, c.type);
    dither_init(want.get(), f.bits_per_sample, c.type);
    const std::vector<int32_t> values = full_values();
    const int channels = 2;
    size_t at = 0;
    for (int frames : {1024, 37, 576, 16, 4096, 1}) {
        std::vector<std::vector<int32_t>> in(channels), out(channels);
        std::vector<int32_t*> rows;
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < frames; ++i)
                in[ch].push_back(values[(at++ * 7919) % values.size()]);
            out[ch] = in[ch];
            rows.push_back(out[ch].data());
        }
        quantise_block(rows.data(), frames, channels, f, c.scale, got.get(), sample_grid::full);
        int position = 0;
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < frames; ++i) {
                if (position > 31)
                    position = 0;
                const int64_t q = dither_apply(want.get(), ch, position, model_x(in[ch][i], c.scale));
                const int64_t word = q >> f.divisor_shift;
                const int32_t held = static_cast<int32_t>(
                    word > f.upper_limit ? f.upper_limit : (word < f.lower_limit ? f.lower_limit : word));
                ASSERT_EQ(out[ch][i], held) << "channel " << ch << ", value " << i << " of " << frames;
                ++position;
            }
        }
        ASSERT_EQ(got->noise_reg_a, want->noise_reg_a);
        ASSERT_EQ(got->noise_reg_b, want->noise_reg_b);
        for (int ch = 0; ch < channels; ++ch) {
            ASSERT_EQ(got->last_random[ch], want->last_random[ch]);
            for (int j = 0; j < 16; ++j) {
                ASSERT_EQ(got->error_history[ch][j], want->error_history[ch][j]);
                ASSERT_EQ(got->dither_history[ch][j], want->dither_history[ch][j]);
            }
        }
    }
}

const dither_case dither_cases[] = {
    {2, 0, 1.0}, {2, 0, 0.5}, {2, 0, 1.7}, {2, 1, 1.0}, {2, 2, 1.7}, {2, 3, 1.0}, {2, 3, 0.5},
    {1, 0, 1.0}, {1, 3, 1.7}, {3, 0, 1.0}, {3, 3, 1.7}, {4, 0, 1.7}, {4, 3, 1.0},
};
INSTANTIATE_TEST_SUITE_P(formats_types_and_scales, full_dither, ::testing::ValuesIn(dither_cases));

// Dither works on the detail below the last bit: silence one 16-bit step
// above zero, and a value a third of a step above it, dither apart.
TEST(full_precision, plain_dither_sees_the_bits_below_the_word)
{
    std::unique_ptr<dither_state> st(new dither_state);
    dither_init(st.get(), 16, 0);
    const std::vector<int32_t> third(20000, 512 / 3);  // a third of a 16-bit step
    const std::vector<int32_t> out = quantise_full(2, 1.0, third, st.get());
    double mean = 0;
    for (int32_t q : out)
        mean += q;
    mean /= static_cast<double>(out.size());
    EXPECT_GT(mean, 0.2);
    EXPECT_LT(mean, 0.45);
}

}  // namespace
