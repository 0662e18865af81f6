// --start and --end through the real program: the output holds exactly the
// frames [start, end) of the whole file's decode, byte for byte, at -j 1 and
// with the pool cutting the file into segments, in every format, with -F and
// ReplayGain, and with dither the same at any -j; across a chained file's
// links, in a file whose stream starts late, from standard input; a start
// beyond the end fails the file, an end beyond it ends there; values that
// cannot be read are refused before anything is decoded.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "test_support.h"

namespace {

using namespace test_support;

constexpr long rate = 44100;
constexpr int high_jobs = 8;

// The fixtures, made once: a file long enough for the pool to cut into
// segments, a chained one, one whose stream starts late (ffmpeg), and one
// with a ReplayGain tag.
struct fixtures {
    temp_dir dir;
    bool late = false;             // late.ogg could be made
    std::vector<long long> edges;  // frames where long.ogg's blocks end
};
fixtures* shared = nullptr;


class range_test : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared = new fixtures;
        const temp_dir& d = shared->dir;
        ASSERT_TRUE(make_fixture(d.file("long.ogg"), {"--seconds", "40", "--signal", "sweep", "--quality", "0.5"}));
        ASSERT_TRUE(make_fixture(d.file("chained.ogg"), {"--seconds", "5", "--signal", "sweep", "--link", "--seconds",
                                                         "5", "--signal", "noise", "--link", "--seconds", "5"}));
        ASSERT_TRUE(make_fixture(d.file("gain.ogg"), {"--seconds", "6", "--signal", "noise", "--amplitude", "0.9",
                                                      "--comment", "REPLAYGAIN_TRACK_GAIN=+4.50 dB"}));
        if (!program_path("ffmpeg").empty()) {
            // The source WAV, then an encode of it whose timestamps start at
            // 0.5 s: its first audio page's granule position is that far past
            // the frames on it.
            const run_result w = run_quillo({"-q", "-j", "1", "-o", d.file("long.ogg")});
            write_file(d.file("source.wav"), w.out);
            const run_result r = run_program({"/bin/sh", "-c",
                                              "ffmpeg -nostdin -loglevel error -y -t 20 -i \"$0\" -output_ts_offset 0.5 "
                                              "-c:a libvorbis -q:a 3 \"$1\"",
                                              d.file("source.wav"), d.file("late.ogg")});
            shared->late = r.status == 0;
        }
        const decoded_audio a = decode_with_tremor(d.file("long.ogg"));
        long long at = 0;
        for (size_t n : a.block_frames) {
            at += static_cast<long long>(n);
            shared->edges.push_back(at);
        }
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
};

// The WAV a run writes of input (beside it, in a folder of its own), and
// what it said.
struct ranged_run {
    run_result r;
    wav_file wav;
    std::string pool;  // its QUILLO_POOL_REPORT line
};

ranged_run run_on(const std::string& input, const std::vector<std::string>& options, int jobs)
{
    temp_dir out;
    std::vector<std::string> args = {"-j", std::to_string(jobs), "--output-dir", out.path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(shared->dir.file(input));
    run_settings settings;
    settings.env = {"QUILLO_POOL_REPORT=1"};
    ranged_run run;
    run.r = run_quillo(args, settings);
    const std::string name = input.substr(0, input.size() - 4) + ".wav";
    if (file_exists(out.file(name)))
        run.wav = parse_wav(read_file(out.file(name)));
    const size_t at = run.r.err.find(" pool: ");
    if (at != std::string::npos)
        run.pool = run.r.err.substr(at, run.r.err.find('\n', at) - at);
    return run;
}

// Segments the pool cut the file into, from its report line.
int segments_of(const std::string& pool_line)
{
    const size_t at = pool_line.find(": ", 7);
    return at == std::string::npos ? -1 : std::atoi(pool_line.c_str() + at + 2);
}

// Frames [start, end) of a whole decode's data (end -1: to its end).
std::string cut(const wav_file& whole, long long start, long long end)
{
    const size_t frame = whole.block_align;
    const size_t from = static_cast<size_t>(start) * frame;
    if (from >= whole.data.size())
        return {};
    const size_t to = end < 0 ? whole.data.size() : std::min(whole.data.size(), static_cast<size_t>(end) * frame);
    return whole.data.substr(from, to - from);
}

// A range as given and the frames it stands for; an edge index picks a
// block edge of long.ogg (plus an offset), so cases can stand on an edge or
// inside a block.
struct bound {
    std::string text;  // "" for none; "edge" for edges[edge] + offset frames
    long long frames;  // -1 for none
    int edge = -1;
    long long offset = 0;
};

struct range_case {
    const char* label;
    const char* input;
    std::vector<std::string> options;
    bound start, end;
};

void PrintTo(const range_case& c, std::ostream* os) { *os << c.label; }

// The value as given on the command line, and its frames.
std::string bound_text(const bound& b)
{
    if (b.edge < 0)
        return b.text;
    return std::to_string(shared->edges[static_cast<size_t>(b.edge)] + b.offset) + "f";
}
long long bound_frames(const bound& b)
{
    return b.edge < 0 ? b.frames : shared->edges[static_cast<size_t>(b.edge)] + b.offset;
}



const range_case range_cases[] = {
    {"seconds_inside_blocks", "long.ogg", {}, {"1.5", 66150}, {"0:31.25", 1378125}},
    {"frames_on_block_edges", "long.ogg", {}, {"edge", 0, 40}, {"edge", 0, 300}},
    {"start_on_edge_end_inside", "long.ogg", {"-b", "3"}, {"edge", 0, 120}, {"edge", 0, 400, 7}},
    {"start_inside_end_on_edge", "long.ogg", {"-b", "1"}, {"edge", 0, 120, 1}, {"edge", 0, 400}},
    {"start_only", "long.ogg", {"-b", "4"}, {"37.000001", 1631700}, {"", -1, -1, 0}},
    {"end_only", "long.ogg", {"-b", "5"}, {"", -1, -1, 0}, {"0:12.000011", 529200}},
    {"within_the_first_block", "long.ogg", {}, {"100f", 100}, {"4000f", 4000}},
    {"full_precision", "long.ogg", {"-F", "-b", "3"}, {"3", 132300}, {"33.3", 1468530}},
    {"full_precision_float", "long.ogg", {"-F", "-b", "5"}, {"0:00:02.5", 110250}, {"20", 882000}},
    {"end_beyond_the_end", "long.ogg", {"-b", "3"}, {"39.5", 1741950}, {"1:00", -1}},
    {"replaygain", "gain.ogg", {"-r", "-b", "3"}, {"1.1", 48510}, {"5", 220500}},
    {"across_links", "chained.ogg", {}, {"4.5", 198450}, {"10.5", 463050}},
    {"from_the_second_link", "chained.ogg", {"-F"}, {"270000f", 270000}, {"", -1, -1, 0}},
};

class range_table : public range_test, public testing::WithParamInterface<range_case> {};

TEST_P(range_table, is_the_whole_decode_cut_at_any_jobs)
{
    const range_case& c = GetParam();
    // A program built on the system's Tremor refuses -F (its own test says so).
    if (std::strcmp(QUILLO_TREMOR_KIND, "own") != 0 && std::find(c.options.begin(), c.options.end(), "-F") != c.options.end())
        GTEST_SKIP() << "this program is built on the system's Tremor, which refuses -F";
    const ranged_run whole = run_on(c.input, c.options, 1);
    ASSERT_EQ(whole.r.status, 0) << whole.r.err;
    ASSERT_TRUE(whole.wav.valid);
    std::vector<std::string> options = c.options;
    if (!c.start.text.empty())
        options.insert(options.end(), {"--start", bound_text(c.start)});
    if (!c.end.text.empty())
        options.insert(options.end(), {"--end", bound_text(c.end)});
    const long long start = c.start.text.empty() ? 0 : bound_frames(c.start);
    const std::string expected = cut(whole.wav, start, c.end.text.empty() ? -1 : bound_frames(c.end));
    ASSERT_FALSE(expected.empty());
    for (int jobs : {1, high_jobs}) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        const ranged_run part = run_on(c.input, options, jobs);
        ASSERT_EQ(part.r.status, 0) << part.r.err;
        ASSERT_TRUE(part.wav.valid);
        // The header states the range's length, and the data is exactly it.
        EXPECT_EQ(part.wav.data_size, expected.size());
        EXPECT_TRUE(part.wav.data == expected)
            << part.wav.data.size() / whole.wav.block_align << " frames against "
            << expected.size() / whole.wav.block_align;
        EXPECT_NE(part.r.err.find(" Range: "), std::string::npos);
        if (jobs > 1 && std::string(c.input) == "long.ogg" && expected.size() > 20u * rate * whole.wav.block_align) {
            EXPECT_GE(segments_of(part.pool), 3) << part.pool;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, range_table, testing::ValuesIn(range_cases),
                         [](const testing::TestParamInfo<range_case>& i) { return std::string(i.param.label); });

// Dither runs on from file to file: two files with a range, dithered, give
// the same bytes at -j 1 and with the pool.
TEST_F(range_test, dithered_range_is_the_same_at_any_jobs)
{
    const std::vector<std::string> options = {"-d", "3", "-b", "1", "--start", "2.5", "--end", "14", "-o"};
    std::vector<std::string> outputs;
    for (int jobs : {1, high_jobs}) {
        std::vector<std::string> args = {"-j", std::to_string(jobs)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(shared->dir.file("long.ogg"));
        args.push_back(shared->dir.file("chained.ogg"));
        const run_result r = run_quillo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(r.out);
    }
    // Two WAV streams of 11.5 s each, headers stating that length.
    const size_t data = static_cast<size_t>(507150 * 2);
    ASSERT_EQ(outputs[0].size(), 2 * (44 + data));
    EXPECT_EQ(le32(outputs[0], 40), data);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// Where the pool gives up on damage, the session's own decoder, put at the
// range's start as the pool's first segment was, passes over what the pool
// gave and reads on: the same bytes as at -j 1.
TEST_F(range_test, fallback_after_damage_gives_the_same_bytes)
{
    const std::string bytes = read_file(shared->dir.file("long.ogg"));
    const size_t pages = ogg_pages(bytes).size();
    write_file(shared->dir.file("holed.ogg"), ogg_drop_page(bytes, pages * 3 / 4));
    const std::vector<std::string> options = {"-b", "3", "--start", "5", "--end", "38"};
    const ranged_run one = run_on("holed.ogg", options, 1);
    const ranged_run many = run_on("holed.ogg", options, high_jobs);
    EXPECT_EQ(one.r.status, 1) << one.r.err;
    EXPECT_EQ(many.r.status, 1) << many.r.err;
    EXPECT_NE(many.pool.find("fell back"), std::string::npos) << many.pool;
    ASSERT_TRUE(one.wav.valid && many.wav.valid);
    EXPECT_GT(one.wav.data.size(), 30u * rate * 6);
    EXPECT_TRUE(one.wav.data == many.wav.data);
}

// Standard input cannot seek: the frames before the start are decoded and
// dropped, and the stream is the seekable file's.
TEST_F(range_test, standard_input_gives_the_seekable_files_output)
{
    const std::vector<std::string> range = {"-b", "3", "--start", "12.34", "--end", "1322999f", "-o"};
    std::vector<std::string> args = range;
    args.push_back(shared->dir.file("long.ogg"));
    const run_result file = run_quillo(args);
    ASSERT_EQ(file.status, 0) << file.err;
    args = range;
    args.push_back("-");
    run_settings from_pipe;
    from_pipe.stdin_data = read_file(shared->dir.file("long.ogg"));
    const run_result piped = run_quillo(args, from_pipe);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const wav_file a = parse_wav(file.out), b = parse_wav(piped.out);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.data.size(), static_cast<size_t>(1322999 - 544194) * 6);
    EXPECT_TRUE(a.data == b.data);
}

// A file whose stream starts late counts its frames from its first one,
// as its whole decode does, at any -j.
TEST_F(range_test, stream_that_starts_late)
{
    if (!shared->late)
        GTEST_SKIP() << "ffmpeg is not there to make the file";
    const ranged_run whole = run_on("late.ogg", {}, 1);
    ASSERT_EQ(whole.r.status, 0) << whole.r.err;
    const std::string expected = cut(whole.wav, 100000, 700001);
    for (int jobs : {1, high_jobs}) {
        const ranged_run part = run_on("late.ogg", {"--start", "100000f", "--end", "700001f"}, jobs);
        ASSERT_EQ(part.r.status, 0) << part.r.err;
        EXPECT_TRUE(part.wav.data == expected) << "-j " << jobs;
    }
}

// A start at or beyond a file's end fails that file, with no output, and the
// run goes on; on standard input it is found at the end.
TEST_F(range_test, start_beyond_the_end_fails_the_file)
{
    for (int jobs : {1, high_jobs}) {
        temp_dir out;
        const run_result r = run_quillo({"-j", std::to_string(jobs), "--output-dir", out.path, "--start", "0:15",
                                         shared->dir.file("chained.ogg"), shared->dir.file("long.ogg")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ERROR: --start 0:15.000 is at or beyond the end of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 2 files failed"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(out.file("chained.wav")));
        EXPECT_TRUE(file_exists(out.file("long.wav")));
    }
    run_settings from_pipe;
    from_pipe.stdin_data = read_file(shared->dir.file("chained.ogg"));
    const run_result r = run_quillo({"-o", "--start", "20", "-"}, from_pipe);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: --start 0:20.000 is at or beyond the end of "), std::string::npos) << r.err;
}

// Seconds against frames are compared at the file's rate: an empty range
// fails the file.
TEST_F(range_test, empty_at_the_files_rate_fails_the_file)
{
    temp_dir out;
    const run_result r =
        run_quillo({"--output-dir", out.path, "--start", "10", "--end", "441000f", shared->dir.file("long.ogg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: --end 0:10.000 is not after --start 0:10.000 at the 44100Hz of "), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(out.file("long.wav")));
}

struct refusal {
    std::vector<std::string> args;
    const char* said;
};

void PrintTo(const refusal& c, std::ostream* os) { *os << c.said; }

const refusal refusals[] = {
    {{"--start", "abc"}, "ERROR: --start abc not recognised"},
    {{"--start", "-1"}, "ERROR: --start -1 not recognised"},
    {{"--end", "1:75"}, "ERROR: --end 1:75 not recognised"},
    {{"--start", "1.5.2"}, "ERROR: --start 1.5.2 not recognised"},
    {{"--end", ""}, "ERROR: --end  not recognised"},
    {{"--start", "12ff"}, "ERROR: --start 12ff not recognised"},
    {{"--start", "2:00", "--end", "1:00"}, "ERROR: --end 1:00 is not after --start 2:00"},
    {{"--start", "100f", "--end", "100f"}, "ERROR: --end 100f is not after --start 100f"},
    {{"--end", "0.0"}, "ERROR: --end 0.0 is not after the start of the file"},
};

class range_refusals : public range_test, public testing::WithParamInterface<refusal> {};

TEST_P(range_refusals, one_line_status_1_nothing_written)
{
    temp_dir out;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--output-dir", out.path, shared->dir.file("long.ogg")});
    const run_result r = run_quillo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(GetParam().said, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    DIR* d = opendir(out.path.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(d);
    EXPECT_EQ(entries, 0);
}

INSTANTIATE_TEST_SUITE_P(values, range_refusals, testing::ValuesIn(refusals));

}  // namespace
