// The fixture maker that the other tests build their input files with: what
// it makes must decode to exactly what was asked for, the same way every time.

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <tremor/ivorbisfile.h>

namespace {

using test_support::decode_with_tremor;
using test_support::make_fixture;
using test_support::temp_dir;

// An empty option list leaves the settings to the fixture maker, so the expected values then pin
// its defaults.
struct shape_case {
    const char* name;                  // names the case in the test list
    std::vector<std::string> options;  // given to the fixture maker
    int channels;                      // expected decoded channel count
    long rate;                         // expected sample rate
    size_t frames;                     // expected decoded frame count
};

// Keeps the test list readable: a case shows as its name.
void PrintTo(const shape_case& c, std::ostream* os) { *os << c.name; }

// Holds no state; the suite exists so that one test body can run over the whole table of cases.
class fixture_shape : public ::testing::TestWithParam<shape_case> {};

// Samples are interleaved, so the length check multiplies frames by channels: 4097 frames of 6
// channels must give 24582 values. One frame lost or added at the end of the stream fails it.
TEST_P(fixture_shape, decodes_to_the_requested_channels_rate_and_length)
{
    const shape_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("f.ogg");
    ASSERT_TRUE(make_fixture(path, c.options));
    test_support::decoded_audio d = decode_with_tremor(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.samples.size(), c.frames * static_cast<size_t>(c.channels));
}

// The lambda turns each name into part of a test name, so names must be unique and hold only
// letters, digits and underscores. For the length given in seconds, 0.5 at 48000 Hz gives the
// expected 24000 frames.
INSTANTIATE_TEST_SUITE_P(
    cases, fixture_shape,
    ::testing::Values(
        shape_case{"defaults", {}, 2, 44100, 44100},
        shape_case{"one_frame_mono_8k",
                   {"--rate", "8000", "--channels", "1", "--frames", "1"}, 1, 8000, 1},
        shape_case{"six_channels_past_one_block",
                   {"--rate", "11025", "--channels", "6", "--frames", "4097", "--signal", "noise"},
                   6, 11025, 4097},
        shape_case{"seconds_at_48k",
                   {"--rate", "48000", "--seconds", "0.5", "--signal", "sweep"}, 2, 48000, 24000},
        shape_case{"lowest_quality",
                   {"--rate", "22050", "--frames", "10000", "--quality", "-0.1"}, 2, 22050, 10000},
        shape_case{"255_channels",
                   {"--channels", "255", "--frames", "2000", "--signal", "silence"}, 255, 44100,
                   2000}),
    [](const ::testing::TestParamInfo<shape_case>& info) { return std::string(info.param.name); });

// The option list includes a second link, so repeatability is checked for chained output too,
// serial numbers and comments included.
TEST(fixture_maker, same_arguments_give_the_same_bytes)
{
    temp_dir dir;
    const std::vector<std::string> options{"--signal", "noise", "--frames", "30000",
                                           "--comment", "TITLE=x", "--link", "--signal",
                                           "sweep", "--rate", "16000", "--channels", "1"};
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), options));
    ASSERT_TRUE(make_fixture(dir.file("b.ogg"), options));
    const std::string a = test_support::read_file(dir.file("a.ogg"));
    // Two empty strings would compare equal, so the comparison below proves something only if this
    // holds.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == test_support::read_file(dir.file("b.ogg")));
}

// Vorbis is lossy, so the decoded peaks land exactly on -32768 and 32767 only if the signal
// reaches the limits and is clipped there.
TEST(fixture_maker, fullscale_reaches_both_ends_of_the_16_bit_range)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("f.ogg"), {"--signal", "fullscale", "--frames", "8000"}));
    test_support::decoded_audio d = decode_with_tremor(dir.file("f.ogg"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(*std::min_element(d.samples.begin(), d.samples.end()), -32768);
    EXPECT_EQ(*std::max_element(d.samples.begin(), d.samples.end()), 32767);
}

// The links of a chained file as Tremor sees them.
struct link_view {
    int channels;
    long rate;
    // Samples per channel in this link alone, not in the whole chain.
    long long frames;
    long serial;
    // Whole NAME=value entries in stream order, without the vendor string.
    std::vector<std::string> comments;
};

// Returns an empty list when the file can't be opened or isn't Vorbis, so callers must assert the
// size before they index the result.
std::vector<link_view> read_links(const std::string& path)
{
    std::vector<link_view> links;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return links;
    OggVorbis_File vf;
    if (ov_open(f, &vf, nullptr, 0) < 0) {
        // A failed ov_open leaves the file with the caller, so it has to be closed here.
        std::fclose(f);
        return links;
    }
    for (int i = 0; i < ov_streams(&vf); ++i) {
        vorbis_info* vi = ov_info(&vf, i);
        vorbis_comment* vc = ov_comment(&vf, i);
        link_view v{vi->channels, vi->rate, ov_pcm_total(&vf, i), ov_serialnumber(&vf, i), {}};
        // Built from the stored length, so a zero byte inside a comment would not cut it short.
        // The text is copied because ov_clear frees the original.
        for (int k = 0; k < vc->comments; ++k)
            v.comments.emplace_back(vc->user_comments[k], static_cast<size_t>(vc->comment_lengths[k]));
        links.push_back(v);
    }
    // Closes f as well, since a successful ov_open took it over; a further fclose would close it
    // twice.
    ov_clear(&vf);
    return links;
}

// Options before --link shape the first stream and those after it the second. The first gives no
// rate, channels or serial, so 44100, 2 and 1000 are defaults.
TEST(fixture_maker, link_starts_a_chained_stream_with_its_own_settings_and_comments)
{
    temp_dir dir;
    const std::string path = dir.file("chain.ogg");
    ASSERT_TRUE(make_fixture(path, {"--frames", "5000", "--comment", "REPLAYGAIN_TRACK_GAIN=-6.5 dB",
                                    "--comment", "RG_PEAK=1e400", "--link", "--rate", "8000",
                                    "--channels", "1", "--frames", "3000", "--serial", "77"}));
    std::vector<link_view> links = read_links(path);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].channels, 2);
    EXPECT_EQ(links[0].rate, 44100);
    EXPECT_EQ(links[0].frames, 5000);
    EXPECT_EQ(links[0].serial, 1000);
    // 1e400 is too large for a double, so this also shows that comment text passes through without
    // being read as a number.
    EXPECT_EQ(links[0].comments,
              (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-6.5 dB", "RG_PEAK=1e400"}));
    EXPECT_EQ(links[1].channels, 1);
    EXPECT_EQ(links[1].rate, 8000);
    EXPECT_EQ(links[1].frames, 3000);
    EXPECT_EQ(links[1].serial, 77);
    EXPECT_TRUE(links[1].comments.empty());

    // Both links are decoded, the short first one included.
    test_support::decoded_audio d = decode_with_tremor(path);
    ASSERT_TRUE(d.ok);
    // The channel count changes between links, so each contributes its own product: 10000 + 3000 =
    // 13000 values.
    EXPECT_EQ(d.samples.size(), 5000u * 2 + 3000u);
}

// The comment is 23 + 3145728 bytes, far more than the roughly 64 KB an Ogg page can hold, so the
// comment header must continue over many pages.
TEST(fixture_maker, comment_file_becomes_one_comment_however_large)
{
    temp_dir dir;
    const std::string text = "METADATA_BLOCK_PICTURE=" + std::string(3 << 20, 'A');
    test_support::write_file(dir.file("comment.txt"), text);
    ASSERT_TRUE(make_fixture(dir.file("f.ogg"),
                             {"--frames", "1000", "--comment-file", dir.file("comment.txt"),
                              "--comment", "TITLE=after"}));
    std::vector<link_view> links = read_links(dir.file("f.ogg"));
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links[0].comments.size(), 2u);
    // A plain truth check keeps a failure from printing megabytes of text.
    EXPECT_TRUE(links[0].comments[0] == text);
    EXPECT_EQ(links[0].comments[1], "TITLE=after");
}

// Channel counts 0 and 256 sit just outside the range, as 255 is accepted above. The maker is run
// directly because the exit status and error text are needed.
TEST(fixture_maker, bad_arguments_fail_with_a_message_and_leave_no_file)
{
    const std::vector<std::vector<std::string>> bad{
        {"--channels", "0"}, {"--channels", "256"}, {"--signal", "pink"}, {"--quality", "2"},
        {"--amplitude", "-0.1"}, {"--frames", "ten"}, {"--rate"}, {"--no-such-option", "1"},
        {"--comment-file", "/no/such/file"}};
    temp_dir dir;
    for (const auto& options : bad) {
        // The output path goes before the options, so a bare --rate ends the command line with its
        // value missing.
        std::vector<std::string> argv{test_support::fixture_maker_path(), dir.file("f.ogg")};
        argv.insert(argv.end(), options.begin(), options.end());
        test_support::run_result r = test_support::run_program(argv);
        EXPECT_EQ(r.status, 1) << options[0];
        EXPECT_NE(r.err.find("make_fixture: "), std::string::npos) << options[0];
        EXPECT_FALSE(test_support::file_exists(dir.file("f.ogg"))) << options[0];
    }
}

}  // namespace
