// Real signals sent to build/quillo part way through a long file: the WAV it
// leaves is read back with Python's wave module (a reader that shares no code
// with ours), whose header must state exactly the whole frames the file
// holds, each the decoder's own; the console says what is incomplete; the
// files after it are not begun; the process ends by the signal, so that a
// shell reports 128 + its number. A second signal ends a stuck program at
// once; a signal ignored at the start (nohup) stays ignored; playing stops
// at once instead of playing out the queue.
//
// "Part way" is made certain rather than hoped for: once the output has
// begun to grow, the test stops the program (SIGSTOP), checks that it has not
// finished, sends the signal and lets it go on (SIGCONT). The signal then
// lands wherever the program was, as a user's Ctrl-C does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// The long input: ten minutes of stereo at 8 kHz, small to make and to keep,
// long enough that decoding is still going when the signal comes.
constexpr long long long_frames = 600LL * 8000;

long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A count as the console shows it: 4800000 as "4,800,000".
std::string grouped(long long n)
{
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string minutes(long long frames, long rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", frames / rate / 60, frames / rate % 60);
    return text;
}

// What a shell reports for the run: 128 + the signal that ended it.
int shell_status(const run_result& r) { return r.signal != 0 ? 128 + r.signal : r.status; }

// The first frames of the decode, as the bytes of a 16- or 24-bit WAV.
std::string pcm_bytes(const std::vector<int16_t>& samples, size_t count, int bytes_per_sample)
{
    std::string b;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(samples[i] * (bytes_per_sample == 3 ? 256 : 1));
        for (int k = 0; k < bytes_per_sample; ++k)
            b += static_cast<char>(v >> (8 * k));
    }
    return b;
}

// What Python's wave module makes of a WAV file: the frames it reads, after
// checking that the header states exactly what the file holds.
struct python_view {
    bool ok = false;      // the script found the header truthful
    std::string said;     // its one line: the shape, or what is wrong
    long long frames = -1;
    std::string data;     // the frames' bytes
};

python_view read_with_python(const std::string& wav, const std::string& raw)
{
    python_view v;
    const run_result r = run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", wav, raw});
    v.said = r.out + r.err;
    v.ok = r.status == 0;
    const size_t at = r.out.find("frames=");
    if (v.ok && at != std::string::npos)
        v.frames = std::stoll(r.out.substr(at + 7));
    v.data = read_file(raw);
    return v;
}

class interrupt_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_fixture(long_ogg, {"--rate", "8000", "--frames", std::to_string(long_frames)}));
        ASSERT_TRUE(make_fixture(short_ogg, {"--rate", "8000", "--frames", "4000"}));
        reference = decode_with_tremor(long_ogg);
        ASSERT_TRUE(reference.ok);
        ASSERT_EQ(reference.samples.size(), static_cast<size_t>(long_frames) * 2);
    }

    // Starts quillo, waits until grown() says its output has begun, stops
    // it there, sends signal_number and lets it go on. False (after a test
    // failure) when the program ended before it could be stopped.
    bool interrupt_part_way(background_run* run, const std::vector<std::string>& args, int signal_number,
                            const std::function<bool()>& grown, const run_settings& settings = {})
    {
        std::vector<std::string> argv{quillo_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!start_program(run, argv, settings))
            return false;
        if (!read_until(run, grown, 60)) {
            ADD_FAILURE() << "the output never grew; stderr: " << run->err;
            return false;
        }
        kill(run->pid, SIGSTOP);
        if (!still_running(run)) {
            ADD_FAILURE() << "the program finished before the signal could be sent";
            return false;
        }
        kill(run->pid, signal_number);
        kill(run->pid, SIGCONT);
        return true;
    }

    std::function<bool()> wav_grown(const std::string& wav)
    {
        return [wav] { return file_size(wav) > 44 + 16384; };
    }

    temp_dir dir;
    const std::string long_ogg = dir.file("long.ogg");
    const std::string long_wav = dir.file("long.wav");
    const std::string short_ogg = dir.file("short.ogg");
    decoded_audio reference;
};

struct signal_case {
    const char* name;
    int signal_number;
    int shell_status;     // what a shell reports: 128 + the number
    const char* bits;     // -b
    int bytes_per_sample;
    bool quiet;           // -q: the interrupt's lines are all there is
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

const signal_case signal_cases[] = {
    {"sigint_16bit", SIGINT, 130, "2", 2, false},
    {"sigterm_24bit", SIGTERM, 143, "3", 3, false},
    {"sighup_16bit_quiet", SIGHUP, 129, "2", 2, true},
};

class interrupt_signal_test : public interrupt_test, public testing::WithParamInterface<signal_case> {};

TEST_P(interrupt_signal_test, leaves_a_wav_whose_header_states_the_whole_frames_written)
{
    const signal_case& c = GetParam();
    background_run run;
    std::vector<std::string> args{"-b", c.bits, long_ogg, short_ogg};
    if (c.quiet)
        args.insert(args.begin(), "-q");
    ASSERT_TRUE(interrupt_part_way(&run, args, c.signal_number, wav_grown(long_wav)));
    const run_result r = finish_program(&run, 60);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.signal, c.signal_number) << "exit status " << r.status << "; " << r.err;
    EXPECT_EQ(shell_status(r), c.shell_status);

    const python_view wav = read_with_python(long_wav, dir.file("long.raw"));
    ASSERT_TRUE(wav.ok) << wav.said;
    EXPECT_TRUE(wav_is_consistent(read_file(long_wav)));
    EXPECT_GT(wav.frames, 0);
    EXPECT_LT(wav.frames, long_frames);
    EXPECT_TRUE(wav.data == pcm_bytes(reference.samples, static_cast<size_t>(wav.frames) * 2, c.bytes_per_sample))
        << "the frames are not the decoder's";

    const std::string said = "\n Interrupted: " + long_wav + " is incomplete, " + minutes(wav.frames, 8000) +
                             " of 10:00 written (" + grouped(wav.frames) + " of 4,800,000 frames).\n" +
                             " 1 remaining input file was not decoded.\n";
    if (c.quiet) {
        EXPECT_EQ(r.err, said);
    } else {
        ASSERT_GE(r.err.size(), said.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << r.err;
    }
    EXPECT_EQ(r.err.find("Done decoding"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("short.wav"))) << "a file after the interrupt was decoded";
}

INSTANTIATE_TEST_SUITE_P(signals, interrupt_signal_test, testing::ValuesIn(signal_cases),
                         [](const testing::TestParamInfo<signal_case>& i) { return i.param.name; });

TEST_F(interrupt_test, standard_output_stops_after_the_block_with_what_was_written_flushed)
{
    background_run run;
    ASSERT_TRUE(interrupt_part_way(&run, {"-o", long_ogg, short_ogg}, SIGINT,
                                   [&run] { return run.out.size() > 44 + 16384; }));
    const run_result r = finish_program(&run, 60);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, SIGINT) << "exit status " << r.status << "; " << r.err;
    EXPECT_EQ(shell_status(r), 130);

    // The header went out at the start with the whole length; the stream
    // behind it is whole frames, each the decoder's, every one flushed.
    const wav_file w = parse_wav(r.out);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, static_cast<uint32_t>(long_frames * 4));
    ASSERT_EQ(w.data.size() % 4, 0u);
    const long long frames = static_cast<long long>(w.data.size() / 4);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, long_frames);
    EXPECT_TRUE(w.data == pcm_bytes(reference.samples, static_cast<size_t>(frames) * 2, 2));
    EXPECT_EQ(r.err, "\n Interrupted: the WAV stream of " + long_ogg + " on standard output is incomplete, " +
                         minutes(frames, 8000) + " of 10:00 written (" + grouped(frames) +
                         " of 4,800,000 frames).\n 1 remaining input file was not decoded.\n");
}

struct second_case {
    const char* name;
    int first, second;
};

void PrintTo(const second_case& c, std::ostream* os) { *os << c.name; }

const second_case second_cases[] = {
    {"sigint_twice", SIGINT, SIGINT},
    {"sigterm_after_sigint", SIGINT, SIGTERM},
};

class interrupt_second_test : public interrupt_test, public testing::WithParamInterface<second_case> {};

// A reader that has stopped reading holds the program in a write: the first
// signal waits for the block in hand, the second ends the program at once.
TEST_P(interrupt_second_test, ends_a_program_held_by_a_stalled_pipe_at_once)
{
#ifdef QUILLO_SANITIZE_THREAD
    GTEST_SKIP() << "ThreadSanitizer holds signals back during a blocked write";
#endif
    const second_case& c = GetParam();
    background_run run;
    ASSERT_TRUE(start_program(&run, {quillo_path(), "-o", long_ogg}));
    const auto never = [] { return false; };
    read_until(&run, never, 0.5, false);  // its standard output is full by now
    ASSERT_TRUE(still_running(&run));
    kill(run.pid, c.first);
    read_until(&run, never, 0.5, false);
    ASSERT_TRUE(still_running(&run)) << "the first signal did not wait for the block: " << run.err;

    kill(run.pid, c.second);
    const double sent = now_seconds();
    read_until(&run, [&run] { return !still_running(&run); }, 10, false);
    EXPECT_LT(now_seconds() - sent, 5.0) << "the second signal did not end the program";
    const run_result r = finish_program(&run, 10);
    EXPECT_EQ(r.signal, c.second);
    EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << "the block in hand was finished after all";
}

INSTANTIATE_TEST_SUITE_P(pairs, interrupt_second_test, testing::ValuesIn(second_cases),
                         [](const testing::TestParamInfo<second_case>& i) { return i.param.name; });

// nohup starts a program with SIGHUP ignored so that it outlives its
// terminal: it must then decode on to the end.
TEST_F(interrupt_test, a_signal_ignored_at_the_start_stays_ignored)
{
    background_run run;
    run_settings settings;
    settings.ignored_signals = {SIGHUP};
    ASSERT_TRUE(interrupt_part_way(&run, {long_ogg}, SIGHUP, wav_grown(long_wav), settings));
    const run_result r = finish_program(&run, 60);
    EXPECT_EQ(r.status, 0) << "signal " << r.signal << "; " << r.err;
    EXPECT_NE(r.err.find("Done decoding all input files."), std::string::npos) << r.err;
    const python_view wav = read_with_python(long_wav, dir.file("long.raw"));
    ASSERT_TRUE(wav.ok) << wav.said;
    EXPECT_EQ(wav.frames, long_frames);
}

#ifdef QUILLO_CLOCK_DEVICE
struct playing_case {
    const char* name;
    const char* seconds;  // the input's length at 8 kHz; 32 queued blocks hold about 16 seconds
};

void PrintTo(const playing_case& c, std::ostream* os) { *os << c.name; }

const playing_case playing_cases[] = {
    {"while_decoding", "60"},
    {"while_the_queue_plays_out", "10"},
};

class interrupt_playing_test : public interrupt_test, public testing::WithParamInterface<playing_case> {};

// The test's clock device plays in real time and keeps what had been heard
// when it was stopped: an interrupted player must stop it at once rather
// than play out seconds of queued sound. (That every buffer then comes back
// and is released, tests/output/playback_test.cpp counts.)
TEST_P(interrupt_playing_test, stops_the_device_at_once)
{
    const playing_case& c = GetParam();
    temp_dir home;
    const std::string ogg = dir.file("play.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--rate", "8000", "--channels", "1", "--seconds", c.seconds}));
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    write_file(home.file(".asoundrc"), std::string("pcm_type.quillo_clock { lib \"") + QUILLO_CLOCK_DEVICE +
                                           "\" }\npcm.!default { type quillo_clock; file \"" +
                                           home.file("heard") + "\" }\n");
    run_settings settings;
    settings.env = {"HOME=" + home.path};
    settings.unset_env = {"ALSA_CONFIG_PATH", "ALSA_CARD", "ALSA_PCM_CARD", "ALSA_PCM_DEVICE", "XDG_CONFIG_HOME"};

    background_run run;
    ASSERT_TRUE(start_program(&run, {quillo_path(), "-p", ogg, short_ogg}, settings));
    ASSERT_TRUE(read_until(&run, [&run] { return run.err.find(" Played ") != std::string::npos; }, 30)) << run.err;
    read_until(&run, [] { return false; }, 1.0);
    ASSERT_TRUE(still_running(&run));
    kill(run.pid, SIGINT);
    const double sent = now_seconds();
    const run_result r = finish_program(&run, 60);
    EXPECT_LT(now_seconds() - sent, 4.0) << "the queue was played out";
    EXPECT_EQ(r.signal, SIGINT) << "exit status " << r.status << "; " << r.err;
    EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    const std::string said =
        "\n Interrupted: playing of " + ogg + " stopped.\n 1 remaining input file was not decoded.\n";
    ASSERT_GE(r.err.size(), said.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << r.err;

    // What was heard is the start of the file, and no more than the few
    // seconds that passed.
    const std::string heard = read_file(home.file("heard"));
    const std::string samples(reinterpret_cast<const char*>(expected.samples.data()), expected.samples.size() * 2);
    EXPECT_GT(heard.size(), 0u);
    EXPECT_LT(heard.size(), 6u * 8000 * 2) << "more was heard than had time to play";
    EXPECT_TRUE(samples.compare(0, heard.size(), heard) == 0) << "what was heard is not the start of the file";
}

INSTANTIATE_TEST_SUITE_P(moments, interrupt_playing_test, testing::ValuesIn(playing_cases),
                         [](const testing::TestParamInfo<playing_case>& i) { return i.param.name; });
#endif

}  // namespace
