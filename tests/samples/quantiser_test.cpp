// Rounding and the per-sample conversion of decoded 16-bit values into each
// output format, without dither: exact values, range limits for loud scales,
// and defined results for values no conversion could hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "samples/output_format.h"
#include "samples/quantiser.h"
#include "samples/rounding.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct rounding_case {
    double x;
    double offset;
    int64_t want;
};

// divisor/2 + x rounded to nearest, ties to even; the 32-bit offset 0 gives
// x rounded alone.
const rounding_case rounding_cases[] = {
    {0.0, 0.0, 0},
    {0.5, 0.0, 0},
    {1.5, 0.0, 2},
    {2.5, 0.0, 2},
    {-0.5, 0.0, 0},
    {-1.5, 0.0, -2},
    {-2.5, 0.0, -2},
    {1.25, 0.0, 1},
    {-1.75, 0.0, -2},
    {-2147483648.0, 0.0, -2147483648LL},
    {2147483647.0, 0.0, 2147483647LL},
    {0.0, 32767.5, 32768},
    {0.5, 32767.5, 32768},
    {1.5, 32767.5, 32770},
    {-65536.0, 32767.5, -32768},
    {0.0, 127.5, 128},
    {0.0, 8388607.5, 8388608},
    {-2147483648.0, 8388607.5, -2147483648LL + 8388608},
    // Several times full scale, as a scale above 1 gives for loud samples.
    {3.0 * 2147483648.0 + 0.5, 0.0, 3LL * 2147483648LL},
    {3.0 * 2147483648.0 + 1.5, 32767.5, 3LL * 2147483648LL + 2 + 32768},
    {-3.5 * 2147483648.0 - 0.5, 32767.5, -7LL * 1073741824LL + 32768},
    {-7.0 * 2147483648.0, 0.0, -7LL * 2147483648LL},
};

TEST(round_to_int64, closed_form)
{
    for (const rounding_case& c : rounding_cases)
        EXPECT_EQ(round_to_int64(c.x, c.offset), c.want) << "x=" << c.x << " offset=" << c.offset;
}

TEST(round_to_int64, values_no_integer_holds_are_defined)
{
    EXPECT_EQ(round_to_int64(nan, 32767.5), 0);
    EXPECT_EQ(round_to_int64(nan, 0.0), 0);
    EXPECT_EQ(round_to_int64(inf, 0.0), INT64_MAX);
    EXPECT_EQ(round_to_int64(-inf, 127.5), INT64_MIN);
    EXPECT_EQ(round_to_int64(1e30, 0.0), INT64_MAX);
    EXPECT_EQ(round_to_int64(-1e30, 8388607.5), INT64_MIN);
    // Far beyond the range limits, yet below the 64-bit edge: still far
    // beyond the limits after rounding.
    EXPECT_GT(round_to_int64(1e15, 32767.5), int64_t(1e15) - 4);
    EXPECT_LT(round_to_int64(-1e15, 32767.5), -int64_t(1e15) + 40000);
}

// One channel of values through quantise_block.
std::vector<int32_t> quantise(int format_code, double scale, std::vector<int32_t> values)
{
    int32_t* block[1] = {values.data()};
    quantise_block(block, static_cast<int>(values.size()), 1, *output_format_lookup(format_code), scale,
                   nullptr);
    return values;
}

struct quantise_case {
    const char* name;
    int format_code;
    double scale;
    std::vector<int32_t> in;
    std::vector<int32_t> want;
};

// Shows a case by its name in test listings.
void PrintTo(const quantise_case& c, std::ostream* os) { *os << c.name; }

const int32_t i32_max = 2147483647;
const int32_t i32_min = -2147483647 - 1;

const quantise_case quantise_cases[] = {
    // (value + 128) / 256 rounded down, limited to 127.
    {"u8_mapping", 1, 1.0, {-32768, -129, -128, 0, 127, 128, 383, 384, 32767},
     {-128, -1, 0, 0, 0, 1, 1, 2, 127}},
    {"s16_identity", 2, 1.0, {-32768, -1, 0, 1, 32767}, {-32768, -1, 0, 1, 32767}},
    {"s24_times_256", 3, 1.0, {-32768, -1, 0, 1, 32767}, {-8388608, -256, 0, 256, 8388352}},
    {"s32_times_65536", 4, 1.0, {-32768, -1, 0, 1, 32767}, {i32_min, -65536, 0, 65536, 2147418112}},
    // Half a step rounds up, on both sides of zero.
    {"s16_half_steps", 2, 0.5, {-3, -1, 1, 3}, {-1, 0, 1, 2}},
    {"s16_scale_3", 2, 3.0, {-10923, -10922, 10922, 10923}, {-32768, -32766, 32766, 32767}},
    // Scales above 1 stop at the limits and never wrap.
    {"u8_scale_1000", 1, 1000.0, {-32768, -1, 1, 32767}, {-128, -4, 4, 127}},
    {"s16_scale_1000", 2, 1000.0, {-32768, -33, 33, 32767}, {-32768, -32768, 32767, 32767}},
    {"s24_scale_1000", 3, 1000.0, {-32768, 32767}, {-8388608, 8388607}},
    {"s32_scale_1000", 4, 1000.0, {-32768, -1, 32767}, {i32_min, -65536000, i32_max}},
    {"s16_scale_1e30", 2, 1e30, {-32768, -1, 0, 1, 32767}, {-32768, -32768, 0, 32767, 32767}},
    {"s32_scale_1e30", 4, 1e30, {-1, 0, 1}, {i32_min, 0, i32_max}},
    {"s24_negative_scale", 3, -1000.0, {-32768, 32767}, {8388607, -8388608}},
    {"s16_scale_inf", 2, inf, {-5, 0, 5}, {-32768, 0, 32767}},
    {"s16_scale_nan", 2, nan, {-5, 0, 5}, {0, 0, 0}},
    // The float path: s * scale * 65536 truncated toward zero.
    {"float_scale_1", 5, 1.0, {-32768, -1, 0, 1, 32767}, {i32_min, -65536, 0, 65536, 2147418112}},
    {"float_truncates", 5, 1.0 / 3.0, {-1, 1, -2, 2}, {-21845, 21845, -43690, 43690}},
    {"float_saturates", 5, 2.0, {-32768, -16385, 16383, 32767}, {i32_min, i32_min, 2147352576, i32_max}},
    {"float_scale_1e30", 5, 1e30, {-1, 0, 1}, {i32_min, 0, i32_max}},
    {"float_negative_scale", 5, -1000.0, {-32768, 32767}, {i32_max, i32_min}},
    {"float_scale_inf", 5, inf, {-1, 0, 1}, {i32_min, 0, i32_max}},
    {"float_scale_nan", 5, nan, {-1, 0, 1}, {0, 0, 0}},
};

class quantise_table : public testing::TestWithParam<quantise_case> {};

TEST_P(quantise_table, converts_in_place)
{
    const quantise_case& c = GetParam();
    EXPECT_EQ(quantise(c.format_code, c.scale, c.in), c.want);
}

INSTANTIATE_TEST_SUITE_P(formats, quantise_table, testing::ValuesIn(quantise_cases),
                         [](const testing::TestParamInfo<quantise_case>& i) { return i.param.name; });

// Every 16-bit value lands where the closed form says, in each integer format.
TEST(quantise_block, every_decoded_value_at_unit_scale)
{
    std::vector<int32_t> all;
    for (int32_t v = -32768; v <= 32767; ++v)
        all.push_back(v);
    const std::vector<int32_t> s8 = quantise(1, 1.0, all);
    const std::vector<int32_t> s16 = quantise(2, 1.0, all);
    const std::vector<int32_t> s24 = quantise(3, 1.0, all);
    const std::vector<int32_t> s32 = quantise(4, 1.0, all);
    const std::vector<int32_t> f = quantise(5, 1.0, all);
    for (size_t i = 0; i < all.size(); ++i) {
        const int32_t v = all[i];
        const int32_t u8 = static_cast<int32_t>(std::floor((v + 128) / 256.0));
        ASSERT_EQ(s8[i], u8 > 127 ? 127 : u8) << v;
        ASSERT_EQ(s16[i], v) << v;
        ASSERT_EQ(s24[i], v * 256) << v;
        ASSERT_EQ(s32[i], v * 65536) << v;
        ASSERT_EQ(f[i], v * 65536) << v;
    }
}

// Channels are converted independently and every frame of each is reached.
TEST(quantise_block, all_channels_all_frames)
{
    std::vector<int32_t> a(4096), b(4096), c(4096);
    for (int i = 0; i < 4096; ++i) {
        a[i] = i - 2048;
        b[i] = -(i - 2048);
        c[i] = 32767 - i;
    }
    int32_t* block[3] = {a.data(), b.data(), c.data()};
    quantise_block(block, 4096, 3, *output_format_lookup(3), 1.0, nullptr);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(a[i], (i - 2048) * 256);
        ASSERT_EQ(b[i], -(i - 2048) * 256);
        ASSERT_EQ(c[i], (32767 - i) * 256);
    }
}

}  // namespace
