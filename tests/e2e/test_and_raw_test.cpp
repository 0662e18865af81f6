// -t (decode, write nothing) and --raw (the samples without a WAV header),
// through the real program: what a test leaves on the disk and on the
// console, what it is refused with, and raw bytes against the data chunk of
// the WAV the same run would write.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "test_support.h"

namespace {

using namespace test_support;

// The names and bytes of every file in dir, in name order.
std::vector<std::string> folder_state(const std::string& dir)
{
    std::vector<std::string> state;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                state.push_back(name + "=" + read_file(dir + "/" + name));
        }
        closedir(d);
    }
    std::sort(state.begin(), state.end());
    return state;
}

// A folder with a clean input and a damaged one (its end cut off).
class inputs_folder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_fixture(tmp.file("clean.ogg"), {"--seconds", "3", "--signal", "noise"}));
        ASSERT_TRUE(make_fixture(tmp.file("damaged.ogg"), {"--seconds", "3", "--signal", "noise"}));
        const std::string bytes = read_file(tmp.file("damaged.ogg"));
        write_file(tmp.file("damaged.ogg"), ogg_cut(bytes, bytes.size() * 2 / 3));
        in_tmp.cwd = tmp.path;
    }
    temp_dir tmp;
    run_settings in_tmp;
};

struct test_case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;      // each is on the console
    std::vector<std::string> not_said;  // none is
};

void PrintTo(const test_case& c, std::ostream* os) { *os << c.label; }

const test_case test_cases[] = {
    {"clean", {"-t", "clean.ogg"}, 0, {" Testing: clean.ogg\n", " 100% tested.", "Done testing"}, {"Warning", "failed"}},
    {"damaged",
     {"-t", "damaged.ogg", "clean.ogg"},
     1,
     {" Warning: damaged.ogg is damaged: its end is cut off.", " 1 of 2 files failed: damaged.ogg\n"},
     {}},
    {"quiet",
     {"-t", "-q", "clean.ogg", "damaged.ogg"},
     1,
     {" Warning: damaged.ogg is damaged", " 1 of 2 files failed: damaged.ogg\n"},
     {"Testing", "tested", "Quillo v", "Done"}},
    {"formats_dither_full_precision", {"-t", "-b", "3", "-d", "4", "-F", "clean.ogg"}, 0, {" Testing: clean.ogg"}, {"Warning"}},
    {"raw", {"-t", "--raw", "-b", "1", "clean.ogg"}, 0, {" Testing: clean.ogg"}, {}},
    {"output_dir_not_needed", {"-t", "--output-dir", "nowhere", "clean.ogg"}, 0, {" Testing: clean.ogg"}, {"ERROR"}},
    {"refused_with_stdout", {"-t", "-o", "clean.ogg"}, 1, {"ERROR: -t writes nothing; it cannot be used with -o"}, {"Testing"}},
    {"refused_with_play", {"-t", "-p", "clean.ogg"}, 1, {"ERROR: -t writes nothing"}, {"Testing"}},
    {"refused_with_shuffle", {"-s", "-t", "clean.ogg"}, 1, {"ERROR: -t writes nothing"}, {"Testing"}},
};

class test_mode : public inputs_folder, public testing::WithParamInterface<test_case> {};

TEST_P(test_mode, writes_nothing_and_says_what_it_found)
{
    const test_case& c = GetParam();
    // A program built on the system's Tremor refuses -F (its own test says
    // so); the rest of the case is the same without it.
    if (std::strcmp(QUILLO_TREMOR_KIND, "own") != 0 && std::find(c.args.begin(), c.args.end(), "-F") != c.args.end())
        GTEST_SKIP() << "this program is built on the system's Tremor, which refuses -F";
    const std::vector<std::string> before = folder_state(tmp.path);
    const run_result r = run_quillo(c.args, in_tmp);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folder_state(tmp.path), before) << "a test touched the folder";
    for (const std::string& text : c.said)
        EXPECT_NE(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
    for (const std::string& text : c.not_said)
        EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(cases, test_mode, testing::ValuesIn(test_cases),
                         [](const testing::TestParamInfo<test_case>& i) { return std::string(i.param.label); });

// A batch tested on four threads says what it says on one.
TEST_F(inputs_folder, test_of_a_batch_says_the_same_at_any_jobs)
{
    std::vector<std::string> args = {"-t"};
    for (int i = 0; i < 5; ++i) {
        const std::string name = "copy" + std::to_string(i) + ".ogg";
        write_file(tmp.file(name), read_file(tmp.file(i == 2 ? "damaged.ogg" : "clean.ogg")));
        args.push_back(name);
    }
    std::vector<std::string> one = args, four = args;
    one.insert(one.begin(), {"-j", "1"});
    four.insert(four.begin(), {"-j", "4"});
    const run_result a = run_quillo(one, in_tmp);
    const run_result b = run_quillo(four, in_tmp);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(a.err.find(" 1 of 5 files failed: copy2.ogg"), std::string::npos) << a.err;
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(b.out, "");
}

// An input read from standard input can be tested: there is no file to write beside it.
TEST_F(inputs_folder, test_reads_standard_input)
{
    run_settings s = in_tmp;
    s.stdin_path = tmp.file("clean.ogg");
    const run_result r = run_quillo({"-t", "-"}, s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" Testing: -"), std::string::npos) << r.err;
}

struct raw_case {
    const char* bits;
    const char* channels;
    const char* frames;  // odd: an 8-bit or 24-bit mono data chunk of odd length
    const char* dither;
};

void PrintTo(const raw_case& c, std::ostream* os)
{
    *os << "-b " << c.bits << " -d " << c.dither << ", " << c.channels << " channels, " << c.frames << " frames";
}

const raw_case raw_cases[] = {
    {"1", "1", "30001", "0"}, {"2", "2", "30000", "0"}, {"2", "1", "30001", "3"}, {"3", "1", "30001", "0"},
    {"3", "2", "30000", "4"}, {"4", "2", "30001", "1"}, {"5", "3", "30001", "0"},
};

class raw_output : public testing::TestWithParam<raw_case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_fixture(tmp.file("song.ogg"),
                                 {"--channels", GetParam().channels, "--frames", GetParam().frames, "--signal", "sweep"}));
        in_tmp.cwd = tmp.path;
    }
    // The data chunk of the WAV the program writes with these options.
    std::string wav_data()
    {
        const run_result r = run_quillo({"-q", "-b", GetParam().bits, "-d", GetParam().dither, "song.ogg"}, in_tmp);
        EXPECT_EQ(r.status, 0) << r.err;
        const wav_file w = parse_wav(read_file(tmp.file("song.wav")));
        EXPECT_TRUE(w.valid);
        return w.data.substr(0, w.data_size);
    }
    run_result raw(std::vector<std::string> more)
    {
        std::vector<std::string> args = {"-q", "--raw", "-b", GetParam().bits, "-d", GetParam().dither};
        args.insert(args.end(), more.begin(), more.end());
        return run_quillo(args, in_tmp);
    }
    temp_dir tmp;
    run_settings in_tmp;
};

TEST_P(raw_output, bytes_are_the_wav_data_chunk_in_a_file_a_folder_and_on_standard_output)
{
    const std::string data = wav_data();
    ASSERT_FALSE(data.empty());

    run_result r = raw({"song.ogg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(tmp.file("song.raw")) == data) << "song.raw";

    ASSERT_EQ(run_program({"/bin/mkdir", tmp.file("out")}).status, 0);
    r = raw({"--output-dir", "out", "song.ogg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(tmp.file("out/song.raw")) == data) << "out/song.raw";

    r = raw({"-o", "song.ogg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data) << "standard output";

    // Two streams on standard output follow each other with nothing between
    // (the dither runs on into the second).
    r = raw({"-o", "song.ogg", "song.ogg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 2 * data.size());
    EXPECT_TRUE(r.out.compare(0, data.size(), data) == 0) << "standard output, first stream";
}

INSTANTIATE_TEST_SUITE_P(formats, raw_output, testing::ValuesIn(raw_cases));

// A damaged input on standard output: what was decoded, neither cut nor
// filled to the length the file states, and the warning as ever.
TEST_F(inputs_folder, raw_stream_of_a_damaged_input_is_what_was_decoded)
{
    // Pages dropped: fewer frames than the file states.
    std::string holed = read_file(tmp.file("clean.ogg"));
    const size_t pages = ogg_pages(holed).size();
    for (size_t k = 1; k <= 3; ++k)
        holed = ogg_drop_page(holed, pages * k / 5);
    write_file(tmp.file("holed.ogg"), holed);
    const run_result file = run_quillo({"--raw", "holed.ogg"}, in_tmp);
    EXPECT_EQ(file.status, 1);
    const std::string decoded = read_file(tmp.file("holed.raw"));
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded.size() % 4, 0u);
    const run_result r = run_quillo({"--raw", "-o", "holed.ogg"}, in_tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Warning: holed.ogg is damaged: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == decoded) << r.out.size() << " bytes, not " << decoded.size();
}

// A file size limit part way into a frame (4096 bytes, frames of 6): the
// .raw file left is the start of the whole output, cut back to whole frames.
TEST_F(inputs_folder, raw_file_cut_by_a_size_limit_keeps_whole_frames)
{
    const run_result full = run_quillo({"--raw", "-b", "3", "clean.ogg"}, in_tmp);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string whole = read_file(tmp.file("clean.raw"));
    ASSERT_GT(whole.size(), 8192u);
    const run_result r = run_program({"/bin/sh", "-c", "cd \"$1\" && ulimit -f 8 && exec \"$0\" --raw -b 3 clean.ogg",
                                      quillo_path(), tmp.path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: cannot write clean.raw: File too large"), std::string::npos) << r.err;
    const std::string cut = read_file(tmp.file("clean.raw"));
    EXPECT_EQ(cut.size(), 4096u - 4096u % 6);
    EXPECT_TRUE(cut == whole.substr(0, cut.size())) << "not the start of the output";
}

struct raw_name_case {
    const char* label;
    std::vector<std::string> inputs;  // all made as the same Ogg file
    std::vector<std::string> args;
    const char* said;
};

void PrintTo(const raw_name_case& c, std::ostream* os) { *os << c.label; }

const raw_name_case raw_name_cases[] = {
    {"own_input", {"x.raw"}, {"--raw", "x.raw"}, "ERROR: the output x.raw would replace the input itself"},
    {"run_input", {"song.ogg", "song.raw"}, {"--raw", "song.ogg", "song.raw"},
     "ERROR: the output song.raw would replace the input song.raw of this run"},
    {"earlier_output", {"a.ogg", "a.oga"}, {"--raw", "a.ogg", "a.oga"},
     "ERROR: the output a.raw was already written for a.ogg in this run"},
    {"refused_with_play", {"song.ogg"}, {"--raw", "-p", "song.ogg"}, "ERROR: --raw writes files or standard output"},
    {"refused_with_shuffle", {"song.ogg"}, {"-s", "--raw", "song.ogg"}, "ERROR: --raw writes files or standard output"},
};

class raw_names : public testing::TestWithParam<raw_name_case> {};

TEST_P(raw_names, no_input_is_written_over)
{
    const raw_name_case& c = GetParam();
    temp_dir tmp;
    ASSERT_TRUE(make_fixture(tmp.file("made.ogg"), {"--frames", "5000"}));
    const std::string ogg = read_file(tmp.file("made.ogg"));
    for (const std::string& name : c.inputs)
        write_file(tmp.file(name), ogg);
    run_settings s;
    s.cwd = tmp.path;
    const run_result r = run_quillo(c.args, s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    for (const std::string& name : c.inputs)
        EXPECT_TRUE(read_file(tmp.file(name)) == ogg) << name << " was changed";
}

INSTANTIATE_TEST_SUITE_P(cases, raw_names, testing::ValuesIn(raw_name_cases),
                         [](const testing::TestParamInfo<raw_name_case>& i) { return std::string(i.param.label); });

}  // namespace
