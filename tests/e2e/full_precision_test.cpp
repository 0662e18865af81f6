// -F as a user meets it: the float output at scale 1 is exactly what Tremor
// decodes (checked against a reference decoder of the system's library on
// its low-level interface, written for this), on every SIMD path; 24-bit
// output carries the bits below the 16th; values beyond full scale survive
// in a float; and a program built on the system's library refuses -F.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "speakers.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::parse_wav;
using test_support::read_file;
using test_support::run_program;
using test_support::run_quillo;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;
using test_support::wav_file;
using test_support::write_file;

bool own_tremor() { return std::strcmp(QUILLO_TREMOR_KIND, "own") == 0; }

// The reference decoder's 32-bit values of the file's first link shape,
// interleaved in the decoder's channel order.
std::vector<int32_t> reference_values(const std::string& ogg, const std::string& raw)
{
    const run_result r = run_program({QUILLO_TREMOR_LOWLEVEL, "--raw", raw, ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(raw);
    std::vector<int32_t> v(bytes.size() / 4);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(test_support::le32(bytes, 4 * i));
    return v;
}

// The floats of a WAV data chunk, moved back into the decoder's channel
// order.
std::vector<float> floats_in_vorbis_order(const wav_file& w)
{
    const size_t channels = w.channels;
    std::vector<float> in(w.data.size() / 4), out(in.size());
    std::memcpy(in.data(), w.data.data(), in.size() * 4);
    const std::vector<size_t> moves = test_support::speaker_moves(static_cast<int>(channels),
                                                                  test_support::speaker_order::vorbis,
                                                                  test_support::speaker_order::wave);
    for (size_t f = 0; f < in.size() / channels; ++f)
        for (size_t c = 0; c < channels; ++c)
            out[f * channels + c] = in[f * channels + moves[c]];
    return out;
}

struct value_case {
    const char* name;
    std::vector<std::string> fixture;
    std::string (*damage)(const std::string&);
};

void PrintTo(const value_case& c, std::ostream* os) { *os << c.name; }

std::string as_made(const std::string& b) { return b; }
std::string page_dropped(const std::string& b)
{
    return test_support::ogg_drop_page(b, test_support::ogg_pages(b).size() / 2);
}
std::string bits_flipped(const std::string& b)
{
    std::string d = b;
    for (size_t bit = d.size() * 8 / 3; bit < d.size() * 8; bit += d.size() * 8 / 7)
        d = test_support::ogg_flip_bit(d, bit);
    return d;
}
std::string cut(const std::string& b) { return test_support::ogg_cut(b, b.size() * 3 / 5); }
// Every granule position from the setup header's page on 700 lower: the
// first page states fewer frames than its packets give, and the start is
// trimmed by that many.
std::string start_trimmed(const std::string& b)
{
    size_t after_headers = 0;
    test_support::ogg_first_packets(b, 3, &after_headers);
    return test_support::ogg_shift_granules(b, after_headers - 1, -700);
}

class full_values : public testing::TestWithParam<value_case> {};

// -F -b 5 at scale 1 without dither, times 2^24, is every value Tremor
// decodes: the float of v / 2^24, bit for bit, at every SIMD path.
TEST_P(full_values, float_output_is_what_tremor_decodes)
{
    if (!own_tremor())
        GTEST_SKIP() << "-F needs our Tremor";
    const value_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, c.fixture));
    write_file(ogg, c.damage(read_file(ogg)));
    const std::vector<int32_t> want = reference_values(ogg, dir.file("ref.raw"));
    for (const char* simd : {"", "sse2", "portable"}) {
        SCOPED_TRACE(simd);
        run_settings s;
        if (*simd)
            s.env.push_back(std::string("QUILLO_TREMOR_SIMD=") + simd);
        const run_result r = run_quillo({"-F", "-b", "5", "-o", ogg}, s);
        const wav_file w = parse_wav(r.out);
        ASSERT_TRUE(w.valid) << r.err;
        const std::vector<float> got = floats_in_vorbis_order(w);
        // On a pipe a damaged file short of its stated length is filled
        // with silence up to it.
        if (c.damage == as_made)
            ASSERT_EQ(got.size(), want.size());
        else
            ASSERT_GE(got.size(), want.size());
        size_t differ = 0, beyond = 0, first = got.size();
        for (size_t i = 0; i < got.size(); ++i) {
            const float expected =
                i < want.size() ? static_cast<float>(static_cast<double>(want[i]) / 16777216.0) : 0.0f;
            if (std::memcmp(&got[i], &expected, 4) != 0 && differ++ == 0)
                first = i;
            beyond += std::fabs(got[i]) > 1.0f;
        }
        EXPECT_EQ(differ, 0u) << "first at value " << first;
        RecordProperty(std::string("beyond_full_scale") + simd, static_cast<int>(beyond));
    }
}

INSTANTIATE_TEST_SUITE_P(
    fixtures, full_values,
    testing::Values(value_case{"stereo_noise", {"--seconds", "6", "--signal", "noise", "--quality", "0.4"}, as_made},
                    value_case{"mono_8k", {"--rate", "8000", "--channels", "1", "--seconds", "5", "--signal", "sweep"},
                               as_made},
                    value_case{"six_channels", {"--channels", "6", "--seconds", "3", "--signal", "noise"}, as_made},
                    value_case{"loud", {"--seconds", "3", "--signal", "fullscale"}, as_made},
                    value_case{"short_blocks_only", {"--seconds", "3", "--signal", "silence"}, as_made},
                    value_case{"chained",
                               {"--seconds", "2", "--signal", "noise", "--link", "--seconds", "2", "--signal", "sweep"},
                               as_made},
                    value_case{"audio_on_the_setup_headers_page",
                               {"--seconds", "4", "--signal", "noise", "--header-page-packets", "10"}, as_made},
                    value_case{"audio_on_the_setup_headers_page_trimmed_at_the_start",
                               {"--seconds", "4", "--signal", "noise", "--header-page-packets", "10"}, start_trimmed},
                    value_case{"page_dropped", {"--seconds", "6", "--signal", "noise"}, page_dropped},
                    value_case{"bits_flipped", {"--seconds", "6", "--signal", "noise"}, bits_flipped},
                    value_case{"cut", {"--seconds", "6", "--signal", "noise"}, cut}),
    [](const testing::TestParamInfo<value_case>& i) { return i.param.name; });

// A loud file decodes beyond full scale: with -F the float output keeps
// those values, without it they are held at full scale.
TEST(full_precision, float_output_keeps_what_lies_beyond_full_scale)
{
    if (!own_tremor())
        GTEST_SKIP() << "-F needs our Tremor";
    temp_dir dir;
    const std::string ogg = dir.file("loud.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "3", "--signal", "fullscale"}));
    auto count_beyond = [](const std::string& out, bool* at_full) {
        const std::vector<double> v = test_support::wav_samples(parse_wav(out).data, 5);
        size_t n = 0;
        for (double x : v) {
            n += std::fabs(x) > 1.0;
            *at_full = *at_full || std::fabs(x) == 1.0;
        }
        return n;
    };
    bool plain_at_full = false, full_at_full = false;
    EXPECT_EQ(count_beyond(run_quillo({"-b", "5", "-o", ogg}).out, &plain_at_full), 0u);
    EXPECT_TRUE(plain_at_full);
    EXPECT_GT(count_beyond(run_quillo({"-F", "-b", "5", "-o", ogg}).out, &full_at_full), 1000u);
}

// 24-bit output carries what lies below the 16th bit (today's has a zero low
// byte), rounded from the same values as the float output.
TEST(full_precision, s24_carries_the_bits_below_sixteen)
{
    if (!own_tremor())
        GTEST_SKIP() << "-F needs our Tremor";
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "3", "--signal", "noise", "--amplitude", "0.3"}));
    const wav_file plain = parse_wav(run_quillo({"-b", "3", "-o", ogg}).out);
    const wav_file full = parse_wav(run_quillo({"-F", "-b", "3", "-o", ogg}).out);
    const std::vector<int32_t> v = reference_values(ogg, dir.file("ref.raw"));
    ASSERT_EQ(full.data.size(), v.size() * 3);
    size_t low_bytes = 0, plain_low_bytes = 0, wrong = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        low_bytes += full.data[3 * i] != 0;
        plain_low_bytes += plain.data[3 * i] != 0;
        // Full scale 2^24 becomes the 24-bit word's 2^23: v / 2, rounded to
        // nearest with halves going up, held to 24 bits (stereo: the
        // channel orders agree).
        const int64_t half = (static_cast<int64_t>(v[i]) + 1) >> 1;
        const int64_t want = std::min<int64_t>(std::max<int64_t>(half, -8388608), 8388607);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(full.data.data()) + 3 * i;
        const int32_t got = static_cast<int32_t>((uint32_t(b[0]) << 8) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 24)) >> 8;
        wrong += got != want;
    }
    EXPECT_EQ(plain_low_bytes, 0u);
    EXPECT_GT(low_bytes, v.size() / 2);
    EXPECT_EQ(wrong, 0u);
}

// A program built on the system's library has no way to Tremor's own values:
// it says so and ends with status 1, writing nothing.
TEST(full_precision, refused_without_our_tremor)
{
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "3000"}));
    const run_result r = run_quillo({"-F", ogg});
    if (own_tremor()) {
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: -F needs Quillo's own Tremor; this program was built on the system's library, which "
                     "gives 16-bit values only.\n");
    EXPECT_FALSE(test_support::file_exists(dir.file("in.wav")));
}

}  // namespace
