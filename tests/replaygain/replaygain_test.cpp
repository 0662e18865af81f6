// The ReplayGain factor of a file, from the tags a user's tagger wrote: which
// tag counts in which mode, how the peak limits the gain, and what happens
// with files and tags that cannot give a factor.

#include "replaygain/replaygain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "vorbis_streams.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::temp_dir;

// The factor at which a peak of the given height just reaches 32767 steps.
double peak_limit(double peak) { return 32767.0 / (peak * 32767.0 + 1.0); }

double db(double gain) { return std::pow(10.0, gain * 0.05); }

// Options for a short fixture carrying these comments.
std::vector<std::string> with_comments(const std::vector<std::string>& comments)
{
    std::vector<std::string> options{"--frames", "2048"};
    for (const std::string& c : comments) {
        options.push_back("--comment");
        options.push_back(c);
    }
    return options;
}

struct scale_case {
    const char* name;                   // names the case in the test list
    std::vector<std::string> comments;  // the file's comments
    int album, radio;                   // the modes asked for
    double factor;                      // expected result
    // Set by the peak: 32767 / (P + 1), which the computation carries through
    // a division by G and a product by G again, so it may lie an ulp or two
    // off. Every other factor is pow(10, gain x 0.05) to the last bit.
    bool peak_limited = false;
};


void PrintTo(const scale_case& c, std::ostream* os) { *os << c.name; }

class replaygain_tags : public ::testing::TestWithParam<scale_case> {};

TEST_P(replaygain_tags, give_the_factor_quietly)
{
    const scale_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(path, with_comments(c.comments)));
    ::testing::internal::CaptureStderr();
    const double factor = replaygain_scale(path.c_str(), c.album, c.radio);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.peak_limited)
        EXPECT_DOUBLE_EQ(factor, c.factor);
    else
        EXPECT_EQ(factor, c.factor);
    EXPECT_EQ(err, "");
}

const std::vector<std::string> track_tags{"REPLAYGAIN_TRACK_GAIN=-6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.5"};
const std::vector<std::string> all_tags{"REPLAYGAIN_TRACK_GAIN=-6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.5",
                                        "REPLAYGAIN_ALBUM_GAIN=-9.00 dB", "REPLAYGAIN_ALBUM_PEAK=0.7"};

INSTANTIATE_TEST_SUITE_P(
    cases, replaygain_tags,
    ::testing::Values(
        scale_case{"no_tags_no_mode", {"TITLE=x"}, 0, 0, 1.0},
        scale_case{"no_tags_album", {"TITLE=x"}, 1, 0, 1.0},
        scale_case{"no_tags_radio", {"TITLE=x"}, 0, 1, 1.0},
        scale_case{"no_tags_both", {"TITLE=x"}, 1, 1, 1.0},
        scale_case{"album_mode_with_only_track_tags", track_tags, 1, 0, 1.0},
        scale_case{"album_gain_limited_by_track_peak",
                   {"REPLAYGAIN_ALBUM_GAIN=+6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.9"}, 1, 0, peak_limit(0.9),
                   true},
        scale_case{"name_in_lower_case", {"replaygain_track_gain=-3.5 dB"}, 0, 1, db(-3.5)},
        // Neither is a peak tag, so +12 dB goes through unlimited.
        scale_case{"rg_peak_without_equals_and_rg_peaks",
                   {"RG_PEAK", "RG_PEAKS=0.5", "REPLAYGAIN_TRACK_GAIN=+12.00 dB"}, 0, 1, db(12.0)},
        scale_case{"rg_radio_then_track_gain",
                   {"RG_RADIO=-6.00 dB", "REPLAYGAIN_TRACK_GAIN=-3.00 dB"}, 0, 1, db(-3.0)},
        scale_case{"track_gain_then_rg_radio",
                   {"REPLAYGAIN_TRACK_GAIN=-3.00 dB", "RG_RADIO=-6.00 dB"}, 0, 1, db(-6.0)},
        // The short RG_ names of older taggers count like the long ones.
        scale_case{"rg_peak_limits_rg_radio", {"RG_RADIO=+6.00 dB", "RG_PEAK=0.9"}, 0, 1, peak_limit(0.9),
                   true},
        scale_case{"rg_audiophile_in_album_mode", {"RG_AUDIOPHILE=-4.00 dB"}, 1, 0, db(-4.0)},
        scale_case{"rg_audiophile_limited_by_rg_peak", {"RG_AUDIOPHILE=+6.00 dB", "RG_PEAK=0.9"}, 1, 0,
                   peak_limit(0.9), true},
        scale_case{"zero_gain_full_peak",
                   {"REPLAYGAIN_TRACK_GAIN=+0.00 dB", "REPLAYGAIN_TRACK_PEAK=1.0"}, 0, 1, 32767.0 / 32768.0},
        scale_case{"plus_6_db_low_peak",
                   {"REPLAYGAIN_TRACK_GAIN=+6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.25"}, 0, 1, db(6.0)},
        scale_case{"plus_6_db_high_peak",
                   {"REPLAYGAIN_TRACK_GAIN=+6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.9"}, 0, 1, peak_limit(0.9),
                   true},
        scale_case{"minus_10_db_no_peak", {"REPLAYGAIN_TRACK_GAIN=-10.00 dB"}, 0, 1, db(-10.0)},
        scale_case{"album_mode", all_tags, 1, 0, db(-9.0)},
        scale_case{"radio_mode", all_tags, 0, 1, db(-6.0)},
        scale_case{"both_modes_take_the_track_result", all_tags, 1, 1, db(-6.0)},
        // A finite factor, however large, is the quantiser's to limit.
        scale_case{"large_but_finite", {"REPLAYGAIN_TRACK_GAIN=+100 dB"}, 0, 1, 100000.0}),
    [](const ::testing::TestParamInfo<scale_case>& info) { return std::string(info.param.name); });

TEST(replaygain_scale, chained_file_counts_only_the_first_streams_comments)
{
    temp_dir dir;
    const std::string path = dir.file("chained.ogg");
    ASSERT_TRUE(make_fixture(path, {"--frames", "2048", "--comment", "REPLAYGAIN_TRACK_GAIN=-6.00 dB", "--link",
                                    "--frames", "2048", "--comment", "REPLAYGAIN_TRACK_GAIN=+3.00 dB",
                                    "--comment", "REPLAYGAIN_TRACK_PEAK=0.1"}));
    EXPECT_EQ(replaygain_scale(path.c_str(), 0, 1), db(-6.0));
}

TEST(replaygain_scale, cover_art_of_several_megabytes_does_not_hide_the_tags)
{
    temp_dir dir;
    const std::string path = dir.file("art.ogg");
    ASSERT_TRUE(make_fixture(path, {"--frames", "2048"}));
    std::vector<vorbis_streams::stream_packet> packets = vorbis_streams::split_packets(test_support::read_file(path));
    ASSERT_GE(packets.size(), 3u);
    packets[1].bytes = vorbis_streams::comment_packet(
        {"METADATA_BLOCK_PICTURE=" + std::string(5 * 1024 * 1024, 'B'), "REPLAYGAIN_TRACK_GAIN=-6.00 dB"});
    test_support::write_file(path, vorbis_streams::page_packets(packets, 1000, 3));
    EXPECT_EQ(replaygain_scale(path.c_str(), 0, 1), db(-6.0));
}

// Files and tags that give no factor: 1.0 and a line saying why.
struct refusal_case {
    const char* name;                   // names the case in the test list
    const char* contents;               // the file's bytes; null: a fixture with the comments below
    std::vector<std::string> comments;  // the fixture's comments
    const char* message;                // expected on standard error, %s standing for the path
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class replaygain_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(replaygain_refusal, gives_1_and_says_why)
{
    const refusal_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("in.ogg");
    if (c.contents)
        test_support::write_file(path, c.contents);
    else
        ASSERT_TRUE(make_fixture(path, with_comments(c.comments)));
    ::testing::internal::CaptureStderr();
    const double factor = replaygain_scale(path.c_str(), 1, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(factor, 1.0);
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, path);
    EXPECT_EQ(err, expected);
}

const char not_finite[] = " ReplayGain factor of '%s' is not a finite number, using 1.0\n";

INSTANTIATE_TEST_SUITE_P(
    cases, replaygain_refusal,
    ::testing::Values(
        refusal_case{"not_vorbis", "This is plain text.\n", {},
                     "Couldn't open file '%s' as vorbis: Input truncated or empty.\n"},
        refusal_case{"gain_overflows", nullptr, {"REPLAYGAIN_TRACK_GAIN=1e400"}, not_finite},
        refusal_case{"gain_overflows_with_a_peak", nullptr,
                     {"REPLAYGAIN_TRACK_GAIN=1e400", "REPLAYGAIN_TRACK_PEAK=0.5"}, not_finite},
        refusal_case{"gain_inf", nullptr, {"REPLAYGAIN_TRACK_GAIN=inf"}, not_finite},
        refusal_case{"gain_nan", nullptr, {"REPLAYGAIN_TRACK_GAIN=nan"}, not_finite},
        refusal_case{"factor_beyond_double", nullptr, {"REPLAYGAIN_TRACK_GAIN=1e10 dB"}, not_finite}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

TEST(replaygain_scale, missing_file_gives_1_and_says_so)
{
    temp_dir dir;
    const std::string path = dir.file("missing.ogg");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(replaygain_scale(path.c_str(), 0, 1), 1.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Couldn't open file '" + path + "'\n");
}

}  // namespace
