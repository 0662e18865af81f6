// Interleaving of per-channel output values into the packed words of each
// format: word width, value kept, frame-major order, each channel at its
// speaker's place in the WAVE order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "output/sample_pack.h"
#include "speakers.h"

namespace {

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

template <typename Word>
std::vector<Word> pack(block& b, unsigned code)
{
    std::vector<Word> out(b.ch.size() * 4);
    void* r = pack_samples(b.ptrs.data(), out.data(), static_cast<unsigned>(b.ch.size()), 4, code);
    EXPECT_EQ(r, out.data());
    return out;
}

class interleaving : public testing::TestWithParam<unsigned> {};

TEST_P(interleaving, frame_by_frame_in_every_format)
{
    const unsigned channels = GetParam();
    block b8(channels, 1), b16(channels, 100), b32(channels, 1 << 20);
    const auto w1 = pack<uint8_t>(b8, 1);
    const auto w2 = pack<int16_t>(b16, 2);
    const auto w3 = pack<int32_t>(b32, 3);
    const auto w4 = pack<int32_t>(b32, 4);
    const auto w5 = pack<float>(b32, 5);
    const std::vector<size_t> place = test_support::speaker_moves(
        static_cast<int>(channels), test_support::speaker_order::vorbis, test_support::speaker_order::wave);
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned c = 0; c < channels; ++c) {
            const size_t at = j * channels + place[c];
            EXPECT_EQ(w1[at], static_cast<uint8_t>(b8.ch[c][j])) << c << "," << j;
            EXPECT_EQ(w2[at], b16.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w3[at], b32.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w4[at], b32.ch[c][j]) << c << "," << j;
            EXPECT_EQ(w5[at], static_cast<float>(b32.ch[c][j]) / 2147483648.0f) << c << "," << j;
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
    std::vector<int16_t> out(2 * c.channels);
    pack_samples(ptrs.data(), out.data(), c.channels, 2, 2);
    EXPECT_EQ(out, c.words);
}

INSTANTIATE_TEST_SUITE_P(channel_counts, speaker_order, testing::ValuesIn(order_cases),
                         [](const testing::TestParamInfo<order_case>& i) {
                             return std::to_string(i.param.channels) + "_channels";
                         });

TEST(pack_samples, word_values)
{
    int32_t v8[] = {-128, 0, 127, -1};
    int32_t* p8[] = {v8};
    uint8_t w8[4];
    pack_samples(p8, w8, 1, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(w8, w8 + 4), (std::vector<uint8_t>{0x80, 0x00, 0x7F, 0xFF}));

    int32_t v16[] = {-32768, -2, 0, 32767};
    int32_t* p16[] = {v16};
    int16_t w16[4];
    pack_samples(p16, w16, 1, 4, 2);
    EXPECT_EQ(std::vector<int16_t>(w16, w16 + 4), (std::vector<int16_t>{-32768, -2, 0, 32767}));

    // Code 3 keeps whole 32-bit words; the file writer drops the top byte.
    int32_t v24[] = {-8388608, -2, 8388607, 0};
    int32_t* p24[] = {v24};
    int32_t w24[4];
    pack_samples(p24, w24, 1, 4, 3);
    EXPECT_EQ(std::vector<int32_t>(w24, w24 + 4), std::vector<int32_t>(v24, v24 + 4));

    // Full scale +-2^31 maps to +-1.0.
    int32_t vf[] = {1 << 30, -2147483647 - 1, 0, 1, 2147483647, -65536};
    int32_t* pf[] = {vf};
    float wf[6];
    pack_samples(pf, wf, 1, 6, 5);
    EXPECT_EQ(wf[0], 0.5f);
    EXPECT_EQ(wf[1], -1.0f);
    EXPECT_EQ(wf[2], 0.0f);
    EXPECT_EQ(wf[3], std::ldexp(1.0f, -31));
    EXPECT_EQ(wf[4], 1.0f);  // 2^31 - 1 has 2^31 as its nearest float
    EXPECT_EQ(wf[5], -1.0f / 32768.0f);
}

TEST(pack_samples, unknown_code_leaves_buffer_alone)
{
    int32_t v[] = {1, 2, 3, 4};
    int32_t* p[] = {v};
    for (unsigned code : {0u, 6u, 255u}) {
        unsigned char buf[16];
        std::memset(buf, 0xAB, sizeof buf);
        EXPECT_EQ(pack_samples(p, buf, 1, 4, code), buf);
        for (unsigned char byte : buf)
            ASSERT_EQ(byte, 0xAB) << code;
    }
}

// After quantising on the full grid the float format's values are the
// floats' own bits, above full scale too; they are copied as they are, in
// the speaker order, and the integer formats pack as on the default grid.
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
        std::vector<float> out(channels * 4);
        pack_samples(ptrs.data(), out.data(), channels, 4, 5, sample_grid::full);
        const std::vector<size_t> place = test_support::speaker_moves(
            static_cast<int>(channels), test_support::speaker_order::vorbis, test_support::speaker_order::wave);
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned c = 0; c < channels; ++c)
                EXPECT_EQ(bits_of(out[j * channels + place[c]]), bits_of(values[(c + j) % 8]))
                    << channels << " channels, " << c << "," << j;
    }
}

TEST(pack_samples, full_grid_integer_words_as_on_the_default_grid)
{
    for (unsigned code : {1u, 2u, 3u, 4u}) {
        for (unsigned channels : {1u, 2u, 3u}) {
            block b(channels, code == 1 ? 1 : (code == 2 ? 100 : 1 << 20));
            std::vector<int32_t> one(b.ch.size() * 4), other(b.ch.size() * 4);
            pack_samples(b.ptrs.data(), one.data(), channels, 4, code);
            pack_samples(b.ptrs.data(), other.data(), channels, 4, code, sample_grid::full);
            EXPECT_EQ(one, other) << "code " << code << ", " << channels << " channels";
        }
    }
}

}  // namespace
