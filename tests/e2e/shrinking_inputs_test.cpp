// Inputs cut short while a -j 15 run opens them: six copies of one file,
// five of them truncated (to 0, 20, 58 and 3000 bytes) in the first few
// milliseconds of the run, when the workers are opening them. A worker's
// decoder must not be left looking for pages that are gone: every run ends
// by itself, in time, with status 0 or 1, and leaves only WAV files whose
// headers state what they hold; the copy left whole is decoded as one thread
// decodes it. Ctrl-C in such a run ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// The lengths the copies after the first are cut to.
const long cut_lengths[] = {0, 20, 58, 3000, 20};
constexpr int copies = 6;
constexpr int rounds = 10;
constexpr int time_limit_seconds = 30;

class shrinking_inputs : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        source_dir = new temp_dir;
        ok = make_fixture(source_dir->file("source.ogg"),
                          {"--seconds", "40", "--signal", "noise", "--quality", "0"});
        if (!ok)
            return;
        const run_result one = run_quillo({"-q", "-j", "1", source_dir->file("source.ogg")});
        ok = one.status == 0;
        whole_wav = read_file(source_dir->file("source.wav"));
    }
    static void TearDownTestSuite()
    {
        delete source_dir;
        source_dir = nullptr;
    }

    // Starts quillo -j 15 over fresh copies in dir, then cuts all but the
    // first, a millisecond apart, the first after start_ms: the rounds
    // spread the cuts over the time the workers open the copies.
    static void start_and_cut(background_run* run, const temp_dir& dir, int start_ms)
    {
        const std::string bytes = read_file(source_dir->file("source.ogg"));
        std::vector<std::string> args{quillo_path(), "-j", "15"};
        for (int i = 0; i < copies; ++i) {
            write_file(dir.file("c" + std::to_string(i) + ".ogg"), bytes);
            args.push_back(dir.file("c" + std::to_string(i) + ".ogg"));
        }
        ASSERT_TRUE(start_program(run, args));
        std::this_thread::sleep_for(std::chrono::microseconds(start_ms * 1000));
        for (int i = 1; i < copies; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(truncate(dir.file("c" + std::to_string(i) + ".ogg").c_str(), cut_lengths[i - 1]), 0);
        }
    }

    // Every WAV the run left states what it holds; the whole copy's, when
    // it was decoded to its end, is the one thread's.
    static void check_outputs(const temp_dir& dir, bool whole_done)
    {
        for (int i = 0; i < copies; ++i) {
            const std::string wav = dir.file("c" + std::to_string(i) + ".wav");
            if (!file_exists(wav))
                continue;
            SCOPED_TRACE(wav);
            const std::string bytes = read_file(wav);
            EXPECT_TRUE(wav_is_consistent(bytes));
            if (i == 0 && whole_done) {
                EXPECT_TRUE(bytes == whole_wav) << "the whole copy is not decoded as on one thread";
            }
        }
    }

    static temp_dir* source_dir;
    static bool ok;
    static std::string whole_wav;
};

temp_dir* shrinking_inputs::source_dir = nullptr;
bool shrinking_inputs::ok = false;
std::string shrinking_inputs::whole_wav;

TEST_F(shrinking_inputs, every_run_ends_by_itself)
{
    ASSERT_TRUE(ok);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_dir dir;
        background_run run;
        start_and_cut(&run, dir, round * 25 / rounds);
        const run_result r = finish_program(&run, time_limit_seconds);
        ASSERT_TRUE(ended_cleanly(r));
        // The whole copy decodes; each cut one fails with a message.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("c1.ogg"), std::string::npos) << r.err;
        check_outputs(dir, true);
    }
}

TEST_F(shrinking_inputs, ctrl_c_ends_the_run)
{
    ASSERT_TRUE(ok);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_dir dir;
        background_run run;
        start_and_cut(&run, dir, round * 4);
        // Once the whole copy is written, where the writer waits on the
        // workers of the cut ones (or the run has ended by then).
        read_until(&run, [&run] { return run.err.find("c1.ogg") != std::string::npos; }, 10);
        kill(run.pid, SIGINT);
        const run_result r = finish_program(&run, time_limit_seconds);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
        // Ended by the signal, or done before it came.
        EXPECT_TRUE(r.signal == SIGINT || r.status == 0 || r.status == 1)
            << "signal " << r.signal << ", status " << r.status << "; " << r.err;
        check_outputs(dir, r.signal == 0);
    }
}

}  // namespace
