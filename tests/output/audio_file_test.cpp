// The WAV writer: header fields and size limits, the byte layout of every
// format, the header rewrite at close, standard output, and writes that the
// stream refuses (nothing written after the refused one).
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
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
    f.format = output_format_lookup(code);
    f.with_header = 1;
    f.sample_rate = rate;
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

// Nothing written: the header states exactly that, whatever was expected.
TEST(audio_file_close, file_with_no_samples)
{
    temp_dir dir;
    for (uint64_t expected : {0, 8000}) {
        const std::string path = dir.file("empty.wav");
        audio_file* f = audio_file_open(path.c_str(), 44100, 2, 2, 1, expected);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(audio_file_close(f, path.c_str()), 0);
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
    audio_file* f = audio_file_open(path.c_str(), 8000, c.channels, c.code, 1, c.data_size);
    ASSERT_NE(f, nullptr);
    const size_t count = c.frames * static_cast<size_t>(c.channels);
    std::vector<int32_t> values = ramp(count);
    std::vector<unsigned char> packed(count * 4);
    int32_t* ch[] = {values.data()};
    pack_samples(ch, packed.data(), 1, static_cast<unsigned>(count), static_cast<unsigned>(c.code));
    EXPECT_EQ(audio_file_write(f, packed.data(), count), count);
    EXPECT_EQ(audio_file_close(f, path.c_str()), 0);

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

// A stream that refuses one write part way and would take every write after
// it, as a disk that fills and then has room again, or a write that timed
// out, would: the bytes it took, in memory. Its first write waits until the
// test has queued the writes behind it.
struct refusing_sink {
    size_t refuse_at = 0;    // the refused write stops after this many bytes in all
    std::string bytes;       // what the stream took
    int writes = 0;          // writes made to it
    int refused_write = 0;   // which of them was refused (from 1); 0 while none was
    std::mutex lock;
    std::condition_variable changed;
    bool first_may_go = false;  // the test has queued what it wants behind the first write
};

ssize_t refusing_sink_write(void* cookie, const char* data, size_t size)
{
    refusing_sink* sink = static_cast<refusing_sink*>(cookie);
    {
        std::unique_lock<std::mutex> guard(sink->lock);
        sink->changed.wait(guard, [sink] { return sink->first_may_go; });
    }
    ++sink->writes;
    if (sink->refused_write == 0 && sink->bytes.size() + size > sink->refuse_at) {
        const size_t taken = sink->refuse_at - sink->bytes.size();
        sink->bytes.append(data, taken);
        sink->refused_write = sink->writes;
        errno = ENOSPC;
        return static_cast<ssize_t>(taken);  // short: the stream's error
    }
    sink->bytes.append(data, size);
    return static_cast<ssize_t>(size);
}

struct refusal_case {
    const char* name;
    size_t refuse_at;   // the byte of the output where the stream stops taking bytes
    int refused_write;  // the write that is refused: the piece it falls in
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// Where the refusal falls: within the first piece, with three behind it;
// within the second, on an odd byte, part of a sample taken; at the very
// start of the second, which takes nothing.
const refusal_case refusal_cases[] = {
    {"within_the_first_write", 5000, 1},
    {"within_the_second_write", audio_file_write_size + 12345, 2},
    {"at_the_start_of_the_second_write", audio_file_write_size, 2},
};

class refusal_table : public testing::TestWithParam<refusal_case> {};

// After a write that the stream refuses, nothing more is written: the
// pieces waiting behind it are dropped, so the stream holds exactly the
// output up to where it stopped taking bytes, and the file's lengths count
// the whole samples of that.
TEST_P(refusal_table, nothing_follows_a_refused_write)
{
    const refusal_case& c = GetParam();
    refusing_sink sink;
    sink.refuse_at = c.refuse_at;
    FILE* stream = fopencookie(&sink, "w", {nullptr, refusing_sink_write, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0);  // one write of the stream per piece, as for a named file
    // Headerless, so that every byte on the stream is a sample; the stream
    // is put in before anything is written.
    audio_file* f = audio_file_open(nullptr, 44100, 2, 2, 0, 0);
    ASSERT_NE(f, nullptr);
    f->stream = stream;

    // Blocks of 4096 stereo frames, 16 KiB each: a piece every 64 blocks.
    constexpr size_t block_samples = 4096 * 2;
    constexpr size_t blocks_a_piece = audio_file_write_size / (block_samples * 2);
    ASSERT_EQ(audio_file_write_size % (block_samples * 2), 0u);
    std::string output;
    std::vector<int16_t> block(block_samples);
    size_t blocks = 0;
    bool refused = false;
    for (uint32_t n = 0; blocks < 20 * blocks_a_piece && !refused; ++blocks) {
        for (int16_t& v : block) {
            v = static_cast<int16_t>(n * 7 + (n >> 16));
            output += static_cast<char>(v & 0xff);
            output += static_cast<char>((v >> 8) & 0xff);
            ++n;
        }
        refused = audio_file_write(f, block.data(), block_samples) == 0;
        // Four pieces handed over: the first being written, three waiting.
        if (blocks + 1 == 4 * blocks_a_piece) {
            std::lock_guard<std::mutex> guard(sink.lock);
            sink.first_may_go = true;
            sink.changed.notify_all();
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(f->write_failed);
    const uint64_t whole_samples = c.refuse_at - c.refuse_at % 2;
    EXPECT_EQ(f->written_length, whole_samples);
    EXPECT_EQ(f->data_length, whole_samples);
    audio_file_close(f, nullptr);
    std::fclose(stream);

    EXPECT_EQ(sink.refused_write, c.refused_write);
    EXPECT_EQ(sink.writes, c.refused_write) << "writes after the refused one";
    ASSERT_EQ(sink.bytes.size(), c.refuse_at);
    EXPECT_TRUE(sink.bytes == output.substr(0, c.refuse_at)) << "not the start of the output";
}

INSTANTIATE_TEST_SUITE_P(points, refusal_table, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return i.param.name; });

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
};

void PrintTo(const stdout_case& c, std::ostream* os) { *os << c.name; }

// More than one write's worth: the header has gone out before the end.
constexpr size_t long_stream = audio_file_write_size / 2 + 5000;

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
    audio_file* f = audio_file_open(nullptr, 44100, c.channels, c.code, 1, c.expected, c.mode);
    const bool opened = f != nullptr;
    size_t wrote = 0;
    int closed = -2;
    if (f) {
        std::vector<int32_t> values = ramp(4096);
        std::vector<unsigned char> packed(4096 * 4);
        int32_t* ch[] = {values.data()};
        pack_samples(ch, packed.data(), 1, 4096, static_cast<unsigned>(c.code));
        for (size_t left = c.samples; left > 0;) {
            const size_t n = left < 4096 ? left : 4096;
            wrote += audio_file_write(f, packed.data(), n);
            left -= n;
        }
        closed = audio_file_close(f, nullptr);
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
    ASSERT_EQ(bytes.size(), at + 44 + c.samples * b + c.pad + 3);
    EXPECT_EQ(bytes.substr(0, at), c.before);
    EXPECT_EQ(bytes.substr(at, 4), "RIFF");
    EXPECT_EQ(le32(bytes, at + 4), c.riff_size);
    EXPECT_EQ(le32(bytes, at + 40), c.data_size);
    if (c.pad) {
        EXPECT_EQ(bytes[at + 44 + c.samples * b], '\0');
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "END");
}

INSTANTIATE_TEST_SUITE_P(streams, stdout_table, testing::ValuesIn(stdout_cases),
                         [](const testing::TestParamInfo<stdout_case>& i) { return i.param.name; });

// A WAV on standard output that is a file, read back by Python's wave
// module (tests/tools/wav_frames.py), which shares no code with ours: the
// settled header states the frames that follow, pad byte and all.
TEST(audio_file_stdout, settled_file_reads_back_elsewhere)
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
        audio_file* f = audio_file_open(nullptr, 8000, 1, code, 1, 999999, stdout_header::settled_if_seekable);
        size_t wrote = 0;
        if (f) {
            std::vector<int32_t> values = ramp(4095);
            std::vector<unsigned char> packed(4095 * 4);
            int32_t* ch[] = {values.data()};
            pack_samples(ch, packed.data(), 1, 4095, static_cast<unsigned>(code));
            for (int i = 0; i < 70; ++i)
                wrote += audio_file_write(f, packed.data(), 4095);
            audio_file_close(f, nullptr);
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
