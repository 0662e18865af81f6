// Every kind of seekable file is decoded on the workers, cut into segments
// that join, and gives at the default -j exactly what -j 1 gives: encodes by
// ffmpeg's libvorbis (three qualities, cut, started late, resampled, mono,
// six channels, chained links), by sox and by the reference encoder, made at
// test time from real music when the shared fixture is there (else from
// generated noise). A row whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::read_file;
using test_support::run_program;
using test_support::run_quillo;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;

// The source every encode is made from: a minute of real music as a WAV
// file, or of noise where the real fixture is not there.
class sources {
public:
    static sources& get()
    {
        static sources s;
        return s;
    }
    std::string wav() const { return dir_.file("source.wav"); }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok = false;

private:
    sources()
    {
        const std::string real = std::string(QUILLO_SOURCE_DIR) + "/../shared/fixtures/lavc-20min.ogg";
        std::string ogg = real;
        if (!test_support::file_exists(real)) {
            ogg = dir_.file("noise.ogg");
            if (!make_fixture(ogg, {"--seconds", "70", "--signal", "noise"}))
                return;
        }
        const run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" -q -j 1 -o \"$1\" > \"$2\"",
                                          test_support::quillo_path(), ogg, wav()});
        ok = r.status == 0;
    }
    temp_dir dir_;
};

struct split_case {
    const char* name;
    const char* tool;    // what makes it: ffmpeg, sox, or the fixture maker ("")
    std::string script;  // for ffmpeg and sox: a shell line with $0 the source WAV and $1 the output
    std::vector<std::string> fixture;  // for the fixture maker
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

const std::string ff = "ffmpeg -nostdin -loglevel error -y -t 60 -i \"$0\" ";

const split_case split_cases[] = {
    {"ffmpeg_q0", "ffmpeg", ff + "-c:a libvorbis -q:a 0 \"$1\"", {}},
    {"ffmpeg_q5", "ffmpeg", ff + "-c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_q10", "ffmpeg", ff + "-c:a libvorbis -q:a 10 \"$1\"", {}},
    {"ffmpeg_cut_t", "ffmpeg", "ffmpeg -nostdin -loglevel error -y -i \"$0\" -t 41.3 -c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_started_late_ss", "ffmpeg",
     "ffmpeg -nostdin -loglevel error -y -ss 7.3 -t 50 -i \"$0\" -c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_ts_offset", "ffmpeg", ff + "-output_ts_offset 0.00726 -c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_from_48k", "ffmpeg",
     ff + "-ar 48000 -f wav - | ffmpeg -nostdin -loglevel error -y -i - -ar 44100 -c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_mono", "ffmpeg", ff + "-ac 1 -c:a libvorbis -q:a 5 \"$1\"", {}},
    {"ffmpeg_six_channels", "ffmpeg",
     ff + "-af 'pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.2*c0|BL=c1|BR=c0' -c:a libvorbis -q:a 3 \"$1\"", {}},
    {"ffmpeg_chained", "ffmpeg",
     "for i in 0 1 2; do ffmpeg -nostdin -loglevel error -y -ss $((i * 20)) -t 20 -i \"$0\" -c:a libvorbis "
     "-q:a 4 \"$1.$i.ogg\" || exit 1; done; cat \"$1\".0.ogg \"$1\".1.ogg \"$1\".2.ogg > \"$1\"",
     {}},
    {"sox_q5", "sox", "sox \"$0\" -C 5 \"$1\" trim 0 60", {}},
    {"reference_noise_low", "", "", {"--seconds", "60", "--signal", "noise", "--quality", "-0.1"}},
    {"reference_sweep_high", "", "", {"--seconds", "60", "--signal", "sweep", "--quality", "1"}},
    {"reference_chained", "", "",
     {"--seconds", "20", "--signal", "noise", "--link", "--seconds", "20", "--signal", "sweep", "--link",
      "--seconds", "20"}},
};

class split_table : public testing::TestWithParam<split_case> {};

TEST_P(split_table, decodes_on_the_workers_and_as_on_one_thread)
{
    const split_case& c = GetParam();
    if (*c.tool && test_support::program_path(c.tool).empty())
        GTEST_SKIP() << c.tool << " is not installed";
    ASSERT_TRUE(sources::get().ok);
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    if (*c.tool) {
        const run_result made = run_program({"/bin/sh", "-c", c.script, sources::get().wav(), ogg});
        ASSERT_EQ(made.status, 0) << made.err;
    } else {
        ASSERT_TRUE(make_fixture(ogg, c.fixture));
    }
    const run_result one = run_quillo({"-j", "1", "-o", ogg});
    ASSERT_EQ(one.status, 0) << one.err;
    run_settings report;
    report.env.push_back("QUILLO_POOL_REPORT=1");
    for (const char* jobs : {"4", "15"}) {
        SCOPED_TRACE(jobs);
        const run_result many = run_quillo({"-j", jobs, "-o", ogg}, report);
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_TRUE(many.out == one.out) << "the output differs from -j 1's";
        // Every block from the workers, in segments that all joined, no
        // fallback to the writing thread.
        EXPECT_NE(many.err.find(" blocks from the workers (100.0%)\n"), std::string::npos) << many.err;
        EXPECT_EQ(many.err.find("fell back"), std::string::npos) << many.err;
        const size_t at = many.err.rfind(": ", many.err.find(" segments, "));
        unsigned long segments = 0, joins = 0;
        ASSERT_NE(at, std::string::npos) << many.err;
        ASSERT_EQ(std::sscanf(many.err.c_str() + at, ": %lu segments, %lu joins", &segments, &joins), 2) << many.err;
        EXPECT_GT(segments, 4u);
        EXPECT_EQ(joins, segments - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(encodes, split_table, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<split_case>& i) { return i.param.name; });

}  // namespace
