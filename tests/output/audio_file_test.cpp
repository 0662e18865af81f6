// The WAV writer: header fields and size limits, the byte layout of every
// format, the header rewrite at close, standard output, and writes that the
// stream refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "output/audio_file.h"
#include "output/sample_pack.h"
#include "samples/output_format.h"
#include "test_support.h"

using test_support::le16;
using test_support::le32;
using test_support::parse_wav;
using test_support::read_file;
using test_support::temp_dir;

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Packs one channel of values with the format's code, writes it to a fresh
// named file and returns the file's bytes after the header.
std::string written_bytes(int code, std::vector<int32_t> values)
{
    temp_dir dir;
    const std::string path = dir.file("out.wav");
    audio_file* f = audio_file_open(path.c_str(), 8000, 1, code, 1, 0);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    int32_t* ch[] = {values.data()};
    std::vector<unsigned char> packed(values.size() * 4);
    pack_samples(ch, packed.data(), 1, static_cast<unsigned>(values.size()), static_cast<unsigned>(code));
    EXPECT_EQ(audio_file_write(f, packed.data(), values.size()), values.size());
    EXPECT_EQ(audio_file_close(f, path.c_str()), 0);
    return read_file(path).substr(44);
}

struct layout_case {
    const char* name;
    int code;
    std::vector<int32_t> values;
    const char* bytes;
};

// Shows a case by its name in test listings.
void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

const layout_case layout_cases[] = {
    {"u8", 1, {-128, 0, 127, -1}, "00 80 FF 7F"},
    {"s16", 2, {-2, 32767, -32768, 1}, "FE FF FF 7F 00 80 01 00"},
    {"s24", 3, {-2, 8388607, -8388608}, "FE FF FF FF FF 7F 00 00 80"},
    {"s32", 4, {-2, 2147483647, 0x01020304}, "FE FF FF FF FF FF FF 7F 04 03 02 01"},
    {"float", 5, {1 << 30, -2147483647 - 1, 0, -(1 << 30) - (1 << 29)},
     "00 00 00 3F 00 00 80 BF 00 00 00 00 00 00 40 BF"},
    // The smallest and largest magnitudes the float path can see.
    {"float_ends", 5, {1, 2147483647}, "00 00 00 30 00 00 80 3F"},
};

class layout_table : public testing::TestWithParam<layout_case> {};

TEST_P(layout_table, little_endian_bytes)
{
    const layout_case& c = GetParam();
    EXPECT_EQ(hex(written_bytes(c.code, c.values)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(formats, layout_table, testing::ValuesIn(layout_cases),
                         [](const testing::TestParamInfo<layout_case>& i) { return i.param.name; });

// Three channels (left, centre, right as decoded) through packing and writing
// come out frame by frame in the WAVE order: left, right, centre.
TEST(audio_file_write, three_channels_interleaved)
{
    int32_t a[] = {1, 4}, b[] = {2, 5}, c[] = {3, -1};
    int32_t* ch[] = {a, b, c};
    temp_dir dir;
    const std::string path = dir.file("three.wav");
    audio_file* f = audio_file_open(path.c_str(), 48000, 3, 2, 1, 0);
    ASSERT_NE(f, nullptr);
    int16_t packed[6];
    pack_samples(ch, packed, 3, 2, 2);
    EXPECT_EQ(audio_file_write(f, packed, 6), 6u);
    audio_file_close(f, path.c_str());
    const auto w = parse_wav(read_file(path));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.channels, 3);
    EXPECT_EQ(w.block_align, 6);
    EXPECT_EQ(w.byte_rate, 48000u * 6);
    EXPECT_EQ(hex(w.data), "01 00 03 00 02 00 04 00 FF FF 05 00");
    EXPECT_EQ(w.data_size, 12u);
}

std::string header_of(int code, uint32_t rate, int channels, uint64_t data_length)
{
    audio_file f{};
    f.format_code = code;
    f.format = output_format_lookup(code);
    f.with_header = 1;
    f.sample_rate = rate;
    f.bits_per_sample = code == 1 ? 8 : code == 2 ? 16 : code == 3 ? 24 : 32;
    f.channels = channels;
    f.data_length = data_length;
    unsigned char out[44];
    audio_file_header_bytes(&f, out);
    return std::string(reinterpret_cast<char*>(out), 44);
}

TEST(audio_file_header, stereo_16bit_golden)
{
    static const char want[] =
        "RIFF" "\x24\x10\x00\x00" "WAVE" "fmt " "\x10\x00\x00\x00" "\x01\x00" "\x02\x00"
        "\x44\xAC\x00\x00" "\x10\xB1\x02\x00" "\x04\x00" "\x10\x00" "data" "\x00\x10\x00\x00";
    EXPECT_EQ(hex(header_of(2, 44100, 2, 4096)), hex(std::string(want, 44)));
}

struct field_case {
    int code;
    uint16_t tag;
    uint32_t byte_rate;
    uint16_t block_align, bits;
};

TEST(audio_file_header, format_fields_for_stereo_44100)
{
    const field_case cases[] = {
        {1, 1, 44100 * 2, 2, 8},
        {2, 1, 44100 * 4, 4, 16},
        {3, 1, 44100 * 6, 6, 24},
        {4, 1, 44100 * 8, 8, 32},
        {5, 3, 44100 * 8, 8, 32},
    };
    for (const field_case& c : cases) {
        const std::string h = header_of(c.code, 44100, 2, 1000);
        EXPECT_EQ(le32(h, 16), 16u) << c.code;
        EXPECT_EQ(le16(h, 20), c.tag) << c.code;
        EXPECT_EQ(le16(h, 22), 2) << c.code;
        EXPECT_EQ(le32(h, 24), 44100u) << c.code;
        EXPECT_EQ(le32(h, 28), c.byte_rate) << c.code;
        EXPECT_EQ(le16(h, 32), c.block_align) << c.code;
        EXPECT_EQ(le16(h, 34), c.bits) << c.code;
    }
}

struct size_case {
    uint64_t data_length;
    uint32_t riff_size, data_size;
};

// 0 means "not stated"; the largest size either field states is 0xFFFFFF00;
// a length of 4 GiB or more states the limit, never a wrapped value.
const size_case size_cases[] = {
    {0, 2147483647u + 36, 2147483647u},
    {1, 37, 1},
    {4294967040u - 37, 4294967040u - 1, 4294967040u - 37},
    {4294967040u - 36, 0xFFFFFF00u, 4294967040u - 36},
    {4294967040u, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967295u, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967296ull, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967296ull + 100, 0xFFFFFF00u, 0xFFFFFF00u},
    {1ull << 40, 0xFFFFFF00u, 0xFFFFFF00u},
};

TEST(audio_file_header, size_limits)
{
    for (const size_case& c : size_cases) {
        const std::string h = header_of(2, 44100, 2, c.data_length);
        EXPECT_EQ(le32(h, 4), c.riff_size) << c.data_length;
        EXPECT_EQ(le32(h, 40), c.data_size) << c.data_length;
    }
}

// The provisional header written at open states the expected length, with
// the same limits.
TEST(audio_file_open, provisional_header_states_expected_length)
{
    temp_dir dir;
    for (const size_case& c : size_cases) {
        const std::string path = dir.file("p.wav");
        audio_file* f = audio_file_open(path.c_str(), 22050, 1, 3, 1, c.data_length);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->write_failed);
        EXPECT_EQ(f->data_length, 0u);
        std::fflush(f->stream);
        const auto w = parse_wav(read_file(path));
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.riff_size, c.riff_size) << c.data_length;
        EXPECT_EQ(w.data_size, c.data_size) << c.data_length;
        EXPECT_EQ(w.sample_rate, 22050u);
        EXPECT_EQ(w.bits_per_sample, 24);
        audio_file_close(f, path.c_str());
    }
}

TEST(audio_file_write, block_of_4096_stereo_frames_in_24bit)
{
    temp_dir dir;
    const std::string path = dir.file("b.wav");
    // An expected length at open that the final header must replace.
    audio_file* f = audio_file_open(path.c_str(), 44100, 2, 3, 1, 999);
    ASSERT_NE(f, nullptr);
    std::vector<int32_t> left(4096, -8388608), right(4096, 8388607);
    int32_t* ch[] = {left.data(), right.data()};
    std::vector<int32_t> packed(8192);
    pack_samples(ch, packed.data(), 2, 4096, 3);
    EXPECT_EQ(audio_file_write(f, packed.data(), 8192), 8192u);
    EXPECT_EQ(f->data_length, 24576u);
    EXPECT_EQ(audio_file_write(f, packed.data(), 8192), 8192u);
    EXPECT_EQ(f->data_length, 49152u);
    EXPECT_EQ(audio_file_close(f, path.c_str()), 0);

    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 49152u);
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, 49152u);
    EXPECT_EQ(w.riff_size, 49152u + 36);
    EXPECT_EQ(hex(w.data.substr(0, 6)), "00 00 80 FF FF 7F");
    EXPECT_EQ(hex(w.data.substr(49152 - 6)), "00 00 80 FF FF 7F");
}

// Nothing written: the final length 0 reads as "not stated".
TEST(audio_file_close, file_with_no_samples)
{
    temp_dir dir;
    const std::string path = dir.file("empty.wav");
    audio_file* f = audio_file_open(path.c_str(), 44100, 2, 2, 1, 8000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(audio_file_close(f, path.c_str()), 0);
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u);
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, 2147483647u);
    EXPECT_EQ(w.riff_size, 2147483647u + 36);
}

TEST(audio_file_open, refuses_unknown_format_without_creating_a_file)
{
    temp_dir dir;
    for (int code : {0, 6, -1}) {
        const std::string path = dir.file("never.wav");
        EXPECT_EQ(audio_file_open(path.c_str(), 44100, 2, code, 1, 0), nullptr) << code;
        EXPECT_FALSE(test_support::file_exists(path)) << code;
    }
}

TEST(audio_file_open, path_that_cannot_be_created)
{
    temp_dir dir;
    EXPECT_EQ(audio_file_open(dir.path.c_str(), 44100, 2, 2, 1, 0), nullptr);
    EXPECT_EQ(audio_file_open(dir.file("no/such/folder.wav").c_str(), 44100, 2, 2, 1, 0), nullptr);
}

// A device that refuses every byte: the failure shows in write_failed and in
// the return value, and the length counts only what was taken.
TEST(audio_file_write, refused_writes_are_reported)
{
    audio_file* f = audio_file_open("/dev/full", 44100, 2, 2, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->write_failed);  // the header itself did not go out
    int16_t packed[4096 * 2] = {};
    EXPECT_EQ(audio_file_write(f, packed, 8192), 0u);
    EXPECT_TRUE(f->write_failed);
    EXPECT_EQ(f->data_length, 0u);
    audio_file_close(f, "/dev/full");
}

// Standard output: the header of open is final, close leaves the stream open.
TEST(audio_file_open, standard_output_keeps_its_header)
{
    temp_dir dir;
    const std::string path = dir.file("stdout.bin");
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);

    audio_file* f = audio_file_open(nullptr, 44100, 2, 2, 1, 1000);
    bool opened = f != nullptr;
    size_t wrote = 0;
    int closed = -2;
    if (f) {
        int16_t packed[6] = {1, -1, 2, -2, 3, -3};
        wrote = audio_file_write(f, packed, 6);
        closed = audio_file_close(f, nullptr);
    }
    // Still open after close: this lands in the same file.
    const bool still_open = std::fputs("END", stdout) >= 0 && std::fflush(stdout) == 0;
    dup2(saved, 1);
    close(saved);

    ASSERT_TRUE(opened);
    EXPECT_EQ(wrote, 6u);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(still_open);
    const std::string bytes = read_file(path);
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, 1000u);
    EXPECT_EQ(w.riff_size, 1036u);
    EXPECT_EQ(hex(w.data), "01 00 FF FF 02 00 FE FF 03 00 FD FF 45 4E 44");
}

}  // namespace
