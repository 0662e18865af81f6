// Awkward file names beyond the blanks and printf conversions of
// decode_test.cpp: a line feed, bytes that are not UTF-8, a folder with a
// dot and a blank, and a path of 300 characters. Each decodes to the WAV
// beside it, also with ReplayGain on, and every message shows the name as
// given, byte for byte, but for its control bytes, which never reach the
// terminal raw (a line feed shows as \x0a).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

struct name_case {
    const char* label;
    std::string folder;  // below the temporary folder; empty for none
    std::string stem;    // the file name without its ".ogg"
    std::string shown;   // the stem as the messages show it
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.label; }

class awkward_names : public ::testing::TestWithParam<name_case> {};

TEST_P(awkward_names, decode_and_print_the_name)
{
    temp_dir dir;
    std::string folder = dir.path;
    if (!GetParam().folder.empty()) {
        // One level at a time: a single name may hold at most 255 bytes.
        size_t from = 0;
        const std::string& rel = GetParam().folder;
        while (from < rel.size()) {
            const size_t slash = rel.find('/', from);
            const size_t end = slash == std::string::npos ? rel.size() : slash;
            folder += "/" + rel.substr(from, end - from);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
            from = end + 1;
        }
    }
    const std::string input = folder + "/" + GetParam().stem + ".ogg";
    const std::string output = folder + "/" + GetParam().stem + ".wav";
    const std::string shown = folder + "/" + GetParam().shown;  // as messages show it, less ".ogg"
    ASSERT_TRUE(make_fixture(input, {"--channels", "1", "--frames", "8000"}));

    const run_result r = run_quillo({input});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" Decoding: " + shown + ".ogg\n\n"), std::string::npos) << r.err;
    EXPECT_TRUE(wav_is_consistent(read_file(output)));
    EXPECT_EQ(parse_wav(read_file(output)).data.size(), 16000u);

    // ReplayGain reads the file by its name too.
    const run_result radio = run_quillo({"-r", input});
    EXPECT_TRUE(ended_cleanly(radio));
    EXPECT_EQ(radio.status, 0) << radio.err;

    // The failure messages carry the name the same way.
    const std::string missing = folder + "/" + GetParam().stem + " missing.ogg";
    const run_result gone = run_quillo({missing});
    EXPECT_TRUE(ended_cleanly(gone));
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("'" + shown + " missing.ogg'"), std::string::npos) << gone.err;

    const std::string not_ogg = folder + "/" + GetParam().stem + " text.ogg";
    write_file(not_ogg, std::string(100, 't'));
    const run_result refused = run_quillo({not_ogg});
    EXPECT_TRUE(ended_cleanly(refused));
    EXPECT_NE(
        refused.err.find("\n Input " + shown + " text.ogg does not appear to be an Ogg bitstream.\n"),
        std::string::npos)
        << refused.err;
}

// 300 characters in all below the temporary folder: three folders of 90,
// their three slashes and a file name of 27 with its extension.
const std::string deep_folder = std::string(90, 'a') + "/" + std::string(90, 'b') + "/" + std::string(90, 'c');

INSTANTIATE_TEST_SUITE_P(
    names, awkward_names,
    ::testing::Values(name_case{"line_feed", "", "first\nsecond %s", "first\\x0asecond %s"},
                      name_case{"not_utf8", "", "caf\xe9 \xff\xfe\x80", "caf\xe9 \xff\xfe\x80"},
                      name_case{"folder_with_blank_and_dot", "my.music folder", "track", "track"},
                      name_case{"three_hundred_characters", deep_folder, std::string(23, 'z'),
                                std::string(23, 'z')}),
    [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.label); });

}  // namespace
