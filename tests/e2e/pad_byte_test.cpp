// The pad byte RIFF asks for after an odd-length data chunk, through the
// real program: 8-bit and 24-bit mono with odd frame counts, to a named
// file and to standard output, read back by Python's wave module and by
// sox (when it is installed), neither of which shares code with ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

struct pad_case {
    const char* bits;   // -b
    size_t width;       // bytes per sample
    long frames;        // odd
};

const pad_case pad_cases[] = {{"1", 1, 3001}, {"3", 3, 3001}, {"1", 1, 300001}, {"3", 3, 120001}};

void PrintTo(const pad_case& c, std::ostream* os) { *os << "-b " << c.bits << ", " << c.frames << " frames"; }

// The WAV's data chunk is followed by one pad byte of 0, which the RIFF size
// counts; after it comes what follows the stream (rest). Returns the data.
std::string expect_padded(const std::string& bytes, size_t data_size, const std::string& what,
                          std::string* rest = nullptr)
{
    EXPECT_GE(bytes.size(), 44 + data_size + 1) << what;
    if (bytes.size() < 44 + data_size + 1)
        return {};
    const wav_file w = parse_wav(bytes);
    EXPECT_TRUE(w.valid) << what;
    EXPECT_EQ(w.data_size, data_size) << what;
    EXPECT_EQ(w.riff_size, 36 + data_size + 1) << what;
    EXPECT_EQ(bytes[44 + data_size], '\0') << what;
    if (rest)
        *rest = bytes.substr(44 + data_size + 1);
    else
        EXPECT_EQ(bytes.size(), 44 + data_size + 1) << what;
    return bytes.substr(44, data_size);
}

class pad_byte_test : public testing::TestWithParam<pad_case> {
protected:
    void SetUp() override
    {
        const pad_case& c = GetParam();
        ASSERT_TRUE(make_fixture(tmp.file("odd.ogg"), {"--channels", "1", "--rate", "22050", "--frames",
                                                       std::to_string(c.frames), "--signal", "sweep"}));
        in_tmp.cwd = tmp.path;
    }
    size_t data_size() const { return static_cast<size_t>(GetParam().frames) * GetParam().width; }

    temp_dir tmp;
    run_settings in_tmp;
};

TEST_P(pad_byte_test, named_file_is_padded_and_reads_back)
{
    const run_result r = run_quillo({"-b", GetParam().bits, "odd.ogg"}, in_tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = tmp.file("odd.wav");
    const std::string data = expect_padded(read_file(wav), data_size(), "odd.wav");

    const run_result py =
        run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", wav, tmp.file("py.raw")});
    EXPECT_EQ(py.status, 0) << py.out << py.err;
    EXPECT_EQ(py.out, "channels=1 width=" + std::to_string(GetParam().width) + " rate=22050 frames=" +
                          std::to_string(GetParam().frames) + "\n");
    EXPECT_TRUE(read_file(tmp.file("py.raw")) == data) << "Python's wave reads other samples";

    const std::string sox_program = program_path("sox");
    if (sox_program.empty()) {
        std::printf("sox is not installed: the named file is not read back by sox\n");
        return;
    }
    const run_result sox = run_program({sox_program, "-V2", wav, "-t", "raw", tmp.file("sox.raw")});
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_EQ(sox.err, "") << "sox complains";
    EXPECT_TRUE(read_file(tmp.file("sox.raw")) == data) << "sox reads other samples";
}

// Two streams back to back on standard output: the pad byte keeps the
// second one where a reader of the first one's chunks looks for it.
TEST_P(pad_byte_test, streams_on_standard_output_are_padded)
{
    const run_result one = run_quillo({"-b", GetParam().bits, "odd.ogg"}, in_tmp);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string named = expect_padded(read_file(tmp.file("odd.wav")), data_size(), "odd.wav");

    const run_result r = run_quillo({"-o", "-b", GetParam().bits, "odd.ogg", "odd.ogg"}, in_tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string second;
    EXPECT_TRUE(expect_padded(r.out, data_size(), "first stream", &second) == named);
    EXPECT_TRUE(expect_padded(second, data_size(), "second stream") == named);

    const std::string sox_program = program_path("sox");
    if (sox_program.empty())
        return;
    write_file(tmp.file("stream.wav"), second);
    const run_result sox = run_program({sox_program, "-V2", tmp.file("stream.wav"), "-t", "raw", tmp.file("sox.raw")});
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_EQ(sox.err, "") << "sox complains";
    EXPECT_TRUE(read_file(tmp.file("sox.raw")) == named) << "sox reads other samples";
}

INSTANTIATE_TEST_SUITE_P(formats, pad_byte_test, testing::ValuesIn(pad_cases),
                         [](const testing::TestParamInfo<pad_case>& i) {
                             return std::string(i.param.width == 1 ? "u8_" : "s24_") +
                                    std::to_string(i.param.frames) + "_frames";
                         });

}  // namespace
