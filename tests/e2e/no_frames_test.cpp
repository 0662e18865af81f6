// Inputs that give no frame at all: a file too damaged to read on, a chain
// whose second link changes shape before any sample, a file with valid
// headers and no audio. Each WAV left behind, named or on standard output,
// states exactly what it holds: 0 data bytes, a RIFF size of 36. The
// fixtures are committed (tests/fixtures/hostile/) and read in place,
// through links in a scratch folder, so that the WAV files land there.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

const char* const fixture_folder = QUILLO_SOURCE_DIR "/tests/fixtures/hostile";
const char* const fixtures[] = {"no-frames-damaged", "no-frames-two-links", "no-frames-headers-only"};

// The header and size of a WAV that holds nothing.
void expect_empty_wav(const std::string& bytes, const std::string& what)
{
    ASSERT_EQ(bytes.size(), 44u) << what;
    const wav_file w = parse_wav(bytes);
    ASSERT_TRUE(w.valid) << what;
    EXPECT_EQ(w.data_size, 0u) << what;
    EXPECT_EQ(w.riff_size, 36u) << what;
}

class no_frames_test : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        source = std::string(fixture_folder) + "/" + GetParam() + ".ogg";
        ASSERT_EQ(access(source.c_str(), R_OK), 0) << source;
        ASSERT_EQ(symlink(source.c_str(), tmp.file(std::string(GetParam()) + ".ogg").c_str()), 0);
        in_tmp.cwd = tmp.path;
    }
    std::string input() const { return std::string(GetParam()) + ".ogg"; }

    temp_dir tmp;
    std::string source;
    run_settings in_tmp;
};

TEST_P(no_frames_test, named_wav_states_zero_bytes)
{
    for (const char* jobs : {"1", "4"}) {
        const std::string wav = tmp.file(std::string(GetParam()) + ".wav");
        std::remove(wav.c_str());
        const run_result r = run_quillo({"-j", jobs, input()}, in_tmp);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        ASSERT_TRUE(file_exists(wav)) << r.err;
        expect_empty_wav(read_file(wav), std::string("-j ") + jobs);
        // Python's wave module, which shares no code with ours, agrees.
        const run_result py =
            run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", wav, tmp.file("raw")});
        EXPECT_EQ(py.status, 0) << py.out << py.err;
        EXPECT_NE(py.out.find(" frames=0\n"), std::string::npos) << py.out;
    }
}

TEST_P(no_frames_test, standard_output_states_zero_bytes)
{
    for (const char* jobs : {"1", "4"}) {
        const run_result r = run_quillo({"-j", jobs, "-o", input()}, in_tmp);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        expect_empty_wav(r.out, std::string("-o -j ") + jobs);
    }
}

INSTANTIATE_TEST_SUITE_P(fixtures, no_frames_test, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string name = i.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
