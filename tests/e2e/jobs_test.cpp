// Decoding on several threads gives what one thread gives: every WAV byte,
// every byte on standard output, every byte on the console and the exit
// status, for every format, with and without dither (which runs on from file
// to file), with ReplayGain, for chained, surround and damaged files and for
// batches. The memory the program takes stays bounded however many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ogg_pages.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::read_file;
using test_support::run_quillo;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;
using test_support::write_file;

// Lengths of the inputs in seconds. ThreadSanitizer runs the program some
// twenty times slower, so there every input is about a fifth as long: each
// case still cuts its files into several segments that must join (a
// segment is at least 128 Ki frames), and the cases are the same.
#ifdef QUILLO_SANITIZE_THREAD
constexpr double length_scale = 0.2;
#else
constexpr double length_scale = 1.0;
#endif
std::string seconds(double full_length)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", full_length * length_scale);
    return text;
}

// The inputs, made once for all the cases.
class inputs {
public:
    static inputs& get()
    {
        static inputs all;
        return all;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok = true;

private:
    inputs()
    {
        const std::vector<std::string> tags = {"--comment", "REPLAYGAIN_TRACK_GAIN=-4.00 dB", "--comment",
                                               "REPLAYGAIN_TRACK_PEAK=0.7", "--comment",
                                               "REPLAYGAIN_ALBUM_GAIN=+3.00 dB"};
        auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        ok = make_fixture(path("long.ogg"),
                          with({"--seconds", seconds(60), "--signal", "noise", "--amplitude", "0.7", "--quality", "0.1"}, tags)) &&
             make_fixture(path("six.ogg"), {"--channels", "6", "--seconds", seconds(30), "--signal", "noise", "--quality", "0"}) &&
             make_fixture(path("mono.ogg"),
                          {"--rate", "22050", "--channels", "1", "--seconds", seconds(90), "--signal", "sweep"}) &&
             make_fixture(path("chained.ogg"), {"--seconds", seconds(20), "--signal", "noise", "--quality", "0", "--link",
                                                "--seconds", seconds(20), "--signal", "sweep", "--link", "--seconds",
                                                seconds(20)}) &&
             make_fixture(path("header_page.ogg"), {"--seconds", seconds(20), "--signal", "noise", "--quality", "0",
                                                    "--header-page-packets", "12"}) &&
             make_fixture(path("changes.ogg"), {"--seconds", seconds(20), "--signal", "noise", "--quality", "0", "--link",
                                                "--channels", "1", "--seconds", seconds(10)});
        for (int i = 0; ok && i < 4; ++i)
            ok = make_fixture(path("short" + std::to_string(i) + ".ogg"),
                              {"--seconds", std::to_string(2 + i), "--signal", i % 2 ? "sweep" : "noise",
                               "--channels", std::to_string(1 + i % 2), "--quality", "0"});
        // A first link of headers only, then the audio in another shape: the
        // file's first stream is the one the decoder's open passes on to.
        ok = ok && make_fixture(path("after_empty.ogg"), {"--seconds", seconds(30), "--signal", "noise",
                                                          "--quality", "0", "--serial", "77"});
        if (!ok)
            return;
        write_file(path("empty_first_link.ogg"),
                   read_file(QUILLO_SOURCE_DIR "/tests/fixtures/hostile/no-frames-headers-only.ogg") +
                       read_file(path("after_empty.ogg")));
        const std::string long_bytes = read_file(path("long.ogg"));
        const size_t pages = test_support::ogg_pages(long_bytes).size();
        write_file(path("holes.ogg"), test_support::ogg_drop_page(long_bytes, pages * 3 / 5));
        std::string flipped = long_bytes;
        for (size_t bit = flipped.size() * 8 / 4; bit < flipped.size() * 8; bit += flipped.size() * 8 / 5 + 13)
            flipped = test_support::ogg_flip_bit(flipped, bit);
        write_file(path("flipped.ogg"), flipped);
        write_file(path("cut.ogg"), long_bytes.substr(0, long_bytes.size() * 3 / 4));
    }
    temp_dir dir_;
};

struct jobs_case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> inputs;  // names among the made inputs, or missing ones
};

const std::vector<std::string> batch = {"short0.ogg", "short1.ogg", "short2.ogg", "short3.ogg", "long.ogg"};

const jobs_case jobs_cases[] = {
    {"s16", {}, {"long.ogg"}},
    {"u8", {"-b", "1"}, {"long.ogg"}},
    {"s24_heavy", {"-b", "3", "-d", "4"}, {"long.ogg"}},
    {"s32_plain_dither", {"-b", "4", "-d", "1"}, {"long.ogg"}},
    {"float", {"-b", "5"}, {"long.ogg"}},
    {"float_replaygain", {"-b", "5", "-r"}, {"long.ogg"}},
    {"light_replaygain", {"-d", "2", "-r"}, {"long.ogg"}},
    {"medium_album", {"-a", "-d", "3"}, {"long.ogg"}},
    {"six_channels", {}, {"six.ogg"}},
    {"six_channels_heavy", {"-d", "4"}, {"six.ogg"}},
    {"six_channels_s24", {"-b", "3"}, {"six.ogg"}},
    {"mono_dither", {"-d", "1"}, {"mono.ogg"}},
    {"chained", {}, {"chained.ogg"}},
    {"chained_heavy", {"-d", "4"}, {"chained.ogg"}},
    {"chained_changes_shape", {}, {"changes.ogg"}},
    {"first_link_without_audio", {"-d", "4"}, {"empty_first_link.ogg"}},
    {"audio_on_the_setup_headers_page", {"-d", "4"}, {"header_page.ogg"}},
    {"full_audio_on_the_setup_headers_page", {"-F", "-b", "3"}, {"header_page.ogg"}},
    {"hole", {}, {"holes.ogg"}},
    {"hole_heavy", {"-d", "4"}, {"holes.ogg"}},
    {"bits_flipped", {"-b", "3"}, {"flipped.ogg"}},
    {"cut_short", {"-d", "1"}, {"cut.ogg"}},
    {"batch_dither_runs_on", {"-d", "4"}, batch},
    {"batch_plain_dither", {"-d", "1", "-b", "1"}, batch},
    {"batch_with_failures", {}, {"short0.ogg", "missing.ogg", "short1.ogg", "holes.ogg", "short2.ogg"}},
    {"stdout", {"-o"}, {"long.ogg"}},
    {"stdout_chained_dither", {"-o", "-b", "3", "-d", "2"}, {"chained.ogg"}},
    {"stdout_batch", {"-o", "-d", "4"}, batch},
    {"stdout_replaygain", {"-o", "-r", "-b", "5"}, {"long.ogg", "six.ogg"}},
    {"full_s24", {"-F", "-b", "3"}, {"long.ogg"}},
    {"full_float_replaygain", {"-F", "-b", "5", "-r"}, {"long.ogg"}},
    {"full_s16_heavy", {"-F", "-d", "4"}, {"long.ogg"}},
    {"full_u8_plain_dither", {"-F", "-b", "1", "-d", "1"}, {"long.ogg"}},
    {"full_six_channels_s32", {"-F", "-b", "4"}, {"six.ogg"}},
    {"full_chained_dither", {"-F", "-d", "2"}, {"chained.ogg"}},
    {"full_chained_changes_shape", {"-F", "-b", "5"}, {"changes.ogg"}},
    {"full_hole_and_flipped", {"-F", "-b", "3", "-d", "4"}, {"holes.ogg", "flipped.ogg", "cut.ogg"}},
    {"full_stdout_batch", {"-F", "-o", "-b", "5"}, batch},
};

// One run in a folder of its own, with links to the inputs so that every
// output lands in that folder under the same names.
struct run_output {
    run_result r;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes of every WAV written
};

run_output run_in_folder(const jobs_case& c, const std::string& jobs)
{
    temp_dir dir;
    for (const std::string& name : c.inputs) {
        const std::string target = inputs::get().path(name);
        if (test_support::file_exists(target)) {
            EXPECT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        }
    }
    std::vector<std::string> args = {"-j", jobs};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    run_settings settings;
    settings.cwd = dir.path;
    run_output out;
    out.r = run_quillo(args, settings);
    for (const std::string& name : c.inputs) {
        const std::string wav = name.substr(0, name.rfind('.')) + ".wav";
        if (test_support::file_exists(dir.file(wav)))
            out.files.push_back({wav, read_file(dir.file(wav))});
    }
    return out;
}

// What differs between two runs, or an empty text.
std::string differences(const run_output& one, const run_output& many, const std::string& jobs)
{
    std::string what;
    if (one.r.status != many.r.status || one.r.signal != many.r.signal)
        what += "status " + std::to_string(one.r.status) + " against " + std::to_string(many.r.status) + "\n";
    if (one.r.err != many.r.err)
        what += "console text differs:\n--- -j 1\n" + one.r.err + "\n--- -j " + jobs + "\n" + many.r.err + "\n";
    if (one.r.out != many.r.out)
        what += "standard output differs (" + std::to_string(one.r.out.size()) + " and " +
                std::to_string(many.r.out.size()) + " bytes)\n";
    if (one.files.size() != many.files.size())
        what += "other WAV files written\n";
    for (size_t i = 0; i < one.files.size() && i < many.files.size(); ++i)
        if (one.files[i] != many.files[i])
            what += one.files[i].first + " differs\n";
    return what;
}

TEST(jobs, every_byte_as_on_one_thread)
{
    ASSERT_TRUE(inputs::get().ok);
    const std::vector<std::string> counts = {"2", "3", "16"};
    const size_t cases = sizeof jobs_cases / sizeof jobs_cases[0];
    std::vector<std::string> failures(cases);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < cases; i = next++) {
            const jobs_case& c = jobs_cases[i];
            const run_output one = run_in_folder(c, "1");
            if (one.r.signal != 0 || one.r.timed_out) {
                failures[i] = std::string(c.name) + ": -j 1 did not end by itself\n";
                continue;
            }
            for (const std::string& jobs : counts) {
                const std::string d = differences(one, run_in_folder(c, jobs), jobs);
                if (!d.empty())
                    failures[i] += std::string(c.name) + " with -j " + jobs + ": " + d;
            }
        }
    };
    // Each run has threads of its own: a few runs at a time are plenty.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    std::string all;
    for (const std::string& f : failures)
        all += f;
    EXPECT_EQ(all, "");
}

// However many threads are asked for, and however long the input, the
// program's memory stays within a quarter of a gigabyte; on one thread it
// stays as small as it always was.
TEST(jobs, memory_stays_bounded)
{
#ifdef QUILLO_SANITIZED
    GTEST_SKIP() << "a sanitizer's own memory would be measured";
#endif
    temp_dir dir;
    const std::string ogg = dir.file("long.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "600", "--signal", "noise", "--quality", "-0.1", "--channels", "2"}));
    run_settings settings;
    settings.timeout_seconds = 300;
    // The peak a child reports counts from before its exec, so the test
    // process keeps no large output of its own while it runs them.
    const run_result one = run_quillo({"-j", "1", ogg}, settings);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_LE(one.max_rss_kib, 16 * 1024);
    const run_result many = run_quillo({"-j", "64", ogg}, settings);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_LE(many.max_rss_kib, 256 * 1024);
    EXPECT_EQ(test_support::parse_wav(read_file(dir.file("long.wav"))).data_size, 600u * 44100 * 4);
    RecordProperty("peak_kib_j1", static_cast<int>(one.max_rss_kib));
    RecordProperty("peak_kib_j64", static_cast<int>(many.max_rss_kib));
}

struct count_case {
    const char* given;
    bool warned;
};

// -j takes a whole number of at least 1; anything else is warned about and
// the default is used, and the run goes on.
TEST(jobs, counts_that_are_not_whole_numbers_are_warned_about)
{
    temp_dir dir;
    const std::string ogg = dir.file("a.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "3000"}));
    const count_case cases[] = {{"1", false},  {"4", false},  {"1000", false}, {"0", true},
                                {"-2", true},  {"x", true},   {"2x", true},    {"1.5", true},
                                {"", true},    {" 3", true}};
    for (const count_case& c : cases) {
        const run_result r = run_quillo({"-j", c.given, ogg});
        EXPECT_EQ(r.status, 0) << c.given;
        const std::string warning = std::string("Warning: job count ") + c.given + " not recognised, using default\n";
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << "'" << c.given << "': " << r.err;
    }
    const run_result r = run_quillo({"--jobs=3", ogg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
}

}  // namespace
