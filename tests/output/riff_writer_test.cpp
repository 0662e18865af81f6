// The WAV writer: header fields and size limits, the byte layout of every
// format, the header rewrite at close, standard output, and a stream that
// refuses bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output/riff_writer.h"
#include "output/sample_pack.h"
#include "samples/output_format.h"
#include "run_checks.h"
#include "test_support.h"

using test_support::le16;
using test_support::le32;
using test_support::parse_wav;
using test_support::read_file;
using test_support::temp_dir;

namespace {

using test_support::hex;

// Packs one channel of values with the format's code, writes it to a fresh
// named file and returns the file's bytes after the header.
std::string written_bytes(int code, std::vector<int32_t> values)
{
    temp_dir dir;
    const std::string path = dir.file("out.wav");
    const output_format& format = *output_format_lookup(code);
    riff_writer* f = riff_writer_open(path.c_str(), 8000, 1, format, 0);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    int32_t* ch[] = {values.data()};
    const size_t size = values.size() * static_cast<size_t>(format.bytes_per_sample);
    unsigned char* room = riff_writer_room(f, size);
    EXPECT_NE(room, nullptr);
    pack_samples(ch, room, 1, static_cast<unsigned>(values.size()), format);
    EXPECT_TRUE(riff_writer_commit(f, size));
    EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);
    const std::string bytes = read_file(path);
    return bytes.size() < 44 ? std::string() : bytes.substr(44, le32(bytes, 40));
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
TEST(riff_writer_write, three_channels_interleaved)
{
    int32_t a[] = {1, 4}, b[] = {2, 5}, c[] = {3, -1};
    int32_t* ch[] = {a, b, c};
    temp_dir dir;
    const std::string path = dir.file("three.wav");
    riff_writer* f = riff_writer_open(path.c_str(), 48000, 3, *output_format_lookup(2), 0);
    ASSERT_NE(f, nullptr);
    unsigned char packed[12];
    pack_samples(ch, packed, 3, 2, *output_format_lookup(2));
    EXPECT_TRUE(riff_writer_write(f, packed, sizeof packed));
    riff_writer_close(f, path.c_str());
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
    unsigned char out[44];
    riff_header_bytes(*output_format_lookup(code), rate, channels, data_length, false, out);
    return std::string(reinterpret_cast<char*>(out), 44);
}

TEST(riff_header, stereo_16bit_golden)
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

TEST(riff_header, format_fields_for_stereo_44100)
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
// a length of 4 GiB or more states the limit, never a wrapped value. The
// RIFF size of an odd length counts the pad byte after the data.
const size_case size_cases[] = {
    {0, 2147483647u + 36, 2147483647u},
    {1, 38, 1},
    {2, 38, 2},
    {9, 46, 9},
    {4294967040u - 38, 4294967040u - 2, 4294967040u - 38},
    {4294967040u - 37, 0xFFFFFF00u, 4294967040u - 37},
    {4294967040u - 36, 0xFFFFFF00u, 4294967040u - 36},
    {4294967040u, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967295u, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967296ull, 0xFFFFFF00u, 0xFFFFFF00u},
    {4294967296ull + 100, 0xFFFFFF00u, 0xFFFFFF00u},
    {1ull << 40, 0xFFFFFF00u, 0xFFFFFF00u},
};

TEST(riff_header, size_limits)
{
    for (const size_case& c : size_cases) {
        const std::string h = header_of(2, 44100, 2, c.data_length);
        EXPECT_EQ(le32(h, 4), c.riff_size) << c.data_length;
        EXPECT_EQ(le32(h, 40), c.data_size) << c.data_length;
    }
}

// The provisional header written at open states the expected length: a
// plain header up to 1/64 below the limit (64 MiB below 4 GiB), RF64 from
// there, with the 64-bit sizes exact.
TEST(riff_writer_open, provisional_header_states_expected_length)
{
    temp_dir dir;
    for (const size_case& c : size_cases) {
        const std::string path = dir.file("p.wav");
        riff_writer* f = riff_writer_open(path.c_str(), 22050, 1, *output_format_lookup(3), c.data_length);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(riff_writer_failed(f));
        EXPECT_EQ(riff_writer_length(f), 0u);
        const auto w = parse_wav(read_file(path));
        ASSERT_TRUE(w.valid);
        const bool rf64 = c.data_length >= riff_largest_size - riff_largest_size / 64 - 37;
        EXPECT_EQ(w.rf64, rf64) << c.data_length;
        EXPECT_EQ(w.riff_size, rf64 ? c.data_length + c.data_length % 2 + 72 : c.riff_size) << c.data_length;
        EXPECT_EQ(w.data_size, rf64 ? c.data_length : c.data_size) << c.data_length;
        EXPECT_EQ(w.sample_rate, 22050u);
        EXPECT_EQ(w.bits_per_sample, 24);
        riff_writer_close(f, path.c_str());
    }
}

TEST(riff_writer_write, block_of_4096_stereo_frames_in_24bit)
{
    temp_dir dir;
    const std::string path = dir.file("b.wav");
    // An expected length at open that the final header must replace.
    riff_writer* f = riff_writer_open(path.c_str(), 44100, 2, *output_format_lookup(3), 999);
    ASSERT_NE(f, nullptr);
    std::vector<int32_t> left(4096, -8388608), right(4096, 8388607);
    int32_t* ch[] = {left.data(), right.data()};
    std::vector<unsigned char> packed(24576);
    pack_samples(ch, packed.data(), 2, 4096, *output_format_lookup(3));
    EXPECT_TRUE(riff_writer_write(f, packed.data(), packed.size()));
    EXPECT_EQ(riff_writer_length(f), 24576u);
    EXPECT_EQ(riff_writer_frames(f), 4096u);
    EXPECT_TRUE(riff_writer_write(f, packed.data(), packed.size()));
    EXPECT_EQ(riff_writer_length(f), 49152u);
    EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);

    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 49152u);
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, 49152u);
    EXPECT_EQ(w.riff_size, 49152u + 36);
    EXPECT_EQ(hex(w.data.substr(0, 6)), "00 00 80 FF FF 7F");
    EXPECT_EQ(hex(w.data.substr(49152 - 6)), "00 00 80 FF FF 7F");
}

// Nothing written: the header states exactly that, whatever was expected.
TEST(riff_writer_close, file_with_no_samples)
{
    temp_dir dir;
    for (uint64_t expected : {0, 8000}) {
        const std::string path = dir.file("empty.wav");
        riff_writer* f = riff_writer_open(path.c_str(), 44100, 2, *output_format_lookup(2), expected);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);
        const std::string bytes = read_file(path);
        ASSERT_EQ(bytes.size(), 44u);
        const auto w = parse_wav(bytes);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.data_size, 0u) << expected;
        EXPECT_EQ(w.riff_size, 36u) << expected;
    }
}

struct pad_case {
    const char* name;
    int code;
    int channels;
    size_t frames;
    uint32_t data_size;  // what the data chunk states; a pad byte follows an odd one
};

void PrintTo(const pad_case& c, std::ostream* os) { *os << c.name; }

// RIFF chunks are of even length: an odd data chunk is followed by a pad
// byte of 0 that the RIFF size counts and the data size does not.
const pad_case pad_cases[] = {
    {"u8_mono_odd", 1, 1, 3, 3},        {"u8_mono_even", 1, 1, 4, 4},
    {"u8_three_channels", 1, 3, 3, 9},  {"u8_stereo", 1, 2, 3, 6},
    {"s24_mono_odd", 3, 1, 5, 15},      {"s24_mono_even", 3, 1, 4, 12},
    {"s24_stereo", 3, 2, 3, 18},        {"s16_mono", 2, 1, 3, 6},
    {"float_mono", 5, 1, 3, 12},        {"u8_mono_one", 1, 1, 1, 1},
};

class pad_table : public testing::TestWithParam<pad_case> {};

// The samples that pad_case writes: a ramp, so that every byte shows.
std::vector<int32_t> ramp(size_t count)
{
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<int32_t>(i + 1) * 3;
    return values;
}

TEST_P(pad_table, odd_data_is_followed_by_a_pad_byte)
{
    const pad_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("pad.wav");
    const output_format& format = *output_format_lookup(c.code);
    riff_writer* f = riff_writer_open(path.c_str(), 8000, c.channels, format, c.data_size);
    ASSERT_NE(f, nullptr);
    const size_t count = c.frames * static_cast<size_t>(c.channels);
    std::vector<int32_t> values = ramp(count);
    std::vector<unsigned char> packed(count * 4);
    int32_t* ch[] = {values.data()};
    pack_samples(ch, packed.data(), 1, static_cast<unsigned>(count), format);
    EXPECT_TRUE(riff_writer_write(f, packed.data(), count * static_cast<size_t>(format.bytes_per_sample)));
    EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);

    const std::string bytes = read_file(path);
    const size_t pad = c.data_size % 2;
    ASSERT_EQ(bytes.size(), 44u + c.data_size + pad);
    EXPECT_EQ(le32(bytes, 40), c.data_size);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    if (pad) {
        EXPECT_EQ(bytes.back(), '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(formats, pad_table, testing::ValuesIn(pad_cases),
                         [](const testing::TestParamInfo<pad_case>& i) { return i.param.name; });

TEST(riff_writer_open, path_that_cannot_be_created)
{
    temp_dir dir;
    const output_format& format = *output_format_lookup(2);
    EXPECT_EQ(riff_writer_open(dir.path.c_str(), 44100, 2, format, 0), nullptr);
    EXPECT_EQ(riff_writer_open(dir.file("no/such/folder.wav").c_str(), 44100, 2, format, 0), nullptr);
}

// A device that refuses every byte: the failure shows in write_failed and in
// the return value, and the length counts only what was taken.
TEST(riff_writer_write, refused_writes_are_reported)
{
    riff_writer* f = riff_writer_open("/dev/full", 44100, 2, *output_format_lookup(2), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(riff_writer_failed(f));  // the header itself did not go out
    EXPECT_TRUE(riff_writer_header_missing(f));
    unsigned char packed[4096 * 4] = {};
    EXPECT_FALSE(riff_writer_write(f, packed, sizeof packed));
    EXPECT_EQ(riff_writer_room(f, 4), nullptr);
    EXPECT_TRUE(riff_writer_failed(f));
    EXPECT_EQ(riff_writer_length(f), 0u);
    bool removed = true;
    riff_writer_close(f, "/dev/full", &removed);
    EXPECT_FALSE(removed);  // a device is never removed
}

// Where standard output goes for a case.
enum class stdout_target { pipe, file, appended_file };

struct stdout_case {
    const char* name;
    stdout_target target;
    stdout_header mode;
    int code;
    int channels;
    uint64_t expected;    // the length given at open
    size_t samples;       // written, in one call per 4096
    std::string before;   // bytes on standard output ahead of the stream
    uint32_t data_size;   // what the header must state
    uint32_t riff_size;
    size_t pad;           // pad bytes after the data
    uint64_t limit = riff_largest_size;  // the writer's largest plain RIFF size
    bool rf64 = false;    // the header must be RF64, its sizes in ds64
};

void PrintTo(const stdout_case& c, std::ostream* os) { *os << c.name; }

// More than one write's worth: the header has gone out before the end.
constexpr size_t long_stream = byte_sink_write_size / 2 + 5000;

// A stream that ends before its first bytes go out states exactly what it
// holds; a longer one keeps the expected length, except on a file that can
// seek when asked to settle it. A pipe is never seeked, a file that appends
// is not rewritten.
const stdout_case stdout_cases[] = {
    {"short_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 1000, 6, "", 12, 48, 0},
    {"short_to_file", stdout_target::file, stdout_header::sent_ahead, 2, 2, 1000, 6, "", 12, 48, 0},
    {"nothing_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 8000, 0, "", 0, 36, 0},
    {"nothing_to_settled_file", stdout_target::file, stdout_header::settled_if_seekable, 2, 2, 8000, 0, "", 0,
     36, 0},
    {"short_odd_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 1, 1, 0, 5, "", 5, 42, 1},
    {"long_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 1000, long_stream, "", 1000, 1036,
     0},
    {"long_to_pipe_asked_to_settle", stdout_target::pipe, stdout_header::settled_if_seekable, 2, 2, 1000,
     long_stream, "", 1000, 1036, 0},
    {"long_to_file_sent_ahead", stdout_target::file, stdout_header::sent_ahead, 2, 2, 1000, long_stream, "",
     1000, 1036, 0},
    {"long_to_file_settled", stdout_target::file, stdout_header::settled_if_seekable, 2, 2, 1000, long_stream,
     "", long_stream * 2, long_stream * 2 + 36, 0},
    {"long_to_file_settled_after_other_bytes", stdout_target::file, stdout_header::settled_if_seekable, 2, 2,
     1000, long_stream, "PRE", long_stream * 2, long_stream * 2 + 36, 0},
    {"long_odd_to_file_settled", stdout_target::file, stdout_header::settled_if_seekable, 3, 1, 0,
     long_stream + 1, "", (long_stream + 1) * 3, (long_stream + 1) * 3 + 37, 1},
    {"long_to_appended_file", stdout_target::appended_file, stdout_header::settled_if_seekable, 2, 2, 1000,
     long_stream, "", 1000, 1036, 0},
    // No length stated: no pad byte, which a reader would take for audio.
    {"long_odd_unstated_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 1, 1, 0, long_stream * 2 + 1,
     "", 2147483647u, 2147483647u + 36, 0},
    {"long_odd_stated_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 1, 1, 77, long_stream * 2 + 1,
     "", 77, 77 + 37, 1},
    // A lower limit in place of 4 GiB: a stated length past it goes out in
    // an RF64 header, which states it (a pipe keeps it exactly); a stream
    // that ends before its header went out states what it holds, which fits.
    {"rf64_ahead_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 5000, long_stream, "", 5000,
     5000 + 72, 0, 4000, true},
    {"rf64_ahead_odd_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 1, 1, 5001, long_stream * 2 + 1, "", 5001,
     5001 + 73, 1, 4000, true},
    {"fits_ahead_to_pipe", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 3000, long_stream, "", 3000,
     3036, 0, 4000, false},
    {"rf64_short_to_pipe_states_what_it_holds", stdout_target::pipe, stdout_header::sent_ahead, 2, 2, 5000, 6,
     "", 12, 48, 0, 4000, false},
    {"rf64_settled_after_other_bytes", stdout_target::file, stdout_header::settled_if_seekable, 2, 2, 5000,
     long_stream, "PRE", long_stream * 2, long_stream * 2 + 72, 0, 4000, true},
    {"rf64_ahead_to_appended_file", stdout_target::appended_file, stdout_header::settled_if_seekable, 2, 2, 5000,
     long_stream, "", 5000, 5072, 0, 4000, true},
};

// Everything a pipe's read end gives until its end, read on a thread of its
// own so that the writer never waits on a full pipe.
struct pipe_reader {
    std::string bytes;
    std::thread thread;
    explicit pipe_reader(int fd)
        : thread([this, fd] {
              char buffer[65536];
              ssize_t n;
              while ((n = read(fd, buffer, sizeof buffer)) > 0)
                  bytes.append(buffer, static_cast<size_t>(n));
              close(fd);
          })
    {
    }
};

class stdout_table : public testing::TestWithParam<stdout_case> {};

TEST_P(stdout_table, header_states_what_follows)
{
    const stdout_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("stdout.bin");
    int fds[2] = {-1, -1};
    int target = -1;
    if (c.target == stdout_target::pipe) {
        ASSERT_EQ(pipe(fds), 0);
        target = fds[1];
    } else {
        const int append = c.target == stdout_target::appended_file ? O_APPEND : 0;
        target = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | append, 0600);
        ASSERT_GE(target, 0);
    }
    std::unique_ptr<pipe_reader> reader;
    if (c.target == stdout_target::pipe)
        reader.reset(new pipe_reader(fds[0]));

    std::fflush(stdout);
    const int saved = dup(1);
    dup2(target, 1);
    close(target);
    std::fputs(c.before.c_str(), stdout);
    const output_format& format = *output_format_lookup(c.code);
    riff_writer* f = riff_writer_open(nullptr, 44100, c.channels, format, c.expected, c.mode, sink_layout::wav, c.limit);
    const bool opened = f != nullptr;
    size_t wrote = 0;
    int closed = -2;
    if (f) {
        std::vector<int32_t> values = ramp(4096);
        std::vector<unsigned char> packed(4096 * 4);
        int32_t* ch[] = {values.data()};
        pack_samples(ch, packed.data(), 1, 4096, format);
        for (size_t left = c.samples; left > 0;) {
            const size_t n = left < 4096 ? left : 4096;
            if (riff_writer_write(f, packed.data(), n * static_cast<size_t>(format.bytes_per_sample)))
                wrote += n;
            left -= n;
        }
        closed = riff_writer_close(f, nullptr);
    }
    // Still open after close, and what follows goes after the stream.
    const bool still_open = std::fputs("END", stdout) >= 0 && std::fflush(stdout) == 0;
    dup2(saved, 1);
    close(saved);
    if (reader)
        reader->thread.join();

    ASSERT_TRUE(opened);
    EXPECT_EQ(wrote, c.samples);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(still_open);
    const std::string bytes = reader ? reader->bytes : read_file(path);
    const size_t b = static_cast<size_t>(output_format_lookup(c.code)->bytes_per_sample);
    const size_t at = c.before.size();
    const size_t header = c.rf64 ? riff_rf64_header_size : 44;
    ASSERT_EQ(bytes.size(), at + header + c.samples * b + c.pad + 3);
    EXPECT_EQ(bytes.substr(0, at), c.before);
    const auto w = parse_wav(bytes.substr(at));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.rf64, c.rf64);
    EXPECT_EQ(w.riff_size, c.riff_size);
    EXPECT_EQ(w.data_size, c.data_size);
    if (c.rf64) {
        EXPECT_EQ(w.riff_size32, 0xFFFFFFFFu);
        EXPECT_EQ(w.data_size32, 0xFFFFFFFFu);
        EXPECT_EQ(w.frames, c.data_size / (b * static_cast<size_t>(c.channels)));
    }
    if (c.pad) {
        EXPECT_EQ(bytes[at + header + c.samples * b], '\0');
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "END");
}

INSTANTIATE_TEST_SUITE_P(streams, stdout_table, testing::ValuesIn(stdout_cases),
                         [](const testing::TestParamInfo<stdout_case>& i) { return i.param.name; });

// A WAV on standard output that is a file, read back by Python's wave
// module (tests/tools/wav_frames.py), which shares no code with ours: the
// settled header states the frames that follow, pad byte and all.
TEST(riff_writer_stdout, settled_file_reads_back_elsewhere)
{
    temp_dir dir;
    for (int code : {1, 3}) {
        const std::string path = dir.file("settled.wav");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::fflush(stdout);
        const int saved = dup(1);
        dup2(fd, 1);
        close(fd);
        // A wrong expected length, as an encoder's stated length can be.
        const output_format& format = *output_format_lookup(code);
        riff_writer* f = riff_writer_open(nullptr, 8000, 1, format, 999999, stdout_header::settled_if_seekable);
        size_t wrote = 0;
        if (f) {
            std::vector<int32_t> values = ramp(4095);
            std::vector<unsigned char> packed(4095 * 4);
            int32_t* ch[] = {values.data()};
            pack_samples(ch, packed.data(), 1, 4095, format);
            for (int i = 0; i < 70; ++i)
                if (riff_writer_write(f, packed.data(), 4095 * static_cast<size_t>(format.bytes_per_sample)))
                    wrote += 4095;
            riff_writer_close(f, nullptr);
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(wrote, 70u * 4095);
        const test_support::run_result r = test_support::run_program(
            {QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", path, dir.file("frames.raw")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "channels=1 width=" + std::to_string(code == 1 ? 1 : 3) + " rate=8000 frames=" +
                             std::to_string(70 * 4095) + "\n");
    }
}

}  // namespace

namespace {

// Writes frames frames of 16-bit stereo (a ramp) to a named file opened with
// expected and the writer's limit lowered to limit; returns the file's bytes,
// and whether the writer said its header falls short (riff_writer_beyond_header).
std::string write_limited(const std::string& path, uint64_t expected, uint64_t limit, size_t frames,
                          bool* beyond = nullptr, std::string* at_open = nullptr)
{
    const output_format& format = *output_format_lookup(2);
    riff_writer* f = riff_writer_open(path.c_str(), 44100, 2, format, expected, stdout_header::sent_ahead, sink_layout::wav, limit);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    if (at_open)
        *at_open = read_file(path);
    std::vector<int32_t> values = ramp(frames * 2);
    std::vector<unsigned char> packed(values.size() * 2);
    int32_t* ch[] = {values.data()};
    pack_samples(ch, packed.data(), 1, static_cast<unsigned>(values.size()), format);
    EXPECT_TRUE(riff_writer_write(f, packed.data(), packed.size()));
    if (beyond)
        *beyond = riff_writer_beyond_header(f);
    EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);
    return read_file(path);
}

// A named file whose expected length does not fit (the limit lowered to
// 1000 bytes in place of 4 GiB) is RF64 from its first byte, and its ds64
// chunk is settled at close with what was written (more than expected).
TEST(riff_writer_rf64, named_file_golden_header_settled_at_close)
{
    temp_dir dir;
    const std::string path = dir.file("big.wav");
    std::string at_open;
    bool beyond = true;
    const std::string bytes = write_limited(path, 1000, 1000, 300, &beyond, &at_open);
    EXPECT_FALSE(beyond);
    static const char want_open[] =
        "RF64" "\xFF\xFF\xFF\xFF" "WAVE" "ds64" "\x1C\x00\x00\x00"
        "\x30\x04\x00\x00\x00\x00\x00\x00" "\xE8\x03\x00\x00\x00\x00\x00\x00" "\xFA\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00"
        "fmt " "\x10\x00\x00\x00" "\x01\x00" "\x02\x00" "\x44\xAC\x00\x00" "\x10\xB1\x02\x00" "\x04\x00" "\x10\x00"
        "data" "\xFF\xFF\xFF\xFF";
    EXPECT_EQ(hex(at_open), hex(std::string(want_open, 80)));
    static const char want[] =
        "RF64" "\xFF\xFF\xFF\xFF" "WAVE" "ds64" "\x1C\x00\x00\x00"
        "\xF8\x04\x00\x00\x00\x00\x00\x00" "\xB0\x04\x00\x00\x00\x00\x00\x00" "\x2C\x01\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00"
        "fmt " "\x10\x00\x00\x00" "\x01\x00" "\x02\x00" "\x44\xAC\x00\x00" "\x10\xB1\x02\x00" "\x04\x00" "\x10\x00"
        "data" "\xFF\xFF\xFF\xFF";
    ASSERT_EQ(bytes.size(), 80u + 1200u);
    EXPECT_EQ(hex(bytes.substr(0, 80)), hex(std::string(want, 80)));
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(hex(w.data.substr(0, 8)), "03 00 06 00 09 00 0C 00");
    EXPECT_TRUE(test_support::wav_is_consistent(bytes));
}

struct limit_case {
    const char* name;
    uint64_t expected;  // the length given at open
    size_t frames;      // 16-bit stereo frames written
    bool rf64;          // the header is RF64
    bool beyond;        // a plain header that cannot state what was written
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

// With the limit at 6400 bytes, 1/64 of it (100) is kept free: an expected
// length whose RIFF size comes within 100 bytes of the limit is RF64. One
// that fits stays the plain 44 bytes, also when the file ends longer than the
// limit, where it states the largest sizes as ever (and says so).
const limit_case limit_cases[] = {
    {"fits_with_room", 6260, 1565, false, false},
    {"within_the_room", 6264, 1566, true, false},
    {"rf64_shorter_than_expected", 100000, 10, true, false},
    {"plain_grows_past_the_limit", 6260, 2000, false, true},
    {"unknown_length_past_the_limit", 0, 2000, false, true},
    {"unknown_length_that_fits", 0, 1000, false, false},
};

class limit_table : public testing::TestWithParam<limit_case> {};

TEST_P(limit_table, header_kind_and_sizes)
{
    const limit_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("l.wav");
    bool beyond = false;
    const std::string bytes = write_limited(path, c.expected, 6400, c.frames, &beyond);
    EXPECT_EQ(beyond, c.beyond);
    const auto w = parse_wav(bytes);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.rf64, c.rf64);
    ASSERT_EQ(bytes.size(), (c.rf64 ? 80 : 44) + c.frames * 4);
    if (c.beyond) {
        EXPECT_EQ(w.riff_size32, 0xFFFFFF00u);
        EXPECT_EQ(w.data_size32, 0xFFFFFF00u);
    } else {
        EXPECT_EQ(w.data_size, c.frames * 4);
        EXPECT_TRUE(test_support::wav_is_consistent(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(limits, limit_table, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case>& i) { return i.param.name; });

// A small RF64 file made through the lowered limit (odd-length 24-bit mono,
// so the pad byte shows) is read whole by readers that share no code with
// ours: ffprobe, sox and Python's soundfile, each where it is installed.
TEST(riff_writer_rf64, outside_readers_read_it_whole)
{
    temp_dir dir;
    const std::string path = dir.file("small_rf64.wav");
    const output_format& format = *output_format_lookup(3);
    riff_writer* f = riff_writer_open(path.c_str(), 8000, 1, format, 9003, stdout_header::sent_ahead, sink_layout::wav, 4000);
    ASSERT_NE(f, nullptr);
    std::vector<int32_t> values = ramp(3001);
    std::vector<unsigned char> packed(values.size() * 3);
    int32_t* ch[] = {values.data()};
    pack_samples(ch, packed.data(), 1, static_cast<unsigned>(values.size()), format);
    EXPECT_TRUE(riff_writer_write(f, packed.data(), packed.size()));
    EXPECT_EQ(riff_writer_close(f, path.c_str()), 0);
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 80u + 9003 + 1);
    ASSERT_TRUE(parse_wav(bytes).rf64);

    int readers = 0;
    if (const std::string ffprobe = test_support::program_path("ffprobe"); !ffprobe.empty()) {
        ++readers;
        const auto r = test_support::run_program({ffprobe, "-v", "error", "-count_frames", "-show_entries",
                                                  "stream=codec_name,sample_rate,channels,nb_read_frames",
                                                  "-show_entries", "format=format_name", "-of", "default=nw=1",
                                                  path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("codec_name=pcm_s24le"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("sample_rate=8000"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("channels=1"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("format_name=wav"), std::string::npos) << r.out;
        // ffprobe counts packets of the data, not frames: the samples are
        // counted by decoding them to raw bytes.
        const std::string raw = dir.file("ff.raw");
        const std::string ffmpeg = test_support::program_path("ffmpeg");
        if (!ffmpeg.empty()) {
            const auto d = test_support::run_program(
                {ffmpeg, "-v", "error", "-i", path, "-f", "s24le", "-c:a", "pcm_s24le", raw});
            EXPECT_EQ(d.status, 0) << d.err;
            EXPECT_EQ(read_file(raw), bytes.substr(80, 9003));
        }
    } else {
        std::printf("ffprobe not found: not read by ffmpeg\n");
    }
    if (const std::string sox = test_support::program_path("sox"); !sox.empty()) {
        ++readers;
        const std::string raw = dir.file("sox.raw");
        const auto r = test_support::run_program({sox, path, "-t", "raw", raw});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(raw), bytes.substr(80, 9003));
    } else {
        std::printf("sox not found: not read by sox\n");
    }
    const auto has_soundfile = test_support::run_program({QUILLO_PYTHON3, "-c", "import soundfile"});
    if (has_soundfile.status == 0) {
        ++readers;
        // Every sample read back, as libsndfile gives 24-bit ones: shifted
        // into the top of a 32-bit value.
        const std::string raw = dir.file("soundfile.raw");
        test_support::write_file(raw, bytes.substr(80, 9003));
        const auto r = test_support::run_program(
            {QUILLO_PYTHON3, "-c",
             "import sys, soundfile\n"
             "f = soundfile.SoundFile(sys.argv[1])\n"
             "d = f.read(dtype='int32')\n"
             "raw = open(sys.argv[2], 'rb').read()\n"
             "want = [int.from_bytes(raw[i:i + 3], 'little', signed=True) << 8 for i in range(0, len(raw), 3)]\n"
             "print(f.format, f.frames, f.samplerate, len(d), [int(v) for v in d] == want)",
             path, raw});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "RF64 3001 8000 3001 True\n");
    } else {
        std::printf("Python's soundfile not found: not read by libsndfile\n");
    }
    if (readers == 0)
        GTEST_SKIP() << "no outside reader of RF64 installed (ffprobe, sox, Python's soundfile)";
}

}  // namespace
