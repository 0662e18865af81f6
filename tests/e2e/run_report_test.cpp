// What a run tells its user about files that did not come out whole: a
// damaged file is named with what it lost and fails the run, a clean one
// never does; a closed standard output ends the run with one message; and a
// run with failures says which files failed just before its closing line.
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "run_checks.h"

namespace {

using test_support::make_fixture;
using test_support::parse_wav;
using test_support::read_file;
using test_support::run_quillo;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;
using test_support::write_file;

struct damage_case {
    const char* name;
    std::string (*damage)(const std::string& bytes);
    const char* said;  // what the warning says after "is damaged: "
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

// Bytes changed with the checksums left as they are: libogg drops each
// page that holds one, and the decoder meets a hole.
std::string flip_bytes(const std::string& bytes)
{
    std::string d = bytes;
    for (size_t at = d.size() / 5; at < d.size() * 4 / 5; at += d.size() / 9)
        d[at] = static_cast<char>(d[at] ^ 0x5a);
    return d;
}

std::string drop_pages(const std::string& bytes)
{
    std::string d = bytes;
    const size_t pages = test_support::ogg_pages(bytes).size();
    for (size_t k = 1; k <= 3; ++k)
        d = test_support::ogg_drop_page(d, pages * k / 5);
    return d;
}

std::string cut(const std::string& bytes) { return test_support::ogg_cut(bytes, bytes.size() * 2 / 3); }

const damage_case damage_cases[] = {
    {"bytes_flipped", flip_bytes, " holes, about 0:"},
    {"pages_dropped", drop_pages, "3 holes, less than a second of audio missing."},
    {"cut", cut, "its end is cut off."},
};

class damaged_file : public testing::TestWithParam<damage_case> {};

TEST_P(damaged_file, is_reported_and_fails_the_run_and_its_wav_stays_whole)
{
    const damage_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("song.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "20", "--signal", "noise"}));
    write_file(ogg, c.damage(read_file(ogg)));
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const run_result r = run_quillo({"-j", jobs, ogg});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string warning = " Warning: " + ogg + " is damaged: ";
        const size_t at = r.err.find(warning);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said, at), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "one warning only:\n" << r.err;
        EXPECT_TRUE(test_support::wav_is_consistent(read_file(dir.file("song.wav"))));
    }
}

// The same file read from standard input, a file there (quillo -o - <
// song.ogg) or a pipe (cat song.ogg | quillo -o -), is damaged just the
// same: its holes and a cut end are counted as when it is named (only the
// audio missing cannot be told without its length), and the run fails.
TEST_P(damaged_file, read_from_standard_input_is_reported_and_fails_the_run)
{
    const damage_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("song.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "20", "--signal", "noise"}));
    write_file(ogg, c.damage(read_file(ogg)));
    const run_result named = run_quillo({"-o", ogg});
    const std::string named_warning = " Warning: " + ogg + " is damaged: ";
    const size_t named_at = named.err.find(named_warning);
    ASSERT_NE(named_at, std::string::npos) << named.err;
    const std::string named_says = named.err.substr(named_at + named_warning.size());

    for (const bool through_a_pipe : {false, true}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(through_a_pipe ? "a pipe" : "a file") + " on standard input, -j " + jobs);
            run_settings s;
            if (through_a_pipe)
                s.stdin_data = read_file(ogg);
            else
                s.stdin_path = ogg;
            const run_result r = run_quillo({"-j", jobs, "-o", "-"}, s);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string warning = "\n Warning: - is damaged: ";
            const size_t at = r.err.find(warning);
            ASSERT_NE(at, std::string::npos) << r.err;
            const size_t end = r.err.find(".\n", at);
            ASSERT_NE(end, std::string::npos) << r.err;
            const std::string says = r.err.substr(at + warning.size(), end - at - warning.size());
            EXPECT_FALSE(says.empty()) << r.err;
            EXPECT_EQ(named_says.compare(0, says.size(), says), 0) << "named: " << named_says << "\n" << r.err;
            EXPECT_NE(r.err.find("\n 1 of 1 file failed: -\n"), std::string::npos) << r.err;
            // A stream of unknown length: its header cannot state one.
            const test_support::wav_file w = parse_wav(r.out);
            EXPECT_TRUE(w.valid);
            EXPECT_EQ(w.data.size() % 4, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(damage, damaged_file, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& i) { return i.param.name; });

struct clean_case {
    const char* name;
    std::vector<std::string> fixture;
    bool through_a_pipe;
};

void PrintTo(const clean_case& c, std::ostream* os) { *os << c.name; }

class clean_file : public testing::TestWithParam<clean_case> {};

// A clean file of any kind is never called damaged, read as a file or as a
// stream (where Tremor's reader reports a hole at each chained link that
// loses nothing).
TEST_P(clean_file, is_never_called_damaged)
{
    const clean_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("a.ogg");
    ASSERT_TRUE(make_fixture(ogg, c.fixture));
    run_settings s;
    // Through a pipe, named as a device or as "-".
    std::vector<std::string> inputs = {ogg};
    if (c.through_a_pipe) {
        s.stdin_data = read_file(ogg);
        inputs = {"/dev/stdin", "-"};
    }
    for (const std::string& input : inputs) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(input + " -j " + jobs);
            const run_result r = run_quillo({"-j", jobs, "-o", input}, s);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    kinds, clean_file,
    testing::Values(clean_case{"stereo", {"--seconds", "5", "--signal", "noise"}, false},
                    clean_case{"mono_8k", {"--channels", "1", "--rate", "8000", "--seconds", "5"}, false},
                    clean_case{"six_channels", {"--channels", "6", "--seconds", "3"}, false},
                    clean_case{"short_blocks_only", {"--seconds", "3", "--signal", "silence"}, false},
                    clean_case{"chained", {"--seconds", "2", "--link", "--seconds", "2", "--signal", "noise"}, false},
                    clean_case{"chained_through_a_pipe",
                               {"--seconds", "2", "--link", "--seconds", "2", "--link", "--seconds", "1"},
                               true},
                    clean_case{"one_frame", {"--frames", "1"}, false}),
    [](const testing::TestParamInfo<clean_case>& i) { return i.param.name; });

// A reader that closes standard output early stops the run: one message,
// status 1, and no later input is even opened (one that is not Ogg would
// say so).
TEST(closed_standard_output, ends_the_run_with_one_message)
{
    temp_dir dir;
    std::vector<std::string> args = {"-o"};
    for (const char* name : {"a.ogg", "b.ogg", "c.ogg"}) {
        ASSERT_TRUE(make_fixture(dir.file(name), {"--seconds", "3", "--signal", "noise"}));
        args.push_back(dir.file(name));
    }
    write_file(dir.file("junk.ogg"), "not Ogg at all");
    args.push_back(dir.file("junk.ogg"));
    run_settings s;
    s.close_stdout_after = true;
    s.stdout_limit = 1000;
    const run_result r = run_quillo(args, s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "\n ERROR: standard output was closed by its reader while " + dir.file("a.ogg") +
                         " was written; 3 remaining input files were not decoded.\n");
}

// The summary names the files that failed, just before the closing line,
// also with -q; it is cut after ten names.
TEST(summary, names_the_files_that_failed)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("good.ogg"), {"--frames", "3000"}));
    std::vector<std::string> args = {dir.file("good.ogg")};
    std::string names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = dir.file("bad" + std::to_string(i) + ".ogg");
        write_file(name, "not Ogg at all");
        args.push_back(name);
        if (i < 10)
            names += (i ? ", " : "") + name;
    }
    const std::string want = "\n 12 of 13 files failed: " + names + " and 2 more\n";
    const run_result loud = run_quillo(args);
    EXPECT_EQ(loud.status, 1);
    EXPECT_NE(loud.err.find(want + "\n\n ********** Done decoding all input files. **********\n"), std::string::npos)
        << loud.err;
    args.insert(args.begin(), "-q");
    const run_result quiet = run_quillo(args);
    const size_t at = quiet.err.rfind(want);
    ASSERT_NE(at, std::string::npos) << quiet.err;
    EXPECT_EQ(at + want.size(), quiet.err.size()) << quiet.err;

    // A run where nothing failed says nothing of the kind.
    const run_result fine = run_quillo({dir.file("good.ogg")});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err.find("failed"), std::string::npos) << fine.err;
}

// Around the cut: nine and ten failed files are all named, and only from
// the eleventh on does the summary say how many more there are.
TEST(summary, names_up_to_ten_files_before_it_counts_the_rest)
{
    struct count_case {
        int failed;
        const char* after_the_names;  // what follows the last name shown
    };
    const count_case cases[] = {{9, ""}, {10, ""}, {11, " and 1 more"}};
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("good.ogg"), {"--frames", "3000"}));
    for (const count_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failed) + " failed");
        std::vector<std::string> args = {"-q", dir.file("good.ogg")};
        std::string names;
        for (int i = 0; i < c.failed; ++i) {
            const std::string name = dir.file("bad" + std::to_string(i) + ".ogg");
            write_file(name, "not Ogg at all");
            args.push_back(name);
            if (i < 10)
                names += (i ? ", " : "") + name;
        }
        const run_result r = run_quillo(args);
        EXPECT_EQ(r.status, 1);
        const std::string want = "\n " + std::to_string(c.failed) + " of " + std::to_string(c.failed + 1) +
                                 " files failed: " + names + c.after_the_names + "\n";
        ASSERT_GE(r.err.size(), want.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - want.size()), want);
    }
}

}  // namespace
