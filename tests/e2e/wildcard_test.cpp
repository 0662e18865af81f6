// Wildcard operands through the real program: every match of a quoted
// pattern is decoded to a WAV file beside it, and an operand that matches
// nothing makes the exit status 1 without stopping the others. A wildcard
// finds files only, and hidden ones only when asked, as the shell does; a
// name or pattern that begins with a dash is one like any other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

struct fixture_file {
    const char* name;                  // under dir/
    std::vector<std::string> options;  // for the fixture maker
};

const fixture_file inputs[] = {
    {"one.ogg", {"--frames", "8000", "--channels", "1"}},
    {"two [live].ogg", {"--frames", "6000", "--channels", "2", "--rate", "22050"}},
    {"100% three.ogg", {"--frames", "5000", "--channels", "2", "--signal", "sweep"}},
};

std::string wav_name(const std::string& ogg_name)
{
    return ogg_name.substr(0, ogg_name.size() - 4) + ".wav";
}

class wildcard_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
        for (const fixture_file& input : inputs)
            ASSERT_TRUE(make_fixture(tmp.file(std::string("dir/") + input.name), input.options));
        write_file(tmp.file("dir/notes.txt"), "not audio");
    }

    // Each input's WAV holds exactly what the decoder gives for it.
    void expect_all_decoded()
    {
        for (const fixture_file& input : inputs) {
            const std::string ogg = tmp.file(std::string("dir/") + input.name);
            decoded_audio expected = decode_with_tremor(ogg);
            ASSERT_TRUE(expected.ok) << input.name;
            wav_file wav = parse_wav(read_file(wav_name(ogg)));
            ASSERT_TRUE(wav.valid) << wav_name(ogg);
            EXPECT_EQ(wav.channels, expected.channels) << input.name;
            EXPECT_EQ(wav.sample_rate, static_cast<uint32_t>(expected.rate)) << input.name;
            EXPECT_EQ(wav.bits_per_sample, 16) << input.name;
            std::string bytes;
            for (int16_t s : expected.samples) {
                bytes.push_back(static_cast<char>(s & 0xff));
                bytes.push_back(static_cast<char>((s >> 8) & 0xff));
            }
            EXPECT_TRUE(wav.data == bytes) << input.name << ": the samples differ";
        }
        EXPECT_FALSE(file_exists(tmp.file("dir/notes.wav")));
    }

    temp_dir tmp;
};

TEST_F(wildcard_test, quoted_pattern_decodes_every_match)
{
    run_settings in_tmp;
    in_tmp.cwd = tmp.path;
    run_result r = run_quillo({"dir/*.ogg"}, in_tmp);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const fixture_file& input : inputs)
        EXPECT_NE(r.err.find(std::string("dir/") + input.name), std::string::npos) << input.name;
    expect_all_decoded();
}

TEST_F(wildcard_test, operand_matching_nothing_fails_the_run_but_not_the_others)
{
    run_settings in_dir;
    in_dir.cwd = tmp.file("dir");
    run_result r = run_quillo({"missing*.ogg", "*.ogg"}, in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" Could not find 'missing*.ogg': No such file or directory\n"),
              std::string::npos)
        << r.err;
    expect_all_decoded();
}

// A folder of good files, with a hidden one, a subfolder (whose name looks
// like an input) and a link to a folder: a bare * decodes the visible files
// and nothing else, and ends with status 0.
class wildcard_folder_test : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"dir", "dir/sub.ogg", "dir/sub"})
            ASSERT_EQ(mkdir(tmp.file(folder).c_str(), 0755), 0) << folder;
        ASSERT_EQ(symlink("sub", tmp.file("dir/linked.ogg").c_str()), 0);
        for (const char* name : {"dir/one.ogg", "dir/two.ogg", "dir/.hidden.ogg", "dir/sub/inner.ogg"})
            ASSERT_TRUE(make_fixture(tmp.file(name), {"--frames", "3000", "--channels", "1"})) << name;
    }

    // Runs quillo in dir with the operands; the WAV files it made, by name.
    run_result run_in_dir(const std::vector<std::string>& operands)
    {
        run_settings in_dir;
        in_dir.cwd = tmp.file("dir");
        return run_quillo(operands, in_dir);
    }

    std::vector<std::string> wavs_made()
    {
        std::vector<std::string> made;
        for (const char* name : {"one.wav", "two.wav", ".hidden.wav", "sub.wav", "linked.wav", "sub/inner.wav",
                                 ".wav", "..wav"})
            if (file_exists(tmp.file(std::string("dir/") + name)))
                made.push_back(name);
        return made;
    }

    temp_dir tmp;
};

TEST_F(wildcard_folder_test, patterns_find_files_only)
{
    struct pattern_case {
        std::vector<std::string> operands;
        std::vector<std::string> made;
    };
    const pattern_case cases[] = {
        {{"*"}, {"one.wav", "two.wav"}},
        {{"*.ogg"}, {"one.wav", "two.wav"}},
        {{"???.ogg"}, {"one.wav", "two.wav"}},
        {{"?ne.ogg"}, {"one.wav"}},
        {{".*"}, {".hidden.wav"}},
        {{".*", "*"}, {"one.wav", "two.wav", ".hidden.wav"}},
        {{"sub/*"}, {"sub/inner.wav"}},
    };
    for (const pattern_case& c : cases) {
        for (const char* name : {"one.wav", "two.wav", ".hidden.wav", "sub/inner.wav"})
            std::remove(tmp.file(std::string("dir/") + name).c_str());
        const run_result r = run_in_dir(c.operands);
        const std::string what = "quillo " + c.operands[0] + (c.operands.size() > 1 ? " " + c.operands[1] : "");
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find("not an Ogg"), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(wavs_made(), c.made) << what;
    }
}

// Where only folders match, nothing does: the usual message, status 1.
TEST_F(wildcard_folder_test, pattern_matching_only_folders_matches_nothing)
{
    const run_result r = run_in_dir({"s*", "one.ogg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" Could not find 's*': No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_EQ(wavs_made(), std::vector<std::string>{"one.wav"});
}

// Names that begin with a dash, after "--": only a bare "-" is standard
// input; any other operand is a name or a pattern like every other.
TEST(dash_names, are_files_and_patterns_not_standard_input)
{
    temp_dir tmp;
    for (const char* name : {"-a.ogg", "-b.ogg"})
        ASSERT_TRUE(make_fixture(tmp.file(name), {"--frames", "3000", "--channels", "1"})) << name;
    struct dash_case {
        std::vector<std::string> operands;
        std::vector<std::string> made;
    };
    const dash_case cases[] = {
        {{"--", "-*.ogg"}, {"-a.wav", "-b.wav"}},
        {{"--", "-?.ogg"}, {"-a.wav", "-b.wav"}},
        {{"--", "-b.ogg"}, {"-b.wav"}},
        {{"--", "-a*", "-b.ogg"}, {"-a.wav", "-b.wav"}},
    };
    run_settings in_tmp;
    in_tmp.cwd = tmp.path;
    for (const dash_case& c : cases) {
        std::string what = "quillo";
        for (const std::string& operand : c.operands)
            what += " " + operand;
        for (const char* name : {"-a.wav", "-b.wav"})
            std::remove(tmp.file(name).c_str());
        const run_result r = run_quillo(c.operands, in_tmp);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find("standard input"), std::string::npos) << what << "\n" << r.err;
        std::vector<std::string> made;
        for (const char* name : {"-a.wav", "-b.wav"})
            if (parse_wav(read_file(tmp.file(name))).valid)
                made.push_back(name);
        EXPECT_EQ(made, c.made) << what;
    }
}

}  // namespace
