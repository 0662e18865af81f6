// build/quillo run on Ogg Vorbis files made at test time: the samples of every
// format against Tremor's own, the WAV header, standard output mode, the
// console messages, and what happens to bad, damaged and unwritable cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <ogg/ogg.h>
#include <tremor/ivorbisfile.h>

#include "speakers.h"
#include "test_support.h"

using test_support::decode_with_tremor;
using test_support::file_exists;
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

namespace {

// Compared byte for byte, leading newlines included. It is an array, so the tests measure it with
// strlen; sizeof would count the terminating zero as well.
const char closing_line[] = "\n\n ********** Done decoding all input files. **********\n";

// Tremor's 16-bit samples as the bytes of a 16-bit WAV.
std::string s16_bytes(const std::vector<int16_t>& samples, size_t count)
{
    std::string b;
    for (size_t i = 0; i < count; ++i) {
        // The conversion to unsigned keeps the bit pattern, so the shift below needs no thought
        // about the sign: -2 becomes 0xFFFE and goes out as FE FF, low byte first as in a WAV
        // file.
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    }
    return b;
}
std::string s16_bytes(const std::vector<int16_t>& samples) { return s16_bytes(samples, samples.size()); }

// The header sizes agree with the bytes that follow it.
void expect_consistent(const wav_file& w)
{
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, w.data.size());
    // The RIFF size counts what follows its own field. With the plain 44-byte header that is 44 -
    // 8 = 36 bytes of header and then the data, so 6000 bytes of samples give 6036.
    EXPECT_EQ(w.riff_size, w.data.size() + 36);
}

std::string help_text()
{
    // The static text is filled by the first call, so the program runs for it once per test
    // process. Tests that compare against it check that two ways to the help print the same thing,
    // not what the help says.
    static const std::string text = run_quillo({"-h"}).err;
    return text;
}

// --- Every format against Tremor --------------------------------------------

struct format_case {
    // The name becomes part of the test's name, where googletest wants letters and digits and no
    // repeats. The code is the argument of -b, the tag is the WAV format tag (1 for integer PCM, 3
    // for IEEE float), and bytes is the size of one sample of one channel.
    const char* name;
    const char* code;
    uint16_t tag, bits;
    unsigned bytes;
};

// Shows a case by its name in test listings.
void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

// The order matters: the entry at index i has code i + 1. The part-way write test finds its entry
// with the code's digit minus '1', and the standard output and chained tests take entries 1 and 2
// directly for s16 and s24.
const format_case format_cases[] = {
    {"u8", "1", 1, 8, 1}, {"s16", "2", 1, 16, 2}, {"s24", "3", 1, 24, 3},
    {"s32", "4", 1, 32, 4}, {"float", "5", 3, 32, 4},
};

// Sample i of the output, read back as the decoded 16-bit value it should
// come from; the check per format is exact.
void expect_sample(const format_case& f, const std::string& data, size_t i, int16_t s)
{
    // There is no range check here, so a caller must first make sure that data holds at least (i +
    // 1) * f.bytes bytes. The callers do so by asserting on the size of the data before their
    // loops.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + i * f.bytes;
    // The sample size picks the check, except that s32 and float both take four bytes. The format
    // tag tells them apart, and float gets the label 5, which is no byte count but just a free
    // case number.
    switch (f.bytes == 4 && f.tag == 3 ? 5 : static_cast<int>(f.bytes)) {
    case 1: {
        // Rounds to the nearest step of 256. Division in floating point with floor is needed for
        // negative values: -300 gives -172 / 256 = -0.67 and so -1, where an integer division
        // would cut it to 0.
        int q = static_cast<int>(std::floor((s + 128) / 256.0));
        // Rounding up can leave the 8-bit range at the top only: from 32640 on, (s + 128) / 256
        // reaches 128. The bottom fits by itself, as -32768 gives -127.5 and floor makes that
        // -128.
        q = q > 127 ? 127 : q;
        // Samples of 8 bits are unsigned in a WAV file with silence at 128, so -128 to 127 is
        // stored as 0 to 255. A failed ASSERT leaves just this helper; the caller's loop goes on
        // with its next sample, which is why the index is printed.
        ASSERT_EQ(p[0], static_cast<unsigned char>(q + 128)) << i;
        break;
    }
    case 2:
        // The two bytes form an int from 0 to 65535, and the cast gives it back its sign: FE FF is
        // 65534 and becomes -2.
        ASSERT_EQ(static_cast<int16_t>(p[0] | p[1] << 8), s) << i;
        break;
    case 3: {
        // No 24-bit type exists to restore the sign, so 2 to the power of 24 is taken off when the
        // top bit is set. For s = -1 the bytes 00 FF FF give 16776960, less 16777216 is -256,
        // which is -1 * 256.
        int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        if (v & 0x800000)
            v -= 0x1000000;
        ASSERT_EQ(v, s * 256) << i;
        break;
    }
    case 4: {
        // The top byte is made unsigned before the shift, because a value of 128 or more moved up
        // by 24 does not fit an int. For s = -1 the bytes 00 00 FF FF give 0xFFFF0000, which reads
        // as -65536. The smallest product, -32768 * 65536, just fits 32 bits.
        const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        ASSERT_EQ(static_cast<int32_t>(v), s * 65536) << i;
        break;
    }
    case 5: {
        // Equality is right for these floats: a 16-bit value divided by a power of two is exact,
        // with -32768 giving -1.0. The copy through memcpy avoids reading a float through a byte
        // pointer that may not be aligned for it.
        float v;
        std::memcpy(&v, p, 4);  // the test host is little-endian
        ASSERT_EQ(v, s / 32768.0f) << i;
        break;
    }
    }
}

// Runs the same loud file through every entry of format_cases. The header fields are checked
// against the entry, then each sample against Tremor's value for the same position.
class formats : public testing::TestWithParam<format_case> {};

TEST_P(formats, samples_are_tremors_values_in_the_output_word)
{
    const format_case& f = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("loud.ogg");
    // Loud noise: clipped values at both ends of the 16-bit range occur.
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "13000", "--signal", "noise", "--amplitude", "1"}));
    // The reference comes from the encoded file, not from the signal that went into it, so the
    // loss of the Vorbis encoding plays no part and the comparison can be exact.
    const auto ref = decode_with_tremor(ogg);
    ASSERT_TRUE(ref.ok);

    run_result r = run_quillo({"-b", f.code, ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    const wav_file w = parse_wav(read_file(dir.file("loud.wav")));
    expect_consistent(w);
    EXPECT_EQ(w.format_tag, f.tag);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sample_rate, 44100u);
    EXPECT_EQ(w.bits_per_sample, f.bits);
    EXPECT_EQ(w.block_align, 2 * f.bytes);
    EXPECT_EQ(w.byte_rate, 44100u * 2 * f.bytes);
    // This has to stop the test when it fails, since the loop below reads f.bytes bytes for every
    // reference sample without looking at the length of the data.
    ASSERT_EQ(w.data.size(), ref.samples.size() * f.bytes);
    for (size_t i = 0; i < ref.samples.size(); ++i)
        expect_sample(f, w.data, i, ref.samples[i]);
}

INSTANTIATE_TEST_SUITE_P(codes, formats, testing::ValuesIn(format_cases),
                         [](const testing::TestParamInfo<format_case>& i) { return i.param.name; });

TEST(formats_16bit, byte_identical_to_tremor_with_full_scale_values)
{
    temp_dir dir;
    const std::string ogg = dir.file("square.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "9000", "--signal", "fullscale"}));
    const auto ref = decode_with_tremor(ogg);
    ASSERT_TRUE(ref.ok);
    // Guards the test itself: if the fixture missed either 32767 or -32768, the comparison below
    // would still pass but would no longer say anything about the ends of the range.
    bool top = false, bottom = false;
    for (int16_t s : ref.samples) {
        top = top || s == 32767;
        bottom = bottom || s == -32768;
    }
    EXPECT_TRUE(top && bottom) << "the fixture should reach both ends of the range";
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    const wav_file w = parse_wav(read_file(dir.file("square.wav")));
    expect_consistent(w);
    // Written as a truth value and not as EXPECT_EQ, so that a mismatch does not print both byte
    // strings in full.
    EXPECT_TRUE(w.data == s16_bytes(ref.samples));
}

// --- Channel counts and rates -----------------------------------------------

struct shape_case {
    // Rate and channels are kept as text because they go to the fixture maker as arguments and
    // appear in the expected console line. The test turns them into numbers for its arithmetic.
    const char* name;
    const char* rate;
    const char* channels;
};

// Shows a case by its name in test listings.
void PrintTo(const shape_case& c, std::ostream* os) { *os << c.name; }

// Every channel count from one to nine occurs. Vorbis gives a speaker order for up to eight
// channels, so nine is the case without a defined one.
const shape_case shape_cases[] = {
    {"mono_44100", "44100", "1"},  {"stereo_48000", "48000", "2"}, {"six_44100", "44100", "6"},
    {"stereo_32000", "32000", "2"}, {"stereo_24000", "24000", "2"}, {"stereo_22050", "22050", "2"},
    {"mono_16000", "16000", "1"},  {"stereo_12000", "12000", "2"}, {"stereo_11025", "11025", "2"},
    {"mono_8000", "8000", "1"},    {"six_8000", "8000", "6"},      {"three_44100", "44100", "3"},
    {"four_44100", "44100", "4"},  {"five_48000", "48000", "5"},   {"seven_44100", "44100", "7"},
    {"eight_48000", "48000", "8"}, {"nine_44100", "44100", "9"},
};

class shapes : public testing::TestWithParam<shape_case> {};

TEST_P(shapes, header_and_samples)
{
    const shape_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("s.ogg");
    const unsigned rate = static_cast<unsigned>(std::stoul(c.rate));
    const unsigned channels = static_cast<unsigned>(std::stoul(c.channels));
    // Three tenths of a second, with the multiplication first so that little is lost to the
    // integer division: 44100 gives 13230 frames, and 11025 gives 3307 from 3307.5. The exact
    // count is also what the size of the data is checked against below.
    const unsigned frames = rate * 3 / 10;
    ASSERT_TRUE(make_fixture(ogg, {"--rate", c.rate, "--channels", c.channels, "--frames",
                                   std::to_string(frames)}));
    const auto ref = decode_with_tremor(ogg);
    ASSERT_TRUE(ref.ok);
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    const wav_file w = parse_wav(read_file(dir.file("s.wav")));
    expect_consistent(w);
    EXPECT_EQ(w.sample_rate, rate);
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.byte_rate, rate * channels * 2);
    EXPECT_EQ(w.block_align, channels * 2);
    EXPECT_EQ(w.data.size(), static_cast<size_t>(frames) * channels * 2);
    // Tremor's samples, each channel moved to its speaker's place in the WAVE
    // order (where the orders differ).
    EXPECT_TRUE(w.data == s16_bytes(test_support::reordered(ref.samples, static_cast<int>(channels),
                                                            test_support::speaker_order::vorbis,
                                                            test_support::speaker_order::wave)));
    EXPECT_NE(r.err.find("\n Bitstream is " + std::string(c.channels) + " channel, " + c.rate + "Hz\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(streams, shapes, testing::ValuesIn(shape_cases),
                         [](const testing::TestParamInfo<shape_case>& i) { return i.param.name; });

// --- Standard output --------------------------------------------------------

struct stdout_case {
    // The byte count must go with the -b option among the options (2 when there is none). The test
    // knows the sizes 2 and 3 only: it uses the s16 checks for 2 and the s24 checks for anything
    // else.
    const char* name;
    std::vector<std::string> options;
    unsigned bytes;
};

// Shows a case by its name in test listings.
void PrintTo(const stdout_case& c, std::ostream* os) { *os << c.name; }

class standard_output : public testing::TestWithParam<stdout_case> {};

TEST_P(standard_output, wav_stream_and_quiet_console)
{
    const stdout_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("p.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "11025", "--signal", "noise"}));
    const auto ref = decode_with_tremor(ogg);
    std::vector<std::string> args = c.options;
    args.push_back(ogg);
    run_result r = run_quillo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no banner, information, progress or closing line
    EXPECT_FALSE(file_exists(dir.file("p.wav")));
    const wav_file w = parse_wav(r.out);
    // The header stated at open: the expected length of the input.
    expect_consistent(w);
    // Frames times two channels times the sample size: 44100 bytes for s16 and 66150 for s24. This
    // pins the size stated in the header to the known length, where the consistency check just
    // compares the header with what arrived.
    EXPECT_EQ(w.data_size, 11025u * 2 * c.bytes);
    EXPECT_EQ(w.bits_per_sample, c.bytes * 8);
    ASSERT_EQ(w.data.size(), ref.samples.size() * c.bytes);
    const format_case f = c.bytes == 2 ? format_cases[1] : format_cases[2];
    for (size_t i = 0; i < ref.samples.size(); ++i)
        expect_sample(f, w.data, i, ref.samples[i]);
}

INSTANTIATE_TEST_SUITE_P(modes, standard_output,
                         testing::Values(stdout_case{"s16", {"-o"}, 2},
                                         stdout_case{"s24", {"-o", "-b", "3"}, 3},
                                         stdout_case{"s24_long_after", {"--bits=3", "--stdout"}, 3}),
                         [](const testing::TestParamInfo<stdout_case>& i) { return i.param.name; });

// Both WAV streams arrive in one captured text with nothing between them, so the test has to cut
// it by computed lengths: 3000 mono frames of 2 bytes are 6000 bytes, 5000 stereo frames of 4 are
// 20000, each behind a 44-byte header.
TEST(standard_output, one_stream_per_input_back_to_back)
{
    temp_dir dir;
    const std::string a = dir.file("a.ogg"), b = dir.file("b.ogg");
    ASSERT_TRUE(make_fixture(a, {"--frames", "3000", "--channels", "1"}));
    ASSERT_TRUE(make_fixture(b, {"--frames", "5000", "--channels", "2"}));
    run_result r = run_quillo({"-o", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    // Asserted before the cuts, because a wrong total would put the second header somewhere else
    // and make the later failures misleading.
    ASSERT_EQ(r.out.size(), 44u + 6000u + 44u + 20000u);
    const wav_file first = parse_wav(r.out.substr(0, 44 + 6000));
    const wav_file second = parse_wav(r.out.substr(44 + 6000));
    expect_consistent(first);
    expect_consistent(second);
    EXPECT_EQ(first.channels, 1);
    EXPECT_EQ(second.channels, 2);
    EXPECT_TRUE(second.data == s16_bytes(decode_with_tremor(b).samples));
}

// --- Console messages -------------------------------------------------------

std::string vendor_of(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    OggVorbis_File vf;
    if (!f || ov_open(f, &vf, nullptr, 0) < 0)
        return "?";
    // The vendor text belongs to vf, so it is copied into a string before ov_clear frees it. The
    // link number -1 asks for the current link. ov_clear also closes the file, which a successful
    // ov_open has taken over.
    std::string v = ov_comment(&vf, -1)->vendor;
    ov_clear(&vf);
    return v;
}

// Standard error is taken apart from the front in three pieces: the banner by pattern, as its date
// changes with the build, the information block exactly, and the progress lines with the closing
// line. The comments hold % signs and an empty value to show that they are printed as text and not
// used as a format.
TEST(console, banner_information_progress_and_closing_line)
{
    temp_dir dir;
    const std::string ogg = dir.file("info.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "22050", "--comment", "ARTIST=Some One", "--comment",
                                   "TITLE=100% %s", "--comment", "odd=", "--serial", "4242"}));
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;

    // The day is two characters wide with a blank in place of a leading zero, the form that the
    // compiler's __DATE__ has.
    static const std::regex banner(
        "\n\n Quillo v1\\.9T \\(ilibVorbis I 20020717\\) Compiled on: "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, banner)) << r.err;
    // The search would accept a banner anywhere, so this adds that nothing is printed before it.
    // The next steps depend on it too: they use the length of the match as the place where the
    // information block starts.
    EXPECT_EQ(m.position(0), 0);

    const std::string block = " ARTIST=Some One\n TITLE=100% %s\n odd=\n"
                              " Encoder Version: 0\n"
                              " Serial Number: 4242\n"
                              "\n Bitstream is 2 channel, 44100Hz\n"
                              " Scale = 1.0000\n"
                              " Decoded length: 22050 samples = 0:00 mins.\n"
                              " Encoded by: " + vendor_of(ogg) + "\n"
                              " Decoding: " + ogg + "\n\n";
    EXPECT_EQ(r.err.substr(m.length(0), block.size()), block);

    // Progress lines, each ending in a carriage return, the last at 100%.
    const std::string rest = r.err.substr(m.length(0) + block.size());
    // Four places for the number, blanks first, behind one fixed blank. The later full match
    // allows nothing but whole lines of this form between the information block and the closing
    // line.
    static const std::regex progress("( [ 0-9]{3}[0-9]% decoded\\.\r)+");
    const std::string tail = std::string(" 100% decoded.\r") + closing_line;
    // Keeps the subtraction in the next check from wrapping around when less text than expected
    // was printed.
    ASSERT_GE(rest.size(), tail.size());
    EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
    EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - std::strlen(closing_line)), progress))
        << rest;
}

// 8158500 frames at 44100 Hz are exactly 185 seconds, so the length must read 3:05, with the
// seconds padded to two digits. Mono silence at low quality keeps the encoded file small despite
// its length.
TEST(console, length_of_185_seconds)
{
    temp_dir dir;
    const std::string ogg = dir.file("long.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "8158500", "--channels", "1", "--signal", "silence",
                                   "--quality", "-0.1"}));
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" Decoded length: 8158500 samples = 3:05 mins.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(" 100% decoded.\r") + closing_line), std::string::npos);
    EXPECT_NE(r.err.find("  50% decoded.\r"), std::string::npos);
    const wav_file w = parse_wav(read_file(dir.file("long.wav")));
    expect_consistent(w);
    EXPECT_EQ(w.data_size, 8158500u * 2);
}

// The progress line is written only when its text changes: every percent
// once, in order, for a 3.5-minute file of some ten thousand blocks, instead
// of one line a block.
TEST(console, progress_is_rewritten_only_when_it_changes)
{
    temp_dir dir;
    const std::string ogg = dir.file("long.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "210", "--rate", "8000", "--channels", "1", "--quality", "-0.1"}));
    // The file must have many more blocks than the 101 lines expected. With about as many blocks
    // as percents, a line for each block would look much the same as a line for each change.
    ASSERT_GT(decode_with_tremor(ogg).block_frames.size(), 2000u) << "too few blocks to show the difference";
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Builds the whole expected text, 0 to 100 inclusive, thus 101 lines. One line takes 16
    // characters, so the buffer of 32 has room to spare.
    for (int percent = 0; percent <= 100; ++percent) {
        char line[32];
        std::snprintf(line, sizeof line, " %4d%% decoded.\r", percent);
        expected += line;
    }
    // The text searched for starts with the padded number and leaves out the fixed blank before
    // it; the comparison below steps one character back to include that blank. Three blanks before
    // the 0 keep 10% or 100% from matching.
    const size_t first = r.err.find("   0% decoded.\r");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(first - 1), expected + closing_line);
    // Counted over all of standard error, so a progress line written before the compared part
    // would show as well.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\r'), 101);
}

TEST(console, banner_for_every_file)
{
    temp_dir dir;
    const std::string a = dir.file("a.ogg"), b = dir.file("b.ogg");
    ASSERT_TRUE(make_fixture(a, {"--frames", "2000"}));
    ASSERT_TRUE(make_fixture(b, {"--frames", "2000"}));
    run_result r = run_quillo({a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t banners = 0;
    for (size_t at = r.err.find("\n\n Quillo v1.9T"); at != std::string::npos;
         at = r.err.find("\n\n Quillo v1.9T", at + 1))
        ++banners;
    EXPECT_EQ(banners, 2u);
    // The first occurrence has to be the one at the very end, so the closing line appears once for
    // the whole run and not after each file.
    EXPECT_EQ(r.err.find(closing_line), r.err.size() - std::strlen(closing_line));
}

// An input read through a pipe has no length to measure, and no folder of
// its own to write a WAV file beside: without -o or -p it is refused before
// anything reads it; with -o its header says what it can.
TEST(console, input_through_a_pipe)
{
    temp_dir dir;
    const std::string ogg = dir.file("f.ogg"), fifo = dir.file("pipe.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "6000"}));
    const auto ref = decode_with_tremor(ogg);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // For the shell, $0 is the program, $1 the Ogg file and $2 the pipe. The cat runs in the
    // background because opening the pipe for writing waits for a reader. With exec the program
    // takes the place of the shell, so the status and signal seen by the test are its own.
    const std::string feed = "cat \"$1\" > \"$2\" & exec \"$0\" ";

    // Nothing writes to the pipe during this run, so an ordinary open for reading would wait
    // without end. That the run comes back at all shows that the input is refused before such an
    // open.
    run_result named = run_quillo({fifo});
    EXPECT_EQ(named.status, 1) << named.err;
    EXPECT_NE(named.err.find("\n ERROR: " + fifo +
                             " is not a regular file, so no WAV file can be written beside it; decode it with -o "
                             "or -p.\n"),
              std::string::npos)
        << named.err;
    EXPECT_FALSE(test_support::file_exists(dir.file("pipe.wav")));

    run_result piped =
        run_program({"/bin/sh", "-c", feed + "-o \"$2\"", test_support::quillo_path(), ogg, fifo});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const wav_file p = parse_wav(piped.out);
    ASSERT_TRUE(p.valid);
    // Not known ahead, but the stream ends before its first write goes
    // out, so the header states exactly what follows.
    EXPECT_EQ(p.data_size, ref.samples.size() * 2);
    EXPECT_EQ(p.riff_size, ref.samples.size() * 2 + 36);
    EXPECT_TRUE(p.data == s16_bytes(ref.samples));
}

// -q: no banner, stream information, ReplayGain mode line, progress or
// closing line; every warning and error as without it.
struct quiet_case {
    const char* name;
    std::vector<std::string> args;  // run in the test folder: good.ogg, junk.ogg (not Ogg), no missing.ogg
    const char* err;                // standard error, exactly
    int status;
};

void PrintTo(const quiet_case& c, std::ostream* os) { *os << c.name; }

// Every case includes good.ogg, and the test expects good.wav from each of them. The status is 1
// where another input failed, even though good.ogg was decoded. In the last case junk.ogg is
// reported by the ReplayGain pass, again by the decoder, and then in the summary.
const quiet_case quiet_cases[] = {
    {"a_good_file", {"-q", "good.ogg"}, "", 0},
    {"with_replaygain_and_dither", {"good.ogg", "--quiet", "-r", "-d", "4", "-b", "3"}, "", 0},
    {"option_warning_and_a_missing_file",
     {"-q", "-b", "9", "missing.ogg", "good.ogg"},
     "Warning: output format 9 not recognised, using default\n Could not find 'missing.ogg': No such file or "
     "directory\n",
     1},
    {"replaygain_failure",
     {"-q", "-a", "junk.ogg", "good.ogg"},
     "Couldn't open file 'junk.ogg' as vorbis: Input truncated or empty.\n\n"
     " Input junk.ogg does not appear to be an Ogg bitstream.\n"
     "\n 1 of 2 files failed: junk.ogg\n",
     1},
};

class quiet : public testing::TestWithParam<quiet_case> {};

TEST_P(quiet, shows_warnings_and_errors_only)
{
    const quiet_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("good.ogg"), {"--frames", "30000"}));
    write_file(dir.file("junk.ogg"), "not an Ogg file\n");
    // The program runs inside the test folder and gets relative names. The expected messages can
    // then be fixed texts, free of the temporary folder's path.
    run_settings in_dir;
    in_dir.cwd = dir.path;
    const run_result r = run_quillo(c.args, in_dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    expect_consistent(parse_wav(read_file(dir.file("good.wav"))));
}

INSTANTIATE_TEST_SUITE_P(runs, quiet, testing::ValuesIn(quiet_cases),
                         [](const testing::TestParamInfo<quiet_case>& i) { return i.param.name; });

TEST(quiet, standard_output_carries_the_stream_and_standard_error_nothing)
{
    temp_dir dir;
    const std::string ogg = dir.file("good.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "30000"}));
    const run_result r = run_quillo({"-q", "-o", "-r", ogg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Though -r is given, the samples must be Tremor's unchanged, as the fixture is asked for no
    // gain comment.
    EXPECT_TRUE(parse_wav(r.out).data == s16_bytes(decode_with_tremor(ogg).samples));
}

// -o would pour binary audio into a terminal: refused before anything is
// decoded, as gzip and flac refuse. Without -o a terminal on standard output
// changes nothing.
TEST(standard_output, refused_when_it_is_a_terminal)
{
    temp_dir dir;
    const std::string ogg = dir.file("good.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "3000"}));
    run_settings terminal;
    terminal.stdout_terminal = true;
    // Short and long spelling, the second with -q as well: the refusal is an error, so being quiet
    // must not hide it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", ogg},
                                                 std::vector<std::string>{"--stdout", "-q", "-b", "3", ogg}}) {
        const run_result r = run_quillo(args, terminal);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "ERROR: standard output is a terminal; -o writes audio only to a file or a pipe.\n");
        EXPECT_EQ(r.out, "") << "something reached the terminal";
    }
    EXPECT_FALSE(file_exists(dir.file("good.wav")));

    const run_result plain = run_quillo({ogg}, terminal);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    expect_consistent(parse_wav(read_file(dir.file("good.wav"))));
}

// --- Errors and exit status -------------------------------------------------

TEST(exit_status, failed_inputs_are_reported_and_the_rest_decoded)
{
    temp_dir dir;
    const std::string good = dir.file("good.ogg"), text = dir.file("text.ogg"),
                      empty = dir.file("empty.ogg"), missing = dir.file("missing.ogg"),
                      dangling = dir.file("dangling.ogg");
    ASSERT_TRUE(make_fixture(good, {"--frames", "4000"}));
    write_file(text, "this is not an Ogg file\n");
    write_file(empty, "");
    // A name that is listed but cannot be opened (root opens anything that
    // exists).
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    // The good file comes last on purpose: its WAV can exist only if the run went on after each of
    // the four failures before it.
    run_result r = run_quillo({missing, dangling, text, empty, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n ERROR: cannot open " + dangling + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n Input " + text + " does not appear to be an Ogg bitstream.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n Input " + empty + " is empty.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("missing.wav")));
    EXPECT_FALSE(file_exists(dir.file("text.wav")));
    const wav_file w = parse_wav(read_file(dir.file("good.wav")));
    expect_consistent(w);
    EXPECT_TRUE(w.data == s16_bytes(decode_with_tremor(good).samples));
    EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(closing_line)), closing_line);
}

TEST(exit_status, zero_when_every_file_decoded)
{
    temp_dir dir;
    const std::string a = dir.file("a.ogg"), b = dir.file("b.ogg");
    ASSERT_TRUE(make_fixture(a, {"--frames", "2000"}));
    ASSERT_TRUE(make_fixture(b, {"--frames", "2000", "--channels", "1"}));
    EXPECT_EQ(run_quillo({a, b}).status, 0);
    EXPECT_TRUE(parse_wav(read_file(dir.file("a.wav"))).valid);
    EXPECT_TRUE(parse_wav(read_file(dir.file("b.wav"))).valid);
}

TEST(exit_status, no_input_file)
{
    // Once with no arguments at all and once with options but no file. Both must give the error
    // followed by the full help, and -o must not cause any output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-b", "3", "-o"}}) {
        run_result r = run_quillo(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: No input files specified, exiting.\n" + help_text());
        EXPECT_EQ(r.out, "");
    }
}

TEST(exit_status, help_decodes_nothing)
{
    temp_dir dir;
    const std::string ogg = dir.file("h.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "2000"}));
    // The help option stands after a valid input and still wins: the file is not decoded and the
    // status is 0. As help_text() uses -h, this also holds the long and the short option to the
    // same text.
    run_result r = run_quillo({ogg, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, help_text());
    // Comparing the help with itself would pass even if it were empty, so one known line of it is
    // looked for.
    EXPECT_NE(help_text().find(" Usage: quilloT [options] input.ogg [...]\n"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("h.wav")));
}

TEST(exit_status, unknown_option_still_decodes)
{
    temp_dir dir;
    const std::string ogg = dir.file("u.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "2000"}));
    run_result r = run_quillo({"-x", ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("invalid option"), std::string::npos);
    EXPECT_TRUE(parse_wav(read_file(dir.file("u.wav"))).valid);
}

TEST(exit_status, output_that_cannot_be_created)
{
    temp_dir dir;
    const std::string ogg = dir.file("x.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "2000"}));
    // A folder in the place of the output makes the open fail for every user. Taking away
    // permissions would not do that for root, under whom tests may run.
    ASSERT_EQ(mkdir(dir.file("x.wav").c_str(), 0755), 0);
    run_result r = run_quillo({ogg});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not able to open output file: " + dir.file("x.wav") + " (Is a directory)\n"),
              std::string::npos)
        << r.err;
}

// The output name of an input can name the input itself; it is never
// written over.
TEST(exit_status, input_is_never_its_own_output)
{
    temp_dir dir;
    // The file holds Ogg Vorbis data but is named x.wav, so the output name made from it is its
    // own name.
    const std::string ogg = dir.file("x.wav");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "3000"}));
    const std::string other = dir.file("y.ogg");
    ASSERT_TRUE(make_fixture(other, {"--frames", "3000"}));
    // A second name for the same file, whose output name is that file again.
    const std::string linked = dir.file("z.ogg");
    ASSERT_TRUE(make_fixture(linked, {"--frames", "3000", "--channels", "1"}));
    // A hard link gives one file two names, so comparing paths cannot reveal that z.wav, the
    // output for z.ogg, is the input itself. The link has to be made before the contents are read
    // for the comparison after the run.
    ASSERT_EQ(link(linked.c_str(), dir.file("z.wav").c_str()), 0);
    const std::string before = read_file(ogg), linked_before = read_file(linked);

    run_result r = run_quillo({ogg, linked, other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(ogg), before);
    EXPECT_EQ(read_file(linked), linked_before);
    EXPECT_NE(r.err.find(ogg), std::string::npos);
    EXPECT_NE(r.err.find("z.ogg"), std::string::npos);
    // The message comes before the stream information would.
    EXPECT_EQ(r.err.find(" Decoding: " + ogg), std::string::npos);
    EXPECT_TRUE(parse_wav(read_file(dir.file("y.wav"))).valid);
}

// Two inputs of one run whose outputs are one file, however it is spelled:
// the later input is skipped with a message and counted as failed, the first
// one's WAV stays, and the run goes on with the next input.
struct same_output_case {
    // The paths are relative to the test folder, in which the program is started. The expected
    // line spells the output as it follows from the skipped input, and the earlier input as it was
    // given.
    const char* name;
    std::vector<std::string> inputs;  // in the test folder, where music/ holds a.ogg and a.oga and link -> music
    const char* wav;                  // the output both would have
    const char* from;                 // the input whose decode it holds
    const char* said;                 // the line about the skipped input; empty for none
};

void PrintTo(const same_output_case& c, std::ostream* os) { *os << c.name; }

// In the link case link/a.oga is decoded first and its WAV lands in music. The output of
// music/a.ogg is then the same file under another path, and it is the .ogg that is skipped. In the
// last case a.txt.ogg is no Ogg file and makes no output, so a.txt.oga may still write a.txt.wav.
const same_output_case same_output_cases[] = {
    {"other_extension", {"music/a.ogg", "music/a.oga"}, "music/a.wav", "music/a.ogg",
     "\n ERROR: the output music/a.wav was already written for music/a.ogg in this run; music/a.oga is "
     "skipped.\n"},
    {"another_spelling", {"music/a.ogg", "./music//a.oga"}, "music/a.wav", "music/a.ogg",
     "\n ERROR: the output ./music//a.wav was already written for music/a.ogg in this run; ./music//a.oga is "
     "skipped.\n"},
    {"through_a_link", {"link/a.oga", "music/a.ogg"}, "music/a.wav", "music/a.oga",
     "\n ERROR: the output music/a.wav was already written for link/a.oga in this run; music/a.ogg is "
     "skipped.\n"},
    {"the_same_input_twice", {"music/a.oga", "music/a.oga"}, "music/a.wav", "music/a.oga",
     "\n ERROR: the output music/a.wav was already written for music/a.oga in this run; music/a.oga is "
     "skipped.\n"},
    // Only an output that was made is kept from being replaced.
    {"an_input_that_made_nothing", {"music/a.txt.ogg", "music/a.txt.oga"}, "music/a.txt.wav",
     "music/a.txt.oga", ""},
};

class same_output : public testing::TestWithParam<same_output_case> {};

TEST_P(same_output, the_later_input_is_skipped_and_the_first_wav_stays)
{
    const same_output_case& c = GetParam();
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("music").c_str(), 0755), 0);
    ASSERT_EQ(symlink("music", dir.file("link").c_str()), 0);
    // The fixtures differ in length and in pitch or signal, so the content of the WAV tells which
    // input it was decoded from. With equal fixtures an overwritten file would go unnoticed.
    ASSERT_TRUE(make_fixture(dir.file("music/a.ogg"), {"--frames", "3000", "--frequency", "300"}));
    ASSERT_TRUE(make_fixture(dir.file("music/a.oga"), {"--frames", "5000", "--frequency", "900"}));
    ASSERT_TRUE(make_fixture(dir.file("music/a.txt.oga"), {"--frames", "4000", "--signal", "noise"}));
    write_file(dir.file("music/a.txt.ogg"), "not an Ogg file\n");
    ASSERT_TRUE(make_fixture(dir.file("next.ogg"), {"--frames", "2000"}));

    run_settings in_dir;
    in_dir.cwd = dir.path;
    std::vector<std::string> args = c.inputs;
    args.push_back("next.ogg");
    const run_result r = run_quillo(args, in_dir);
    // Status 1 fits all the cases: one input is either skipped or, in the last case, not an Ogg
    // file.
    EXPECT_EQ(r.status, 1) << r.err;
    const wav_file w = parse_wav(read_file(dir.file(c.wav)));
    expect_consistent(w);
    EXPECT_TRUE(w.data == s16_bytes(decode_with_tremor(dir.file(c.from)).samples))
        << c.wav << " does not hold the decode of " << c.from;
    if (*c.said) {
        // The position is kept because the check after it searches from there on. When the same
        // input is given twice, its decoding line is rightly printed once before the message, and
        // a search from the start would find that one.
        const size_t said_at = r.err.find(c.said);
        ASSERT_NE(said_at, std::string::npos) << r.err;
        // Skipped before its stream information.
        EXPECT_EQ(r.err.find(" Decoding: " + c.inputs[1] + "\n", said_at), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.find("already written"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(parse_wav(read_file(dir.file("next.wav"))).valid) << "the run did not go on";
}

INSTANTIATE_TEST_SUITE_P(names, same_output, testing::ValuesIn(same_output_cases),
                         [](const testing::TestParamInfo<same_output_case>& i) { return i.param.name; });

// File names with printf directives must come out literally. If a name were used as a format, %s
// and %n would take arguments that are not there, which could change the text or crash; hence the
// check on the signal. The three names go through decoding, a failed open and a missing file.
TEST(names, percent_and_blanks_print_as_they_are)
{
    temp_dir dir;
    const std::string name = "100% sure %s %n x.ogg";
    ASSERT_TRUE(make_fixture(dir.file(name), {"--frames", "2000"}));
    ASSERT_EQ(symlink("nowhere", dir.file("gone %s %n.ogg").c_str()), 0);
    run_settings in_dir;
    in_dir.cwd = dir.path;
    run_result r = run_quillo({name, "gone %s %n.ogg", "100%d %s.ogg"}, in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find(" Decoding: " + name + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n ERROR: cannot open gone %s %n.ogg\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("100%d %s.ogg"), std::string::npos) << r.err;
    expect_consistent(parse_wav(read_file(dir.file("100% sure %s %n x.wav"))));
}

// --- Chained, damaged and refused ------------------------------------------

TEST(chained, links_of_one_shape_are_all_decoded)
{
    temp_dir dir;
    const std::string ogg = dir.file("chain.ogg");
    // Everything before --link describes the first link and everything after it the second. Both
    // are stereo at the same rate, so Tremor delivers 7000 + 5000 = 12000 frames, or 24000
    // samples.
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "7000", "--link", "--frames", "5000", "--signal", "noise"}));
    const auto ref = decode_with_tremor(ogg);
    ASSERT_EQ(ref.samples.size(), 12000u * 2);
    run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" Decoded length: 12000 samples"), std::string::npos) << r.err;
    const wav_file w = parse_wav(read_file(dir.file("chain.wav")));
    expect_consistent(w);
    EXPECT_TRUE(w.data == s16_bytes(ref.samples));
}

TEST(chained, standard_output_header_states_every_link_that_is_decoded)
{
    temp_dir dir;
    const std::string same = dir.file("same.ogg");
    ASSERT_TRUE(make_fixture(same, {"--frames", "7000", "--link", "--frames", "5000"}));
    run_result r = run_quillo({"-o", same});
    ASSERT_EQ(r.status, 0) << r.err;
    wav_file w = parse_wav(r.out);
    ASSERT_TRUE(w.valid);
    // Four bytes for a 16-bit stereo frame. The header must state both links, 48000 bytes, and
    // that many must follow. In the second half of the test just the first link counts, so both
    // values are 7000 * 4 = 28000 and the status is 1.
    EXPECT_EQ(w.data_size, 12000u * 4);
    EXPECT_EQ(w.data.size(), 12000u * 4);

    // A later link in another shape is not decoded, so it is not announced.
    const std::string changed = dir.file("changed.ogg");
    ASSERT_TRUE(make_fixture(changed, {"--frames", "7000", "--link", "--frames", "5000", "--channels", "1"}));
    r = run_quillo({"-o", changed});
    EXPECT_EQ(r.status, 1);
    w = parse_wav(r.out);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, 7000u * 4);
    EXPECT_EQ(w.data.size(), 7000u * 4);
}

struct change_case {
    const char* name;
    // Fixture options for the second link, placed behind a first link of 6000 frames. Each case
    // changes the channel count or the rate against the first link, which the test expects to be
    // stereo at 44100 Hz.
    std::vector<std::string> second;
};

// Shows a case by its name in test listings.
void PrintTo(const change_case& c, std::ostream* os) { *os << c.name; }

class chained_change : public testing::TestWithParam<change_case> {};

TEST_P(chained_change, stops_at_the_change_with_a_valid_file)
{
    temp_dir dir;
    const std::string ogg = dir.file("chain.ogg");
    std::vector<std::string> options{"--frames", "6000", "--link"};
    options.insert(options.end(), GetParam().second.begin(), GetParam().second.end());
    ASSERT_TRUE(make_fixture(ogg, options));
    const auto ref = decode_with_tremor(ogg);
    ASSERT_TRUE(ref.ok);
    // The first link gives 6000 * 2 = 12000 samples, and the loops below index the reference up to
    // there. What follows them belongs to the second link and is not compared.
    ASSERT_GE(ref.samples.size(), 12000u);

    for (const char* code : {"2", "3"}) {
        run_result r = run_quillo({"-b", code, ogg});
        EXPECT_EQ(r.status, 1) << code;
        EXPECT_EQ(r.signal, 0) << code;
        // The first and the last mention of the path must be at different places, so it appears at
        // least twice: in the decoding line and again in the message about the change.
        EXPECT_NE(r.err.find(ogg), r.err.rfind(ogg)) << "the message names the file: " << r.err;
        const wav_file w = parse_wav(read_file(dir.file("chain.wav")));
        expect_consistent(w);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.sample_rate, 44100u);
        // The first link whole, nothing of the second.
        const format_case& f = code[0] == '2' ? format_cases[1] : format_cases[2];
        // 24000 bytes for s16 and 36000 for s24. The second run replaces the WAV of the first, so
        // the size also shows that nothing of the earlier file is left.
        ASSERT_EQ(w.data.size(), 12000u * f.bytes) << code;
        for (size_t i = 0; i < 12000; ++i)
            expect_sample(f, w.data, i, ref.samples[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    changes, chained_change,
    testing::Values(change_case{"fewer_channels", {"--frames", "6000", "--channels", "1"}},
                    change_case{"more_channels", {"--frames", "6000", "--channels", "6"}},
                    change_case{"other_rate", {"--frames", "6000", "--rate", "22050"}}),
    [](const testing::TestParamInfo<change_case>& i) { return i.param.name; });

TEST(damaged, truncated_file_keeps_what_was_decoded)
{
    temp_dir dir;
    const std::string whole = dir.file("whole.ogg"), cut = dir.file("cut.ogg");
    ASSERT_TRUE(make_fixture(whole, {"--seconds", "1", "--signal", "noise"}));
    const std::string bytes = read_file(whole);
    write_file(cut, bytes.substr(0, bytes.size() / 2));
    // The reference is Tremor's decode of the cut file itself, so the WAV must hold exactly what
    // can still be got from it. Either exit status is accepted; a signal or a timeout is not.
    const auto ref = decode_with_tremor(cut);
    ASSERT_TRUE(ref.ok);
    ASSERT_FALSE(ref.samples.empty());

    run_result r = run_quillo({cut});
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    const wav_file w = parse_wav(read_file(dir.file("cut.wav")));
    expect_consistent(w);
    EXPECT_TRUE(w.data == s16_bytes(ref.samples));
}

TEST(damaged, garbage_in_the_middle)
{
    temp_dir dir;
    const std::string ogg = dir.file("hole.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "1", "--signal", "noise"}));
    std::string bytes = read_file(ogg);
    // A computed pattern in place of random bytes, so each run damages the file in the same way.
    // The 3000 bytes start after a third of the file, so it has to be at least 4500 bytes long for
    // them to fit.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 3000; ++i)
        bytes[i] = static_cast<char>(i * 7919);
    write_file(ogg, bytes);
    run_result r = run_quillo({ogg});
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    const wav_file w = parse_wav(read_file(dir.file("hole.wav")));
    expect_consistent(w);
    EXPECT_GT(w.data.size(), 0u);
}

// The pages of an Ogg file, each as its bytes.
std::vector<std::string> ogg_pages(const std::string& bytes)
{
    std::vector<std::string> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // One buffer takes the whole file, and ogg_sync_wrote then tells libogg how much of it was
    // filled. After that pages can be taken out without feeding in more.
    char* buf = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buf, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    // Anything other than 1 ends the loop: 0 when no whole page is left, and -1 when bytes had to
    // be skipped, so the list is complete for well-formed files only. Header and body point into
    // memory of the sync state, so they are copied before it is cleared.
    while (ogg_sync_pageout(&sync, &page) == 1)
        pages.push_back(std::string(reinterpret_cast<char*>(page.header), page.header_len) +
                        std::string(reinterpret_cast<char*>(page.body), page.body_len));
    ogg_sync_clear(&sync);
    return pages;
}

// One page of the stream holding a single packet that is not audio, with the
// page number given: each such page after a skipped number is a hole.
std::string hole_page(uint32_t serial, uint32_t sequence, int64_t granule)
{
    // The length is given because the text holds zero bytes: the capture pattern, version 0 and no
    // flags. Granule position, serial, sequence number and a zero checksum, all low byte first,
    // bring the header to 26 bytes; the segment count and one lacing value make 28.
    std::string header("OggS\0\0", 6);
    for (int i = 0; i < 8; ++i)
        header += static_cast<char>(static_cast<uint64_t>(granule) >> (8 * i));
    for (uint32_t v : {serial, sequence, 0u})
        for (int i = 0; i < 4; ++i)
            header += static_cast<char>(v >> (8 * i));
    // The lowest bit of a packet's first byte is 0 for Vorbis audio, and here it is 1. Twelve
    // bytes are fewer than 255, so a single lacing value describes the packet.
    const std::string body(12, '\xFF');
    header += '\x01';
    header += static_cast<char>(body.size());
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(&header[0]);
    page.header_len = static_cast<long>(header.size());
    page.body = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data()));
    page.body_len = static_cast<long>(body.size());
    // Comes last, since the checksum covers the header and body as they will be written, and it is
    // stored into the header through the pointer. That pointer is taken after the final append,
    // because growing the string could move its bytes.
    ogg_page_checksum_set(&page);
    return header + body;
}

// Reads that keep failing without a decoded frame end the file with a
// message; what was decoded before stays a valid WAV.
TEST(damaged, endless_holes_are_given_up)
{
    temp_dir dir;
    const std::string good = dir.file("good.ogg"), bad = dir.file("holes.ogg");
    ASSERT_TRUE(make_fixture(good, {"--seconds", "1", "--signal", "noise", "--serial", "77"}));
    const auto pages = ogg_pages(read_file(good));
    ASSERT_GT(pages.size(), 6u);
    // The last page is left out because it marks the end of the stream, and the holes are to
    // follow as part of the same stream. The last page kept, at size() - 2, gives the sequence
    // number and granule position from which they go on.
    std::string bytes;
    for (size_t i = 0; i + 1 < pages.size(); ++i)  // all but the last page
        bytes += pages[i];
    const uint32_t last_sequence = test_support::le32(pages[pages.size() - 2], 18);
    const int64_t granule = static_cast<int64_t>(test_support::le32(pages[pages.size() - 2], 6));
    // Steps of two skip one number before every page: after page 9 come 11, 13, 15 and so on. The
    // serial matches the one given to the fixture, so the pages belong to its stream.
    for (uint32_t i = 0; i < 5000; ++i)
        bytes += hole_page(77, last_sequence + 2 + 2 * i, granule + 1 + i);
    write_file(bad, bytes);
    const auto ref = decode_with_tremor(bad);
    ASSERT_TRUE(ref.ok);

    run_result r = run_quillo({bad});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const size_t decoding = r.err.find(" Decoding: " + bad + "\n\n");
    ASSERT_NE(decoding, std::string::npos) << r.err;
    // The line start is 11 characters before the path, so this search begins just behind the
    // path's end in the decoding line. A match is therefore a second mention, the message about
    // giving up.
    EXPECT_NE(r.err.find(bad, decoding + 12 + bad.size()), std::string::npos)
        << "a message names the file: " << r.err;
    const wav_file w = parse_wav(read_file(dir.file("holes.wav")));
    expect_consistent(w);
    EXPECT_GT(w.data.size(), 0u);
    EXPECT_TRUE(w.data == s16_bytes(ref.samples));
}

// A good read between two holes starts the count of failed reads again: a
// long file with hundreds of holes apart from one another (every other audio
// page left out, the pages themselves whole) decodes to its end, and is
// reported as damaged.
TEST(damaged, scattered_holes_do_not_add_up)
{
    temp_dir dir;
    const std::string good = dir.file("good.ogg"), bad = dir.file("gaps.ogg");
    // One packet to a page means that each page left out costs a single packet, which gives many
    // small holes. Pages 0 to 4 stay, 5 goes, 6 stays, 7 goes, and so on.
    ASSERT_TRUE(make_fixture(good, {"--rate", "8000", "--channels", "1", "--seconds", "150", "--signal",
                                    "noise", "--page-packets", "1"}));
    const auto pages = ogg_pages(read_file(good));
    std::string bytes;
    // The header pages and the first audio page stay; from there on every
    // other page goes, the last (end of stream) page kept.
    for (size_t i = 0; i < pages.size(); ++i)
        if (i < 4 || i % 2 == 0 || i + 1 == pages.size())
            bytes += pages[i];
    write_file(bad, bytes);
    const auto ref = decode_with_tremor(bad);
    ASSERT_TRUE(ref.ok);
    // Both conditions are needed for the test to mean anything: many failed reads in total, but at
    // most two in a row. A count that did not start again after a good read would add up to
    // hundreds here.
    ASSERT_GT(ref.failed_reads, 300u);
    ASSERT_LT(ref.most_failed_in_a_row, 3u);

    run_result r = run_quillo({bad});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("too damaged"), std::string::npos) << r.err;
    // The program prints the count with a comma between thousands, 1234 as 1,234. One comma is
    // enough for counts below a million. The number after "about" is left unchecked.
    std::string holes = std::to_string(ref.failed_reads);
    if (holes.size() > 3)
        holes.insert(holes.size() - 3, ",");
    EXPECT_NE(r.err.find(" Warning: " + bad + " is damaged: " + holes + " holes, about "), std::string::npos) << r.err;
    const wav_file w = parse_wav(read_file(dir.file("gaps.wav")));
    expect_consistent(w);
    EXPECT_TRUE(w.data == s16_bytes(ref.samples));
}

TEST(refused_writes, full_disk_on_standard_output)
{
    temp_dir dir;
    const std::string ogg = dir.file("f.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "20000"}));
    // Writes to /dev/full fail with the error for a full disk. The shell just sets up the
    // redirection and is then replaced by the program, so the status is the program's.
    run_result r = run_program(
        {"/bin/sh", "-c", "exec \"$0\" -o \"$1\" > /dev/full", test_support::quillo_path(), ogg});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

// The disk fills up part of the way: the file ends after its last whole
// frame and its header states exactly the samples it holds.
struct size_limit_case {
    // The code must be a single digit, as the test turns it into an index into format_cases.
    const char* name;
    const char* code;
    const char* blocks;  // file size limit in 512-byte blocks
};

// Shows a case by its name in test listings.
void PrintTo(const size_limit_case& c, std::ostream* os) { *os << c.name; }

class refused_part_way : public testing::TestWithParam<size_limit_case> {};

TEST_P(refused_part_way, header_states_what_the_file_holds)
{
    const size_limit_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("f.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "1", "--signal", "noise"}));
    const auto ref = decode_with_tremor(ogg);
    // Going over the limit normally kills the process with SIGXFSZ. The signal is ignored in the
    // shell, which carries over exec, so the write fails with an error that the program can
    // handle. The order counts, as nothing after exec would run.
    const std::string script =
        std::string("trap '' XFSZ; ulimit -f ") + c.blocks + "; exec \"$0\" -b " + c.code + " \"$1\"";
    run_result r = run_program({"/bin/sh", "-c", script, test_support::quillo_path(), ogg});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("f.wav"), std::string::npos) << r.err;

    const std::string bytes = read_file(dir.file("f.wav"));
    EXPECT_LE(bytes.size(), std::stoul(c.blocks) * 512);
    const wav_file w = parse_wav(bytes);
    expect_consistent(w);
    ASSERT_GT(w.data.size(), 0u);
    EXPECT_EQ(w.data.size() % w.block_align, 0u);
    const format_case& f = format_cases[c.code[0] - '1'];
    // The file holds just the beginning of the decode, so the loop runs over what was written and
    // not over the reference. The kept samples must be the right ones, not merely whole frames.
    for (size_t i = 0; i < w.data.size() / f.bytes; ++i)
        expect_sample(f, w.data, i, ref.samples[i]);
}

// 64 blocks are 32768 bytes; less the 44-byte header that is 32724, exactly 8181 frames of 4
// bytes. 63 blocks leave 32212 bytes, which is 5368 frames of 6 bytes and 4 bytes over, so there a
// part of a frame has to be dropped from the end.
INSTANTIATE_TEST_SUITE_P(limits, refused_part_way,
                         testing::Values(size_limit_case{"s16", "2", "64"},
                                         size_limit_case{"s24_part_frame", "3", "63"}),
                         [](const testing::TestParamInfo<size_limit_case>& i) { return i.param.name; });

TEST(refused_writes, reader_closes_standard_output_early)
{
    temp_dir dir;
    const std::string ogg = dir.file("f.ogg");
    // A second of 16-bit stereo is about 176 KB, more than a pipe usually buffers, so the program
    // is still writing when the reader closes after 1000 bytes. It must then end with status 1 and
    // a message, and not be killed by SIGPIPE.
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "1"}));
    run_settings s;
    s.close_stdout_after = true;
    s.stdout_limit = 1000;
    run_result r = run_quillo({"-o", ogg}, s);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

}  // namespace
