// Dither and noise shaping as a user meets them: quillo -d 1..4 on real
// files, checked against what dither must and must not do, and against a
// plain model of the dither steps written here from scratch, so that the
// program's output cannot drift unnoticed.

#include "output/byte_sink.h"
#include "speakers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <tremor/ivorbisfile.h>

namespace {

using test_support::decode_with_tremor;
using test_support::make_fixture;
using test_support::parse_wav;
using test_support::read_file;
using test_support::run_quillo;
using test_support::run_program;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;
using test_support::wav_file;
using test_support::write_file;

// ---------------------------------------------------------------------------
// The model: every step written out the long way, sharing nothing with the
// program's code.

int parity_of(uint32_t v)
{
    int p = 0;
    for (; v != 0; v >>= 1)
        p ^= static_cast<int>(v & 1);
    return p;
}

const float light[16] = {0.85018295f, 0.29089597f, -0.05021866f, -0.23545456f,
                         -0.5836273f, -0.6703898f, -0.3856686f, -0.15218663f,
                         -0.02577543f, 0.14119296f, 0.22398849f, 0.15401727f,
                         0.05216161f, -0.0028223782f, -0.030427946f, -0.031097809f};
const float medium[16] = {1.788276f, 0.9550821f, -0.18447627f, -0.44198126f,
                          -0.88404053f, -1.4221891f, -1.0203756f, -0.34861755f,
                          -0.1149023f, 0.124988995f, 0.38065886f, 0.3188349f,
                          0.10486839f, -0.031053618f, -0.06450525f, -0.029391984f};
const float heavy[16] = {2.8907213f, 2.6893282f, 0.2108336f, -0.9838507f,
                         -1.1104783f, -2.1895409f, -2.3649802f, -0.9548413f,
                         -0.23924057f, -0.13865235f, 0.43587843f, 0.6590326f,
                         0.24361816f, -0.0023597495f, 0.018441666f, 0.01722946f};
const int amplitudes[10] = {92, 92, 88, 84, 81, 78, 74, 67, 0, 0};

// One run's dither state, from program start.
struct model {
    uint32_t reg_a = 1;
    uint32_t reg_b = 1;
    int type = 0;
    int bits = 16;
    float amplitude = 0;
    float coef[48] = {};
    std::vector<std::array<float, 16>> error_ring, dither_ring;
    std::vector<int32_t> last_random;

    model(int bits_, int type_) : type(type_), bits(bits_), error_ring(255), dither_ring(255), last_random(255)
    {
        for (auto& r : error_ring)
            r.fill(0.0f);
        for (auto& r : dither_ring)
            r.fill(0.0f);
        const int t = std::min(std::max(type, 0), 3);
        const int index = std::min(std::max(bits - t - 11, 0), 9);
        const float* sets[4] = {nullptr, light, medium, heavy};
        for (int n = 0; n < 48; ++n)
            coef[n] = t == 0 ? 0.0f : sets[t][n % 16];
        const double two_to_bits = static_cast<double>(int64_t(1) << bits);
        amplitude = static_cast<float>(amplitudes[index] * 0.01 / two_to_bits);
    }

    int32_t next()
    {
        const uint32_t b = (reg_b >> 1) | (static_cast<uint32_t>(parity_of(reg_b & 0xF5)) << 31);
        const uint32_t a = (reg_a << 1) | static_cast<uint32_t>(parity_of((reg_a >> 25) & 0x63));
        reg_a = a;
        reg_b = b;
        return static_cast<int32_t>(a ^ b);
    }

    int64_t step() const { return int64_t(1) << (32 - bits); }

    // Half a step plus x rounded to the nearest integer, ties to even (the
    // half alone is left out for 32 bits); then the bits below the step
    // cleared.
    int64_t to_grid(double x) const
    {
        const int64_t half = step() > 1 ? step() / 2 : 0;
        const int64_t rounded = half + static_cast<int64_t>(std::nearbyint(x));
        return rounded - (((rounded % step()) + step()) % step());
    }

    static double dot16(const float* row, const float* c)
    {
        double sum = static_cast<double>(row[0]) * static_cast<double>(c[0]);
        for (int j = 1; j < 16; ++j)
            sum += static_cast<double>(row[j]) * static_cast<double>(c[j]);
        return sum;
    }

    int64_t apply(int channel, int position, double x)
    {
        if (type == 0) {
            const double r = static_cast<double>(next()) * static_cast<double>(amplitude);
            const double d = r - static_cast<double>(last_random[channel]);
            last_random[channel] = static_cast<int32_t>(std::trunc(r));
            return to_grid(d + x);
        }
        const double first = next();
        const double second = next();
        const double r = (first + second) * static_cast<double>(amplitude);
        const float* window = coef + position;
        const int w = 15 - position % 16;
        float* dh = dither_ring[channel].data();
        float* eh = error_ring[channel].data();
        const double p = dot16(dh, window);
        const double b = r - p;
        dh[w] = static_cast<float>(b);
        const double v = b + x;
        const double f = dot16(eh, window);
        const double sum = f + v;
        const int64_t q = to_grid(sum);
        eh[w] = static_cast<float>(v - static_cast<double>(q));
        return q;
    }
};

// The WAV data bytes the program should write for a file, at scale 1.0,
// with m carrying its state on from any file decoded before. Each decoded
// channel is dithered with its own histories, then put at its speaker's place
// in the WAVE order.
std::string model_output(model& m, const std::string& path, size_t max_blocks = SIZE_MAX)
{
    const test_support::decoded_audio d = decode_with_tremor(path);
    std::vector<size_t> lengths = d.block_frames;
    if (lengths.size() > max_blocks)
        lengths.resize(max_blocks);
    const size_t channels = static_cast<size_t>(d.channels);
    using test_support::speaker_order;
    const std::vector<size_t> place =
        test_support::speaker_moves(d.channels, speaker_order::vorbis, speaker_order::wave);
    const int64_t step = m.step();
    const int64_t upper = (int64_t(1) << (m.bits - 1)) - 1;
    const int64_t lower = -upper - 1;
    std::string bytes;
    size_t frame0 = 0;
    for (size_t frames : lengths) {
        std::vector<int64_t> out(frames * channels);
        int position = 0;
        for (size_t c = 0; c < channels; ++c) {
            for (size_t i = 0; i < frames; ++i) {
                if (position > 31)
                    position = 0;
                const int32_t s = d.samples[(frame0 + i) * channels + c];
                const double x = static_cast<double>(s * 65536) * 1.0;
                const int64_t v = m.apply(static_cast<int>(c), position, x);
                int64_t q = v / step;
                if (q * step > v)
                    --q;
                out[i * channels + place[c]] = std::min(std::max(q, lower), upper);
                ++position;
            }
        }
        for (int64_t q : out) {
            if (m.bits == 8) {
                bytes.push_back(static_cast<char>(q + 128));
            } else {
                for (int k = 0; k < m.bits / 8; ++k)
                    bytes.push_back(static_cast<char>((static_cast<uint64_t>(q) >> (8 * k)) & 0xFF));
            }
        }
        frame0 += frames;
    }
    return bytes;
}

uint64_t fnv1a(const std::string& bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3u;
    }
    return h;
}

// Where two byte strings first differ, for the failure message.
size_t first_difference(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

// ---------------------------------------------------------------------------
// Running the program.

// Decodes in.ogg in dir with the options; returns the WAV file written.
wav_file decode(const temp_dir& dir, const std::vector<std::string>& options,
                const std::string& name = "in")
{
    std::vector<std::string> args = options;
    args.push_back(name + ".ogg");
    run_settings in_dir;
    in_dir.cwd = dir.path;
    const run_result r = run_quillo(args, in_dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return parse_wav(read_file(dir.file(name + ".wav")));
}

std::vector<int16_t> samples16(const wav_file& w)
{
    std::vector<int16_t> s(w.data.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(test_support::le16(w.data, 2 * i));
    return s;
}

std::vector<int32_t> samples_wide(const wav_file& w, int bytes)
{
    std::vector<int32_t> s(w.data.size() / bytes);
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(w.data[i * bytes + k])) << (8 * k + 32 - 8 * bytes);
        s[i] = static_cast<int32_t>(v) >> (32 - 8 * bytes);
    }
    return s;
}

// ---------------------------------------------------------------------------

TEST(dither, plain_dither_on_silence_stays_within_one_step_at_16_bits)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"), {"--signal", "silence", "--frames", "30000"}));
    const test_support::decoded_audio d = decode_with_tremor(dir.file("in.ogg"));
    ASSERT_TRUE(std::all_of(d.samples.begin(), d.samples.end(), [](int16_t s) { return s == 0; }));

    const wav_file w = decode(dir, {"-d", "1"});
    ASSERT_TRUE(w.valid);
    const std::vector<int16_t> s = samples16(w);
    ASSERT_EQ(s.size(), d.samples.size());
    size_t nonzero = 0;
    for (int16_t v : s) {
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        nonzero += v != 0;
    }
    EXPECT_GT(nonzero, s.size() / 100) << "dither adds nothing";
}

struct wide_case {
    const char* name;
    std::vector<std::string> options;
    int bytes;  // per output sample
};
void PrintTo(const wide_case& c, std::ostream* os) { *os << c.name; }

class dither_wide : public ::testing::TestWithParam<wide_case> {};

// At 24 and 32 bits the amplitude is 0, and at scale 1.0 the rounding error
// is 0, so both the plain and the shaped path give the decoded samples back.
TEST_P(dither_wide, keeps_every_decoded_sample_exactly)
{
    const wide_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"), {"--signal", "noise", "--frames", "20000"}));
    const test_support::decoded_audio d = decode_with_tremor(dir.file("in.ogg"));
    const wav_file w = decode(dir, c.options);
    ASSERT_TRUE(w.valid);
    const std::vector<int32_t> s = samples_wide(w, c.bytes);
    ASSERT_EQ(s.size(), d.samples.size());
    const int shift = 8 * c.bytes - 16;
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], static_cast<int32_t>(static_cast<uint32_t>(d.samples[i]) << shift)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    paths, dither_wide,
    ::testing::Values(wide_case{"plain_24_bit", {"-b", "3", "-d", "1"}, 3},
                      wide_case{"heavy_24_bit", {"-b", "3", "-d", "4"}, 3},
                      wide_case{"plain_32_bit", {"-b", "4", "-d", "1"}, 4},
                      wide_case{"light_32_bit", {"-b", "4", "-d", "2"}, 4}),
    [](const ::testing::TestParamInfo<wide_case>& info) { return std::string(info.param.name); });

// Energy of x in the band [low, high) Hz, from the power spectra of
// consecutive 4096-sample pieces.
double band_energy(const std::vector<double>& x, double rate, double low, double high)
{
    const size_t n = 4096;
    double energy = 0;
    for (size_t start = 0; start + n <= x.size(); start += n) {
        std::vector<std::complex<double>> a(x.begin() + static_cast<long>(start),
                                            x.begin() + static_cast<long>(start + n));
        // Iterative radix-2 FFT.
        for (size_t i = 1, j = 0; i < n; ++i) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1) {
            const std::complex<double> w = std::polar(1.0, -2 * std::acos(-1.0) / static_cast<double>(len));
            for (size_t i = 0; i < n; i += len) {
                std::complex<double> t = 1;
                for (size_t k = 0; k < len / 2; ++k, t *= w) {
                    const std::complex<double> u = a[i + k];
                    const std::complex<double> v = a[i + k + len / 2] * t;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (size_t k = 0; k <= n / 2; ++k) {
            const double f = static_cast<double>(k) * rate / static_cast<double>(n);
            if (f >= low && f < high)
                energy += std::norm(a[k]);
        }
    }
    return energy;
}

TEST(dither, heavy_shaping_turns_silence_into_noise_pushed_to_high_frequencies)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"),
                             {"--signal", "silence", "--channels", "1", "--frames", "44100"}));
    const wav_file w = decode(dir, {"-d", "4"});
    ASSERT_TRUE(w.valid);
    const std::vector<int16_t> s = samples16(w);
    ASSERT_EQ(s.size(), 44100u);
    int peak = 0;
    for (int16_t v : s)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GE(peak, 10) << "shaped noise reaches some tens of steps";
    EXPECT_LE(peak, 500);

    const std::vector<double> x(s.begin(), s.end());
    const double low = band_energy(x, 44100, 0, 5000);
    const double high = band_energy(x, 44100, 15000, 22051);
    EXPECT_GT(high, 100 * low) << "below 5 kHz " << low << ", above 15 kHz " << high;
}

// ---------------------------------------------------------------------------

struct golden_case {
    const char* name;
    std::vector<std::string> fixture;  // fixture maker options
    int bits;                          // -b 1, 2, 3 give 8, 16, 24
    int dither_option;                 // the value given to -d
};
void PrintTo(const golden_case& c, std::ostream* os) { *os << c.name; }

class dither_golden : public ::testing::TestWithParam<golden_case> {};

TEST_P(dither_golden, output_matches_the_model_of_the_dither_steps)
{
    const golden_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"), c.fixture));
    const int format = c.bits / 8;
    const wav_file w = decode(dir, {"-b", std::to_string(format), "-d", std::to_string(c.dither_option)});
    ASSERT_TRUE(w.valid);

    const int type = c.dither_option >= 1 && c.dither_option <= 4 ? c.dither_option - 1 : c.dither_option;
    model m(c.bits, type);
    const std::string expected = model_output(m, dir.file("in.ogg"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(fnv1a(w.data), fnv1a(expected))
        << "sizes " << w.data.size() << " and " << expected.size() << ", first difference at byte "
        << first_difference(w.data, expected);
}

const std::vector<std::string> stereo = {"--signal", "noise", "--amplitude", "0.7", "--frames", "9000"};
const std::vector<std::string> six = {"--signal", "sweep", "--channels", "6", "--frames", "5000"};
const std::vector<std::string> three = {"--signal", "noise", "--channels", "3", "--frames", "6000"};
const std::vector<std::string> eight = {"--signal", "sweep", "--channels", "8", "--frames", "5000"};
const std::vector<std::string> mono = {"--channels", "1", "--frames", "7000", "--rate", "22050"};

INSTANTIATE_TEST_SUITE_P(
    cases, dither_golden,
    ::testing::Values(golden_case{"plain_8", stereo, 8, 1}, golden_case{"light_8", stereo, 8, 2},
                      golden_case{"medium_8", stereo, 8, 3}, golden_case{"heavy_8", stereo, 8, 4},
                      golden_case{"plain_16", stereo, 16, 1}, golden_case{"light_16", stereo, 16, 2},
                      golden_case{"medium_16", stereo, 16, 3}, golden_case{"heavy_16", stereo, 16, 4},
                      golden_case{"plain_24", stereo, 24, 1}, golden_case{"light_24", stereo, 24, 2},
                      golden_case{"medium_24", stereo, 24, 3}, golden_case{"heavy_24", stereo, 24, 4},
                      golden_case{"type_100_as_heavy_16", stereo, 16, 100},
                      golden_case{"type_minus_1_unshaped_16", stereo, 16, -1},
                      golden_case{"six_channels_plain_16", six, 16, 1},
                      golden_case{"six_channels_heavy_16", six, 16, 4},
                      golden_case{"three_channels_light_8", three, 8, 2},
                      golden_case{"eight_channels_medium_16", eight, 16, 3},
                      golden_case{"eight_channels_heavy_8", eight, 8, 4},
                      golden_case{"mono_medium_8", mono, 8, 3}),
    [](const ::testing::TestParamInfo<golden_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class dither_carry : public ::testing::TestWithParam<int> {};

// The generator and the histories run on from one file into the next: the
// same audio twice in one run gets different dither, and the second file
// is what the model gives when it carries on from the first. A second run
// starts over and writes the same bytes again.
TEST_P(dither_carry, state_runs_on_across_files_and_runs_repeat)
{
    const int option = GetParam();
    const std::vector<std::string> args = {"-d", std::to_string(option), "a.ogg", "b.ogg"};
    std::string first_a, first_b;
    for (int run = 0; run < 2; ++run) {
        temp_dir dir;
        ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--signal", "noise", "--frames", "6000"}));
        write_file(dir.file("b.ogg"), read_file(dir.file("a.ogg")));
        run_settings in_dir;
        in_dir.cwd = dir.path;
        const run_result r = run_quillo(args, in_dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const wav_file a = parse_wav(read_file(dir.file("a.wav")));
        const wav_file b = parse_wav(read_file(dir.file("b.wav")));
        ASSERT_TRUE(a.valid && b.valid);
        ASSERT_EQ(a.data.size(), b.data.size());
        EXPECT_NE(a.data, b.data) << "the second file got the first file's dither";
        if (run == 0) {
            model m(16, option - 1);
            EXPECT_EQ(fnv1a(a.data), fnv1a(model_output(m, dir.file("a.ogg"))));
            EXPECT_EQ(fnv1a(b.data), fnv1a(model_output(m, dir.file("b.ogg"))));
            first_a = a.data;
            first_b = b.data;
        } else {
            EXPECT_EQ(a.data, first_a);
            EXPECT_EQ(b.data, first_b);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(types, dither_carry, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("plain") : std::string("heavy");
                         });

// A write refused part way (here a file size limit) ends the file at the
// block where the stream stopped taking bytes: the next file's dither goes on
// from the state after that block, however the output was gathered into
// writes.
TEST(dither, a_refused_write_hands_on_the_state_of_the_block_it_stopped_at)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--seconds", "2", "--signal", "noise"}));
    ASSERT_TRUE(make_fixture(dir.file("b.ogg"), {"--frames", "3000", "--signal", "noise", "--serial", "7"}));
    const size_t limit = 64 * 512;  // the limit in 512-byte blocks
    const std::string script = "trap '' XFSZ; ulimit -f 64; exec \"$0\" -j 1 -d 4 \"$1\" \"$2\"";
    const run_result r = run_program({"/bin/sh", "-c", script, test_support::quillo_path(), dir.file("a.ogg"),
                                      dir.file("b.ogg")});
    EXPECT_EQ(r.status, 1) << r.err;
    const wav_file a = parse_wav(read_file(dir.file("a.wav")));
    const wav_file b = parse_wav(read_file(dir.file("b.wav")));
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_LT(a.data.size(), limit);

    // The block of a.ogg whose bytes reach past the limit is the last one dithered.
    const test_support::decoded_audio d = decode_with_tremor(dir.file("a.ogg"));
    size_t blocks = 0, end = 44;
    while (blocks < d.block_frames.size() && end <= limit) {
        end += d.block_frames[blocks] * static_cast<size_t>(d.channels) * 2;
        ++blocks;
    }
    ASSERT_LT(blocks, d.block_frames.size());
    model m(16, 3);
    model_output(m, dir.file("a.ogg"), blocks);
    EXPECT_EQ(fnv1a(b.data), fnv1a(model_output(m, dir.file("b.ogg"))));
}

}  // namespace

namespace {

// Where a file size limit falls: at the end of a block early in the file,
// at the end of a block beyond two gathered writes (so that the refusal is
// met when a gathered write is handed on in the middle of the stream, not at
// the final flush), and one byte past such a block end.
struct limit_case {
    const char* name;
    size_t min_bytes;  // the limit falls at the first block end at or beyond this many data bytes
    size_t extra;      // bytes beyond that block end (a write takes whole samples only)
    int jobs;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

// Beyond two of the WAV writer's gathered writes.
constexpr size_t past_two_writes = 2 * byte_sink_write_size + 100 * 1024;

class dither_exact_limit : public testing::TestWithParam<limit_case> {};

TEST_P(dither_exact_limit, the_next_file_goes_on_from_the_block_the_stream_stopped_at)
{
    const limit_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--seconds", "20", "--signal", "noise"}));
    ASSERT_TRUE(make_fixture(dir.file("b.ogg"), {"--frames", "3000", "--signal", "noise", "--serial", "7"}));
    const test_support::decoded_audio d = decode_with_tremor(dir.file("a.ogg"));
    ASSERT_TRUE(d.ok);
    const size_t frame_bytes = static_cast<size_t>(d.channels) * 2;
    size_t block_end = 0;
    for (size_t i = 0; i < d.block_frames.size() && block_end < c.min_bytes; ++i)
        block_end += d.block_frames[i] * frame_bytes;
    ASSERT_GE(block_end, c.min_bytes);
    const size_t limit = 44 + block_end + c.extra;

    // The limit in bytes, exactly (ulimit counts 512-byte units), with the
    // signal a write beyond it raises ignored, so that the write is refused.
    const std::string script =
        "import os, resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "n = int(sys.argv[1])\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
        "os.execv(sys.argv[2], sys.argv[2:])\n";
    const run_result r = run_program({QUILLO_PYTHON3, "-c", script, std::to_string(limit), test_support::quillo_path(),
                                      "-j", std::to_string(c.jobs), "-d", "4", dir.file("a.ogg"), dir.file("b.ogg")});
    EXPECT_EQ(r.status, 1) << r.err;
    const wav_file a = parse_wav(read_file(dir.file("a.wav")));
    const wav_file b = parse_wav(read_file(dir.file("b.wav")));
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.data.size(), (limit - 44) / frame_bytes * frame_bytes);

    // Every block up to the one whose bytes reach past the limit was dithered.
    size_t blocks = 0, end = 44;
    while (blocks < d.block_frames.size() && end <= limit) {
        end += d.block_frames[blocks] * frame_bytes;
        ++blocks;
    }
    ASSERT_LT(blocks, d.block_frames.size());
    model m(16, 3);
    model_output(m, dir.file("a.ogg"), blocks);
    EXPECT_EQ(fnv1a(b.data), fnv1a(model_output(m, dir.file("b.ogg"))));
}

INSTANTIATE_TEST_SUITE_P(
    limits, dither_exact_limit,
    testing::Values(limit_case{"early_block_end", 20000, 0, 1},
                    limit_case{"block_end_past_two_writes", past_two_writes, 0, 1},
                    limit_case{"block_end_past_two_writes_4_threads", past_two_writes, 0, 4},
                    limit_case{"inside_a_block_past_two_writes", past_two_writes, 6, 1}),
    [](const testing::TestParamInfo<limit_case>& i) { return i.param.name; });

}  // namespace
