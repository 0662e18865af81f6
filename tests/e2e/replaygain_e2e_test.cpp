// ReplayGain through the real program: which option switches which gain on,
// in file and in standard-output mode, the mode and scale lines, and 16-bit
// output that is the decoder's samples times the factor, rounded and limited.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

double db(double gain) { return std::pow(10.0, gain * 0.05); }

// The 16-bit output value of decoded sample s at this scale without dither:
// s in the 2^31 domain times the scale, rounded half to even, plus half a
// step, divided by the step rounding down, limited to the 16-bit range.
int16_t expected_value(int16_t s, double scale)
{
    const double x = static_cast<double>(s) * 65536.0 * scale;
    const double r = std::nearbyint(x);  // the default rounding mode: ties to even
    if (r > 1e15)
        return 32767;
    if (r < -1e15)
        return -32768;
    const int64_t v = 32768 + static_cast<int64_t>(r);
    const int64_t q = v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
    return static_cast<int16_t>(q > 32767 ? 32767 : q < -32768 ? -32768 : q);
}

std::string expected_data(const decoded_audio& d, double scale)
{
    std::string bytes;
    for (int16_t s : d.samples) {
        const uint16_t q = static_cast<uint16_t>(expected_value(s, scale));
        bytes.push_back(static_cast<char>(q & 0xff));
        bytes.push_back(static_cast<char>(q >> 8));
    }
    return bytes;
}

const char album_line[] = " Running in Album/Audiophile mode\n\n";
const char track_line[] = " Running in Track/Radio mode\n\n";

struct mode_case {
    const char* name;                   // names the case in the test list
    std::vector<std::string> tags;      // the file's comments
    std::vector<std::string> args;      // options before the file name
    const char* line;                   // the mode line expected, or null for none
    double scale;                       // the factor the samples must carry
    const char* message;                // a further line expected on standard error, or null
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> both_gains{"REPLAYGAIN_TRACK_GAIN=-6.00 dB", "REPLAYGAIN_ALBUM_GAIN=-12.00 dB"};

class replaygain_run : public ::testing::TestWithParam<mode_case> {};

TEST_P(replaygain_run, prints_the_mode_and_scales_every_sample)
{
    const mode_case& c = GetParam();
    temp_dir dir;
    std::vector<std::string> options{"--frames", "20000", "--amplitude", "0.9", "--signal", "sweep"};
    for (const std::string& t : c.tags) {
        options.push_back("--comment");
        options.push_back(t);
    }
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"), options));
    const decoded_audio decoded = decode_with_tremor(dir.file("in.ogg"));
    ASSERT_TRUE(decoded.ok);

    std::vector<std::string> args = c.args;
    args.push_back("in.ogg");
    run_settings settings;
    settings.cwd = dir.path;
    const run_result r = run_quillo(args, settings);
    ASSERT_EQ(r.status, 0) << r.err;

    bool to_stdout = false;
    for (const std::string& a : c.args)
        to_stdout = to_stdout || a == "--stdout" || a == "-o";
    if (c.line) {
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.find(" Running in"), std::string::npos) << r.err;
    }
    if (c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (!to_stdout) {
        char scale_line[64];
        std::snprintf(scale_line, sizeof scale_line, " Scale = %6.4lf\n", c.scale);
        EXPECT_NE(r.err.find(scale_line), std::string::npos) << r.err;
        if (c.line) {
            EXPECT_LT(r.err.find(c.line), r.err.find(" Scale = ")) << "the mode line comes first";
        }
    }

    const wav_file wav = parse_wav(to_stdout ? r.out : read_file(dir.file("in.wav")));
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_TRUE(wav.data == expected_data(decoded, c.scale)) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    modes, replaygain_run,
    ::testing::Values(
        mode_case{"file_no_mode", both_gains, {}, nullptr, 1.0, nullptr},
        mode_case{"file_album", both_gains, {"--album"}, album_line, db(-12.0), nullptr},
        mode_case{"file_radio", both_gains, {"--radio"}, track_line, db(-6.0), nullptr},
        mode_case{"file_album_and_radio", both_gains, {"-a", "-r"}, album_line, db(-6.0), nullptr},
        mode_case{"stdout_no_mode", both_gains, {"--stdout"}, nullptr, 1.0, nullptr},
        // Only --radio switches ReplayGain on when writing to standard output.
        mode_case{"stdout_album", both_gains, {"--stdout", "--album"}, nullptr, 1.0, nullptr},
        mode_case{"stdout_radio", both_gains, {"--stdout", "--radio"}, track_line, db(-6.0), nullptr},
        mode_case{"stdout_album_and_radio", both_gains, {"-o", "-a", "-r"}, album_line, db(-6.0), nullptr}),
    [](const ::testing::TestParamInfo<mode_case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    factors, replaygain_run,
    ::testing::Values(
        // +10 dB takes a 0.9 peak past full scale: the range limits hold it.
        mode_case{"gain_that_clips", {"REPLAYGAIN_TRACK_GAIN=+10.00 dB"}, {"--radio"}, track_line,
                  db(10.0), nullptr},
        mode_case{"gain_beyond_any_number", {"REPLAYGAIN_TRACK_GAIN=1e400"}, {"--radio"}, track_line, 1.0,
                  " ReplayGain factor of 'in.ogg' is not a finite number, using 1.0\n"},
        mode_case{"gain_nan_on_stdout", {"REPLAYGAIN_TRACK_GAIN=nan"}, {"--stdout", "--radio"}, track_line,
                  1.0, " ReplayGain factor of 'in.ogg' is not a finite number, using 1.0\n"}),
    [](const ::testing::TestParamInfo<mode_case>& info) { return std::string(info.param.name); });

}  // namespace
