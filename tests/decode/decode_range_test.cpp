// --start and --end values: what is read and what is refused, and the one
// conversion of a time to frames, exact on the decimal digits as written.
#include <gtest/gtest.h>

#include <ostream>

#include "decode/decode_range.h"

namespace {

struct frames_case {
    const char* text;
    long rate;
    int64_t frames;
};

void PrintTo(const frames_case& c, std::ostream* os) { *os << c.text << " at " << c.rate; }

const frames_case frames_cases[] = {
    {"1.5", 44100, 66150},
    {"90", 44100, 3969000},
    {"0", 48000, 0},
    {"1:00", 48000, 2880000},
    {"19:00", 44100, 50274000},
    {"1:02:03.5", 8000, 29788000},           // 3723.5 s
    {"0.1", 44100, 4410},                    // 0.1 has no exact binary form
    {"0.00001134", 44100, 1},                // 0.500094 frames
    {"0.0000113378", 44100, 0},              // 0.49999... frames
    {"0.25", 2, 1},                          // exactly half a frame: up
    {"0.749999999999999999", 2, 1},          // 1.499999999999999998 frames
    {"0.000000000000000001", 2147483647, 0}, // the smallest step, at the largest rate
    {"3.999999999999999999", 44100, 176400},
    {"66150f", 44100, 66150},
    {"66150f", 8000, 66150},
    {"0f", 44100, 0},
    {"999999999999:00:00", 44100, range_frames_limit},  // beyond any file: held
    {"999999999999999999f", 44100, 999999999999999999},
};

class range_frames_table : public testing::TestWithParam<frames_case> {};

TEST_P(range_frames_table, converts_exactly)
{
    const frames_case& c = GetParam();
    range_point point;
    ASSERT_TRUE(range_point_parse(c.text, &point));
    EXPECT_EQ(range_point_frames(point, c.rate), c.frames);
}

INSTANTIATE_TEST_SUITE_P(values, range_frames_table, testing::ValuesIn(frames_cases));

const char* const refused_values[] = {
    "",      "abc",   "-1",      "+1",        " 1",     "1 ",     "1.",       ".5",    "1:75",   "1:60",
    "1:2:60", "1:60:00", "1:2:3:4", "1::2",   ":30",    "1:",     "1.5f",     "f",     "1f2",    "1e3",
    "0x10",  "1,5",   "1:123",   "1.0000000000000000001",  // 19 decimals
    "1234567890123",  // seconds beyond 12 digits
    "1234567890123456789f",  // frames beyond 18 digits
};

class range_refused_table : public testing::TestWithParam<const char*> {};

TEST_P(range_refused_table, is_refused)
{
    range_point point;
    EXPECT_FALSE(range_point_parse(GetParam(), &point)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(values, range_refused_table, testing::ValuesIn(refused_values));

TEST(range_points, compare_only_within_one_kind)
{
    range_point a, b, f;
    ASSERT_TRUE(range_point_parse("1:00", &a));
    ASSERT_TRUE(range_point_parse("60.5", &b));
    ASSERT_TRUE(range_point_parse("100f", &f));
    EXPECT_TRUE(range_points_comparable(a, b));
    EXPECT_TRUE(range_point_before(a, b));
    EXPECT_FALSE(range_point_before(b, a));
    EXPECT_FALSE(range_point_before(a, a));
    EXPECT_FALSE(range_points_comparable(a, f));
}

TEST(range_points, a_range_at_a_rate)
{
    decode_range range;
    ASSERT_TRUE(range_point_parse("0.5", &range.start));
    frame_range frames = range_frames(range, 48000);
    EXPECT_EQ(frames.start, 24000);
    EXPECT_EQ(frames.end, -1);
    ASSERT_TRUE(range_point_parse("1000f", &range.end));
    frames = range_frames(range, 48000);
    EXPECT_EQ(frames.end, 1000);
}

}  // namespace
