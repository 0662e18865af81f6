// Surround files as a listener meets them: every channel of a 3-, 5-, 6-, 7-
// or 8-channel file carries a tone of its own, and each tone must come out at
// its speaker's place in the WAVE order, in every format, with and without
// dither, in a file and on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "speakers.h"
#include "test_support.h"

namespace {

using namespace test_support;

constexpr size_t fixture_frames = 22050;

using order_case = std::tuple<int, int>;  // channels, format code

class wave_order : public testing::TestWithParam<order_case> {};

TEST_P(wave_order, every_tone_at_its_speaker_in_files_and_on_standard_output)
{
    const int channels = std::get<0>(GetParam());
    const int code = std::get<1>(GetParam());
    temp_dir dir;
    const std::string ogg = dir.file("surround.ogg");
    ASSERT_TRUE(make_fixture(ogg, tone_fixture_options(channels, fixture_frames)));
    for (const char* dither : {"0", "1", "2", "3", "4"}) {
        for (const bool to_stdout : {false, true}) {
            const std::string what = std::string(to_stdout ? "standard output" : "file") + ", -b " +
                                     std::to_string(code) + " -d " + dither;
            std::vector<std::string> args = {"-b", std::to_string(code), "-d", dither};
            if (to_stdout)
                args.push_back("-o");
            args.push_back(ogg);
            std::remove(dir.file("surround.wav").c_str());
            const run_result r = run_quillo(args);
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            const wav_file w = parse_wav(to_stdout ? r.out : read_file(dir.file("surround.wav")));
            ASSERT_TRUE(w.valid) << what;
            ASSERT_EQ(w.channels, channels) << what;
            ASSERT_EQ(w.data.size(), fixture_frames * w.block_align) << what;
            EXPECT_TRUE(tones_in_order(wav_samples(w.data, code), channels, speaker_order::wave)) << what;
        }
    }
}

std::string order_case_name(const testing::TestParamInfo<order_case>& i)
{
    static const char* const formats[] = {"", "u8", "s16", "s24", "s32", "float"};
    return std::to_string(std::get<0>(i.param)) + "_channels_" + formats[std::get<1>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(surround, wave_order,
                         testing::Combine(testing::Values(3, 5, 6, 7, 8), testing::Values(1, 2, 3, 4, 5)),
                         order_case_name);

}  // namespace
