// Floor 0, the floor of the earliest encoders, which our Tremor computes as
// the reference decoder does (src/tremor/floor0_fast.c) where Debian's
// approximates it by 11-24 dB: floor-0 streams of the fixture maker (even
// and odd orders, one and two channels, short and long blocks, rates 8-48
// kHz) and the real files of the shared fixtures, where they are there, must
// decode to the reference decoder's samples within what the rest of Tremor's
// fixed point costs; and damaged floor-0 streams must decode to an end.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "float_reference.h"
#include "ogg_pages.h"
#include "test_support.h"

using namespace test_support;

namespace {

struct floor0_case {
    const char* name;
    std::vector<std::string> options;
};

const std::vector<floor0_case> floor0_table = {
    {"order16_stereo_44k", {"--floor0", "16", "--channels", "2", "--seconds", "1.5"}},
    {"order15_mono_44k", {"--floor0", "15", "--channels", "1", "--seconds", "1"}},
    {"order32_stereo_22k", {"--floor0", "32", "--channels", "2", "--rate", "22050", "--seconds", "1"}},
    {"order1_mono_8k", {"--floor0", "1", "--channels", "1", "--rate", "8000", "--seconds", "1"}},
    {"order255_mono_48k", {"--floor0", "255", "--channels", "1", "--rate", "48000", "--seconds", "0.5"}},
};

// gtest names the case by its name, not its bytes.
void PrintTo(const floor0_case& c, std::ostream* out)
{
    *out << c.name;
}

bool own_tremor()
{
    return std::string(QUILLO_TREMOR_KIND) == "own";
}

class floor0_fixture : public ::testing::TestWithParam<floor0_case> {};

TEST_P(floor0_fixture, decodes_to_the_reference_decoders_samples)
{
    if (!own_tremor())
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    temp_dir dir;
    const std::string path = dir.file(std::string(GetParam().name) + ".ogg");
    ASSERT_TRUE(make_fixture(path, GetParam().options));
    float_reference::expect_close(path, "");
}

INSTANTIATE_TEST_SUITE_P(floor0, floor0_fixture, ::testing::ValuesIn(floor0_table),
                         [](const ::testing::TestParamInfo<floor0_case>& info) { return info.param.name; });

// Game sounds of an encoder of 2000, read in place, with the digest of our
// 32-bit values of each (tremor_dump.c's --fixed), which every build, SIMD
// path and system must give: the curve's arithmetic is our own, so nothing
// of the platform's mathematics may reach it.
const std::string real_folder = QUILLO_SOURCE_DIR "/../shared/fixtures/floor0/";
const struct {
    const char* name;
    const char* summary;
} real_files[] = {
    {"snd_ball.ogg", "frames 16193 holes 0 digest 6089e2ca8fd7f734"},
    {"snd_go.ogg", "frames 22465 holes 0 digest 95fd050382dafbff"},
    {"snd_one.ogg", "frames 33409 holes 0 digest c93e2f095aa90382"},
};

TEST(floor0_real, the_shared_files_decode_to_the_reference_decoders_samples)
{
    if (!own_tremor())
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    int found = 0;
    for (const auto& f : real_files) {
        if (!file_exists(real_folder + f.name))
            continue;
        ++found;
        float_reference::expect_close(real_folder + f.name, "");
    }
    if (found == 0)
        GTEST_SKIP() << "no floor-0 files in " << real_folder;
}

TEST(floor0_real, the_shared_files_give_the_recorded_values_on_every_simd_path)
{
    if (!own_tremor())
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    std::vector<std::string> argv = {QUILLO_DUMP_OURS, "--fixed"};
    for (const auto& f : real_files) {
        if (file_exists(real_folder + f.name))
            argv.push_back(real_folder + f.name);
    }
    if (argv.size() == 2)
        GTEST_SKIP() << "no floor-0 files in " << real_folder;
    for (const char* simd : {"", "sse2", "portable"}) {
        run_settings settings;
        if (*simd)
            settings.env = {std::string("QUILLO_TREMOR_SIMD=") + simd};
        else
            settings.unset_env = {"QUILLO_TREMOR_SIMD"};
        const run_result r = run_program(argv, settings);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& f : real_files) {
            if (file_exists(real_folder + f.name)) {
                EXPECT_NE(r.out.find(real_folder + f.name + ": " + f.summary + "\n"), std::string::npos)
                    << simd << ": " << r.out;
            }
        }
    }
}

// Damaged floor-0 streams (cut, bits flipped in the comment and setup
// headers, where the floor's order, rate, Bark map size and amplitude bits
// are, and in the audio) reach their end without a crash, under the
// sanitizers too.
TEST(floor0_damaged, every_damaged_stream_decodes_to_an_end)
{
    if (!own_tremor())
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    temp_dir dir;
    const std::string base = dir.file("base.ogg");
    ASSERT_TRUE(make_fixture(base, {"--floor0", "16", "--channels", "2", "--seconds", "0.5"}));
    const std::string bytes = read_file(base);
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    ASSERT_GT(pages.size(), 3u);
    const size_t setup_start = pages[1].offset + pages[1].header_size;
    const size_t audio_start = pages[2].end();
    std::vector<std::string> argv = {QUILLO_DUMP_OURS};
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto add = [&](const std::string& damaged) {
        argv.push_back(dir.file("damaged_" + std::to_string(argv.size()) + ".ogg"));
        write_file(argv.back(), damaged);
    };
    for (int i = 0; i < 8; ++i)
        add(ogg_cut(bytes, audio_start + next() % (bytes.size() - audio_start)));
    for (int i = 0; i < 40; ++i)
        add(ogg_flip_bit(bytes, (setup_start + next() % (audio_start - setup_start)) * 8 + next() % 8));
    for (int i = 0; i < 40; ++i) {
        std::string damaged = bytes;
        for (int k = 0; k < 4; ++k)
            damaged = ogg_flip_bit(damaged, (audio_start + next() % (bytes.size() - audio_start)) * 8 + next() % 8);
        add(damaged);
    }
    run_settings settings;
    settings.timeout_seconds = 300;
    settings.env = {"LSAN_OPTIONS=suppressions=" QUILLO_SOURCE_DIR "/tests/support/tremor_leaks.supp"};
    const run_result r = run_program(argv, settings);
    EXPECT_EQ(r.status, 0) << "signal " << r.signal << ": " << r.err;
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), argv.size() - 1) << r.out;
}

}  // namespace
