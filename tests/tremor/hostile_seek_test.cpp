// Seeking in files made to reach Tremor's own undefined behaviour, which our
// Tremor mends (vorbisfile_fast.c): the seek-uninit files, where Tremor's
// page seek reads a packet it never filled and, with -1 on the stack there,
// loops for ever; and seek-then-crash, where it takes in a page whose bytes
// later reads had overwritten, says the decoder is at frame 91,328 of 4,096,
// and the reads after it write outside libogg's buffer. Each seek here runs
// on a stack filled with 0xFF (tremor_dump.c's --seek). The files are small
// and committed (tests/fixtures/hostile/), so these tests run everywhere.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace test_support;

namespace {

const std::string hostile = QUILLO_SOURCE_DIR "/tests/fixtures/hostile/";

// One seek of a --seek line: "page 783: -136 tell -1 read ...".
struct seek_result {
    std::string kind;  // "page" or "pcm"
    long long position = 0, result = 0, tell = 0;
};

struct seek_run {
    long long total = -1;
    std::vector<seek_result> seeks;
};

seek_run parse(const std::string& line)
{
    seek_run run;
    const size_t at = line.find(": total ");
    if (at == std::string::npos)
        return run;
    std::istringstream in(line.substr(at + 8));
    in >> run.total;
    std::string bar;
    seek_result s;
    char colon;
    std::string word, digest;
    long long bytes;
    while (in >> bar >> s.kind >> s.position >> colon >> s.result >> word >> s.tell >> word >> bytes >> digest)
        run.seeks.push_back(s);
    return run;
}

class tremor_hostile_seeks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(QUILLO_TREMOR_KIND) != "own")
            GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library, which has these faults, "
                            "is linked)";
    }

    // Runs the seeks over `file` on each SIMD path; each run must end by
    // itself, cleanly.
    std::vector<seek_run> run_seeks(const std::string& name)
    {
        const std::string path = hostile + name;
        std::vector<seek_run> runs;
        EXPECT_TRUE(file_exists(path)) << path;
        for (const char* simd : {"", "sse2", "portable"}) {
            run_settings settings;
            settings.timeout_seconds = 20;
            if (*simd)
                settings.env = {std::string("QUILLO_TREMOR_SIMD=") + simd};
            else
                settings.unset_env = {"QUILLO_TREMOR_SIMD", "QUILLO_SIMD"};
            const run_result r = run_program({QUILLO_DUMP_OURS, "--seek", path}, settings);
            EXPECT_FALSE(r.timed_out) << name << " " << simd << ": a seek never returned";
            EXPECT_EQ(r.status, 0) << name << " " << simd << ": signal " << r.signal << "\n" << r.err;
            runs.push_back(parse(r.out));
        }
        return runs;
    }
};

// Every seek ends, with success or an error code; a successful one leaves
// the decoder inside the file.
void expect_sane(const std::string& name, const seek_run& run)
{
    ASSERT_GT(run.total, 0) << name;
    ASSERT_EQ(run.seeks.size(), 38u) << name << ": every seek reported";
    for (const seek_result& s : run.seeks) {
        if (s.result == 0) {
            EXPECT_GE(s.tell, 0) << name << " " << s.kind << " " << s.position;
            EXPECT_LE(s.tell, run.total) << name << " " << s.kind << " " << s.position;
            // ov_pcm_seek lands where it was asked, or at the end when the
            // file ends before.
            if (s.kind == "pcm") {
                EXPECT_TRUE(s.tell == s.position || s.tell == run.total) << name << " pcm " << s.position
                                                                         << ": tell " << s.tell;
            }
        } else {
            EXPECT_LT(s.result, 0) << name << " " << s.kind << " " << s.position;
        }
    }
}

TEST_F(tremor_hostile_seeks, a_packet_never_filled_is_not_read_so_every_seek_ends)
{
    for (const char* name : {"seek-uninit-1.ogg", "seek-uninit-2.ogg"}) {
        const std::vector<seek_run> runs = run_seeks(name);
        for (const seek_run& run : runs)
            expect_sane(name, run);
        // Where Tremor read the unfilled packet, the seek now fails; the
        // same on every path.
        int failed = 0;
        for (const seek_result& s : runs[0].seeks)
            failed += s.result == -136;  // OV_EBADPACKET
        EXPECT_GT(failed, 0) << name;
        for (size_t i = 1; i < runs.size(); ++i)
            EXPECT_EQ(runs[i].seeks.size(), runs[0].seeks.size()) << name;
    }
}

TEST_F(tremor_hostile_seeks, a_page_overwritten_after_reading_is_not_taken_in)
{
    const std::vector<seek_run> runs = run_seeks("seek-then-crash.ogg");
    for (const seek_run& run : runs) {
        expect_sane("seek-then-crash.ogg", run);
        // A third of the way is frame 1365, which Tremor "reached" at
        // frame 91,328.
        ASSERT_EQ(run.total, 4096);
        ASSERT_EQ(run.seeks[35].kind + " " + std::to_string(run.seeks[35].position), "pcm 1365");
    }
}

}  // namespace
