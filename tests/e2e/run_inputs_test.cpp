// No output of a run is written over an input of the same run: an Ogg file
// named song.wav beside song.ogg, a link or a hard link from another input's
// output name to an input, an output folder where an input lies. The input
// stays byte for byte, the message names the output and the input it would
// replace, the file whose output it is counts as failed, and the other
// inputs decode as they would have.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Tremor's 16-bit samples as the bytes of a 16-bit WAV's data.
std::string s16_bytes(const std::vector<int16_t>& samples)
{
    std::string b;
    for (const int16_t s : samples) {
        const uint16_t v = static_cast<uint16_t>(s);
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    }
    return b;
}

struct own_input_case {
    const char* name;
    // Makes the case's files in the test folder, which already holds a.ogg,
    // b.ogg and the folders in/ and out/.
    void (*setup)(const temp_dir& dir);
    std::vector<std::string> args;  // run in the test folder
    std::vector<std::string> kept;  // inputs that must stay byte for byte
    std::string said;               // the refusal, naming the output and the input
    std::string also_said;          // another line the run must show; empty for none
    std::vector<std::pair<std::string, std::string>> decoded;  // inputs decoded as usual, and their WAV
    std::string failed;             // the summary line of the failed files
};

void PrintTo(const own_input_case& c, std::ostream* os) { *os << c.name; }

void copy_file(const temp_dir& dir, const char* from, const char* to)
{
    write_file(dir.file(to), read_file(dir.file(from)));
}

const own_input_case own_input_cases[] = {
    {"an_ogg_file_named_as_the_output",
     [](const temp_dir& dir) {
         copy_file(dir, "b.ogg", "song.wav");
         copy_file(dir, "a.ogg", "song.ogg");
     },
     {"song.ogg", "song.wav"},
     {"song.wav"},
     "\n ERROR: the output song.wav would replace the input song.wav of this run; song.ogg is skipped.\n",
     // Its own turn comes as it would alone: it is its own output.
     "\n ERROR: the output song.wav would replace the input itself; song.wav is skipped.\n",
     {},
     "\n 2 of 2 files failed: song.ogg, song.wav\n"},
    {"a_link_to_a_later_input",
     [](const temp_dir& dir) { ASSERT_EQ(symlink("b.ogg", dir.file("a.wav").c_str()), 0); },
     {"a.ogg", "b.ogg"},
     {"b.ogg"},
     "\n ERROR: the output a.wav would replace the input b.ogg of this run; a.ogg is skipped.\n",
     "",
     {{"b.ogg", "b.wav"}},
     "\n 1 of 2 files failed: a.ogg\n"},
    {"a_link_to_an_earlier_input",
     [](const temp_dir& dir) { ASSERT_EQ(symlink("b.ogg", dir.file("a.wav").c_str()), 0); },
     {"b.ogg", "a.ogg"},
     {"b.ogg"},
     "\n ERROR: the output a.wav would replace the input b.ogg of this run; a.ogg is skipped.\n",
     "",
     {{"b.ogg", "b.wav"}},
     "\n 1 of 2 files failed: a.ogg\n"},
    {"a_hard_link_to_an_input",
     [](const temp_dir& dir) { ASSERT_EQ(link(dir.file("b.ogg").c_str(), dir.file("a.wav").c_str()), 0); },
     {"a.ogg", "b.ogg"},
     {"b.ogg"},
     "\n ERROR: the output a.wav would replace the input b.ogg of this run; a.ogg is skipped.\n",
     "",
     {{"b.ogg", "b.wav"}},
     "\n 1 of 2 files failed: a.ogg\n"},
    {"output_folder_holds_an_input_of_the_output_name",
     [](const temp_dir& dir) {
         copy_file(dir, "b.ogg", "out/a.wav");
         copy_file(dir, "a.ogg", "in/a.ogg");
     },
     {"--output-dir", "out", "in/a.ogg", "out/a.wav", "b.ogg"},
     {"out/a.wav"},
     "\n ERROR: the output out/a.wav would replace the input out/a.wav of this run; in/a.ogg is skipped.\n",
     "\n ERROR: the output out/a.wav would replace the input itself; out/a.wav is skipped.\n",
     {{"b.ogg", "out/b.wav"}},
     "\n 2 of 3 files failed: in/a.ogg, out/a.wav\n"},
    {"output_folder_links_to_an_input",
     [](const temp_dir& dir) {
         ASSERT_EQ(symlink("../b.ogg", dir.file("out/a.wav").c_str()), 0);
         copy_file(dir, "a.ogg", "in/a.ogg");
     },
     {"--output-dir", "out", "in/a.ogg", "b.ogg"},
     {"b.ogg"},
     "\n ERROR: the output out/a.wav would replace the input b.ogg of this run; in/a.ogg is skipped.\n",
     "",
     {{"b.ogg", "out/b.wav"}},
     "\n 1 of 2 files failed: in/a.ogg\n"},
};

class own_inputs : public testing::TestWithParam<own_input_case> {};

TEST_P(own_inputs, are_never_written_over)
{
    const own_input_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--frames", "3000", "--frequency", "300"}));
    ASSERT_TRUE(make_fixture(dir.file("b.ogg"), {"--frames", "5000", "--frequency", "900", "--channels", "1"}));
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    c.setup(dir);
    if (testing::Test::HasFatalFailure())
        return;
    std::vector<std::string> before;
    for (const std::string& name : c.kept)
        before.push_back(read_file(dir.file(name)));
    // The expected decodes, from the inputs as they are before the run.
    std::vector<std::string> expected;
    for (const auto& d : c.decoded) {
        const decoded_audio audio = decode_with_tremor(dir.file(d.first));
        ASSERT_TRUE(audio.ok) << d.first;
        expected.push_back(s16_bytes(audio.samples));
    }

    run_settings in_dir;
    in_dir.cwd = dir.path;
    const run_result r = run_quillo(c.args, in_dir);
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1) << r.err;
    for (size_t i = 0; i < c.kept.size(); ++i)
        EXPECT_TRUE(read_file(dir.file(c.kept[i])) == before[i]) << c.kept[i] << " was written over";
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (!c.also_said.empty()) {
        EXPECT_NE(r.err.find(c.also_said), std::string::npos) << r.err;
    }
    for (size_t i = 0; i < c.decoded.size(); ++i) {
        const std::string wav = read_file(dir.file(c.decoded[i].second));
        EXPECT_TRUE(wav_is_consistent(wav)) << c.decoded[i].second;
        EXPECT_TRUE(parse_wav(wav).data == expected[i])
            << c.decoded[i].second << " does not hold the decode of " << c.decoded[i].first;
    }
    EXPECT_NE(r.err.find(c.failed), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(cases, own_inputs, testing::ValuesIn(own_input_cases),
                         [](const testing::TestParamInfo<own_input_case>& i) { return std::string(i.param.name); });

}  // namespace
