// Interleaving of per-channel output values into the file bytes of each
// format: sample width, value kept, frame-major order, each channel at its
// speaker's place in the WAVE order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "output/sample_pack.h"
#include "samples/output_format.h"
#include "speakers.h"
#include "test_support.h"

namespace {

using test_support::hex;

// A block of any channel count, four frames; channel c, frame j holds a value
// that says where it came from, scaled into the format's range.
struct block {
    std::vector<std::vector<int32_t>> ch;
    std::vector<int32_t*> ptrs;
    block(unsigned channels, int32_t unit) : ch(channels)
    {
        for (unsigned c = 0; c < channels; ++c) {
            for (int j = 0; j < 4; ++j)
                ch[c].push_back((static_cast<int32_t>(c) * 10 + j + 1) * unit * (j % 2 ? -1 : 1));
            ptrs.push_back(ch[c].data());
        }
    }
};

const output_format& format_of(unsigned code) { return *output_format_lookup(static_cast<int>(code)); }

// The file's bytes of a block.
std::vector<unsigned char> pack_bytes(const int32_t* const* values, unsigned channels, unsigned frames,
                                      unsigned code, sample_grid grid = sample_grid::decoded16)
{
    const output_format& f = format_of(code);
    std::vector<unsigned char> out(channels * frames * static_cast<size_t>(f.bytes_per_sample));
    pack_samples(values, out.data(), channels, frames, f, grid);
    return out;
}

// Sample i of a file's bytes as a reader takes it: 8-bit unsigned around
// 128, 16-, 24- and 32-bit signed little-endian; for floats, the bits.
struct samples_of {
    std::vector<unsigned char> bytes;
    int b;
    int64_t operator[](size_t i) const
    {
        const unsigned char* p = bytes.data() + i * static_cast<size_t>(b);
        if (b == 1)
            return static_cast<int64_t>(p[0]) - 128;
        uint32_t v = 0;
        for (int k = 0; k < b; ++k)
            v |= static_cast<uint32_t>(p[k]) << (8 * k);
        if (b < 4 && (v >> (8 * b - 1)) & 1)
            v |= ~0u << (8 * b);
        return static_cast<int32_t>(v);
    }
};

samples_of pack(block& b, unsigned code)
{
    return {pack_bytes(b.ptrs.data(), static_cast<unsigned>(b.ch.size()), 4, code),
            format_of(code).bytes_per_sample};
}

float float_of(int64_t bits)
{
    const uint32_t u = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

class interleaving : public testing::TestWithParam<unsigned> {};

TEST_P(interleaving, frame_by_frame_in_every_format)
{
    const unsigned channels = GetParam();
    block b8(channels, 1), b16(channels, 100), b32(channels, 1 << 20);
    block b24(channels, 1 << 12);
    const auto w1 = pack(b8, 1);
    const auto w2 = pack(b16, 2);
    const auto w3 = pack(b24, 3);
    const auto w4 = pack(b32, 4);
    const auto w5 = pack(b32, 5);
    const std::vector<size_t> place = test_support::speaker_moves(
        static_cast<int>(channels), test_support::speaker_order::vorbis, test_support::speaker_order::wave);
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned c = 0; c < channels; ++c) {
            const size_t at = j * channels + place[c];
            EXPECT_EQ(w1[at], b8.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w2[at], b16.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w3[at], b24.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w4[at], b32.ch[c][j]) << c << "," << j;
            EXPECT_EQ(float_of(w5[at]), static_cast<float>(b32.ch[c][j]) / 2147483648.0f) << c << "," << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(channel_counts, interleaving, testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u));

// The words of a two-frame block in which decoded channel c holds 10 * c + 1
// and then 10 * c + 2: where each channel lands in a frame.
struct order_case {
    unsigned channels;
    std::vector<int16_t> words;
};

const order_case order_cases[] = {
    {1, {1, 2}},
    {2, {1, 11, 2, 12}},
    {3, {1, 21, 11, 2, 22, 12}},                                        // L R C
    {4, {1, 11, 21, 31, 2, 12, 22, 32}},                                // as decoded
    {5, {1, 21, 11, 31, 41, 2, 22, 12, 32, 42}},                        // FL FR C RL RR
    {6, {1, 21, 11, 51, 31, 41, 2, 22, 12, 52, 32, 42}},                // FL FR C LFE RL RR
    {7, {1, 21, 11, 61, 51, 31, 41, 2, 22, 12, 62, 52, 32, 42}},        // FL FR C LFE RC SL SR
    {8, {1, 21, 11, 71, 51, 61, 31, 41, 2, 22, 12, 72, 52, 62, 32, 42}},  // FL FR C LFE RL RR SL SR
    {9, {1, 11, 21, 31, 41, 51, 61, 71, 81, 2, 12, 22, 32, 42, 52, 62, 72, 82}},  // as decoded
};

// Shows a case by its channel count in test listings.
void PrintTo(const order_case& c, std::ostream* os) { *os << c.channels << " channels"; }

class speaker_order : public testing::TestWithParam<order_case> {};

TEST_P(speaker_order, golden_words_of_a_tiny_block)
{
    const order_case& c = GetParam();
    std::vector<std::vector<int32_t>> values;
    std::vector<int32_t*> ptrs;
    for (unsigned ch = 0; ch < c.channels; ++ch)
        values.push_back({static_cast<int32_t>(10 * ch + 1), static_cast<int32_t>(10 * ch + 2)});
    for (auto& v : values)
        ptrs.push_back(v.data());
    const samples_of out{pack_bytes(ptrs.data(), c.channels, 2, 2), 2};
    std::vector<int16_t> words;
    for (size_t i = 0; i < 2 * c.channels; ++i)
        words.push_back(static_cast<int16_t>(out[i]));
    EXPECT_EQ(words, c.words);
}

INSTANTIATE_TEST_SUITE_P(channel_counts, speaker_order, testing::ValuesIn(order_cases),
                         [](const testing::TestParamInfo<order_case>& i) {
                             return std::to_string(i.param.channels) + "_channels";
                         });

TEST(pack_samples, file_bytes_of_each_format)
{
    int32_t v8[] = {-128, 0, 127, -1};
    int32_t* p8[] = {v8};
    EXPECT_EQ(hex(pack_bytes(p8, 1, 4, 1)), "00 80 FF 7F");

    int32_t v16[] = {-32768, -2, 0, 32767};
    int32_t* p16[] = {v16};
    EXPECT_EQ(hex(pack_bytes(p16, 1, 4, 2)), "00 80 FE FF 00 00 FF 7F");

    // Code 3 keeps the low three bytes.
    int32_t v24[] = {-8388608, -2, 8388607, 0x01020304};
    int32_t* p24[] = {v24};
    EXPECT_EQ(hex(pack_bytes(p24, 1, 4, 3)), "00 00 80 FE FF FF FF FF 7F 04 03 02");

    int32_t v32[] = {-2, 0x01020304};
    int32_t* p32[] = {v32};
    EXPECT_EQ(hex(pack_bytes(p32, 1, 2, 4)), "FE FF FF FF 04 03 02 01");

    // Full scale +-2^31 maps to +-1.0.
    int32_t vf[] = {1 << 30, -2147483647 - 1, 0, 1, 2147483647, -65536};
    int32_t* pf[] = {vf};
    const samples_of wf{pack_bytes(pf, 1, 6, 5), 4};
    EXPECT_EQ(float_of(wf[0]), 0.5f);
    EXPECT_EQ(float_of(wf[1]), -1.0f);
    EXPECT_EQ(wf[2], 0);
    EXPECT_EQ(float_of(wf[3]), std::ldexp(1.0f, -31));
    EXPECT_EQ(float_of(wf[4]), 1.0f);  // 2^31 - 1 has 2^31 as its nearest float
    EXPECT_EQ(float_of(wf[5]), -1.0f / 32768.0f);
}

// Tremor's values packed as ov_read packs them: shifted down by 9 (toward
// minus infinity) and held to 16 bits, the same bytes as the 16-bit values
// themselves packed, in every channel layout and at lengths that end
// between the packer's steps.
TEST(pack_decoded16, shifted_and_held_as_ov_read_does)
{
    const int32_t edges[] = {0,       511,          512,         -1,          -512,       -513,
                             16777215, 16777216,    -16777216,   -16777217,   2147483647, -2147483647 - 1,
                             32767 * 512 + 511, 32768 * 512, -32768 * 512, -32769 * 512, 1234567, -7654321};
    const int32_t want[] = {0,      0,     1,      -1,     -1,     -2,    32767, 32767,  -32768,
                            -32768, 32767, -32768, 32767,  32767,  -32768, -32768, 2411, -14950};
    constexpr size_t n = sizeof edges / sizeof edges[0];
    for (size_t j = 0; j < n; ++j)
        EXPECT_EQ(decoded16_of(edges[j]), want[j]) << edges[j];
    for (unsigned channels : {1u, 2u, 3u, 6u}) {
        for (unsigned frames : {1u, 7u, 8u, static_cast<unsigned>(n)}) {
            std::vector<std::vector<int32_t>> rows(channels), narrowed(channels);
            std::vector<int32_t*> raw, small;
            for (unsigned c = 0; c < channels; ++c) {
                for (size_t j = 0; j < frames; ++j)
                    rows[c].push_back(edges[(j + c) % n]);
                narrowed[c] = rows[c];
                narrow_to_decoded16(narrowed[c].data(), frames);
                for (size_t j = 0; j < frames; ++j)
                    ASSERT_EQ(narrowed[c][j], want[(j + c) % n]) << edges[(j + c) % n];
                raw.push_back(rows[c].data());
                small.push_back(narrowed[c].data());
            }
            std::vector<unsigned char> out(channels * frames * 2);
            pack_decoded16(raw.data(), out.data(), channels, frames);
            EXPECT_EQ(hex(out), hex(pack_bytes(small.data(), channels, frames, 2))) << channels << ", " << frames;
        }
    }
}

// After quantising on the full grid the float format's values are the
// floats' own bits, above full scale too; they are copied as they are, in
// the speaker order (zero of either sign as 0, as the writer has always
// written it), and the integer formats pack as on the default grid.
uint32_t bits_of(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(pack_samples, full_grid_floats_are_copied_as_they_are)
{
    const float values[] = {1.5f, -3.0f, 2.55f, 1e-30f, -0.0f, 127.99999f, -1.0f, 0.25f};
    for (unsigned channels : {1u, 2u, 6u}) {
        std::vector<std::vector<int32_t>> rows(channels);
        std::vector<int32_t*> ptrs;
        for (unsigned c = 0; c < channels; ++c) {
            for (unsigned j = 0; j < 4; ++j)
                rows[c].push_back(static_cast<int32_t>(bits_of(values[(c + j) % 8])));
            ptrs.push_back(rows[c].data());
        }
        const samples_of out{pack_bytes(ptrs.data(), channels, 4, 5, sample_grid::full), 4};
        const std::vector<size_t> place = test_support::speaker_moves(
            static_cast<int>(channels), test_support::speaker_order::vorbis, test_support::speaker_order::wave);
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned c = 0; c < channels; ++c)
                EXPECT_EQ(static_cast<uint32_t>(out[j * channels + place[c]]),
                          values[(c + j) % 8] == 0.0f ? 0u : bits_of(values[(c + j) % 8]))
                    << channels << " channels, " << c << "," << j;
    }
}

TEST(pack_samples, full_grid_integer_words_as_on_the_default_grid)
{
    for (unsigned code : {1u, 2u, 3u, 4u}) {
        for (unsigned channels : {1u, 2u, 3u}) {
            block b(channels, code == 1 ? 1 : (code == 2 ? 100 : 1 << 20));
            const auto one = pack_bytes(b.ptrs.data(), channels, 4, code);
            const auto other = pack_bytes(b.ptrs.data(), channels, 4, code, sample_grid::full);
            EXPECT_EQ(one, other) << "code " << code << ", " << channels << " channels";
        }
    }
}

// The float bytes the writer has always written: composed from frexp()'s
// parts of the value, which is how earlier versions wrote every float.
uint32_t composed_float_bytes(float f)
{
    if (f == 0.0f || f != f)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(static_cast<double>(f)), &e);
    const uint32_t s = f < 0.0f ? 1 : 0;
    const uint32_t biased = static_cast<uint32_t>(e + 126);
    const uint32_t fraction = static_cast<uint32_t>(m * 16777216.0) & 0x7FFFFF;
    return fraction | ((biased & 1) << 23) | (((biased >> 1) & 0x7F) << 24) | (s << 31);
}

// Values the quantiser can give near zero and below the normal range (a
// tiny ReplayGain scale) keep those bytes: zero of either sign and NaN as
// 0, a subnormal with the exponent field its composition gives.
TEST(pack_samples, float_bytes_below_the_normal_range)
{
    std::vector<uint32_t> patterns = {0x00000000u, 0x80000000u, 0x7FC00000u, 0xFFC00001u, 0x00800000u,
                                      0x3F800000u, 0xBF7FFFFFu, 0x7F7FFFFFu, 0x807FFFFFu};
    for (int n = 0; n < 23; ++n) {
        patterns.push_back(1u << n);
        patterns.push_back(0x80000000u | (1u << n) | ((1u << n) - 1) / 3);
    }
    for (uint32_t bits : patterns) {
        int32_t v = static_cast<int32_t>(bits);
        int32_t* p[] = {&v};
        const samples_of out{pack_bytes(p, 1, 1, 5, sample_grid::full), 4};
        float f;
        std::memcpy(&f, &bits, sizeof f);
        EXPECT_EQ(static_cast<uint32_t>(out[0]), composed_float_bytes(f)) << std::hex << bits;
    }
}

}  // namespace
