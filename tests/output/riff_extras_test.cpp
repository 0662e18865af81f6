// What --extensible and --tags add to the WAV: the 68-byte
// WAVE_FORMAT_EXTENSIBLE header byte for byte, the speaker masks, the
// LIST/INFO chunk's entries and where a value is cut, and a named file with
// the chunk after its data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output/info_chunk.h"
#include "output/riff_writer.h"
#include "samples/output_format.h"
#include "test_support.h"

using test_support::le16;
using test_support::le32;
using test_support::read_file;
using test_support::temp_dir;

namespace {

std::string bytes_of(const std::vector<int>& v)
{
    std::string s;
    for (int b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

TEST(riff_extensible_header, six_channels_of_24_bits_byte_for_byte)
{
    unsigned char out[riff_header_max] = {};
    const unsigned size =
        riff_header_bytes_ex(*output_format_lookup(3), 44100, 6, 101, true, true, 10, out);
    ASSERT_EQ(size, 68u);
    // RIFF size: 101 data + 60 + pad 1 + 10 trailing = 172.
    const std::string golden = bytes_of({
        'R', 'I', 'F', 'F', 0xAC, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        40, 0, 0, 0, 0xFE, 0xFF, 6, 0, 0x44, 0xAC, 0, 0, 0xC8, 0x1C, 0x0C, 0,
        18, 0, 24, 0, 22, 0, 24, 0, 0x3F, 0, 0, 0, 1, 0, 0, 0,
        0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71, 'd', 'a', 't', 'a',
        101, 0, 0, 0,
    });
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), golden);
}

TEST(riff_extensible_header, float_takes_the_ieee_float_sub_format_and_plain_header_is_unchanged)
{
    unsigned char out[riff_header_max] = {};
    riff_header_bytes_ex(*output_format_lookup(5), 48000, 2, 8, true, true, 0, out);
    const std::string h(reinterpret_cast<char*>(out), 68);
    EXPECT_EQ(le16(h, 20), 0xFFFEu);
    EXPECT_EQ(le16(h, 38), 32u);  // valid bits
    EXPECT_EQ(le32(h, 40), 0x3u);
    EXPECT_EQ(le16(h, 44), 3u);  // the sub-format's first field: IEEE float
    EXPECT_EQ(le32(h, 4), 8u + 60u);

    // Without the option the header is the plain 44 bytes it always was.
    unsigned char plain[44];
    riff_header_bytes(*output_format_lookup(5), 48000, 2, 8, true, plain);
    riff_header_bytes_ex(*output_format_lookup(5), 48000, 2, 8, true, false, 0, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 44), std::string(reinterpret_cast<char*>(out), 44));
    EXPECT_EQ(le32(std::string(reinterpret_cast<char*>(plain), 44), 16), 16u);
    EXPECT_EQ(le16(std::string(reinterpret_cast<char*>(plain), 44), 20), 3u);
}

TEST(riff_extensible_header, speaker_masks_follow_the_wave_order_written)
{
    // FL FR FC LFE BL BR FLC FRC BC SL SR: bits 0 to 10. 6.1 is written
    // FL FR C LFE RC SL SR, 7.1 FL FR C LFE RL RR SL SR (channel_order.cpp).
    const uint32_t wanted[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F, 0};
    for (int c = 0; c <= 9; ++c)
        EXPECT_EQ(riff_channel_mask(c), wanted[c]) << c << " channels";
    EXPECT_EQ(riff_channel_mask(255), 0u);
}

// The entries of a LIST/INFO chunk by id, in order.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& chunk)
{
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_GE(chunk.size(), 12u);
    if (chunk.size() < 12)
        return out;
    EXPECT_EQ(chunk.substr(0, 4), "LIST");
    EXPECT_EQ(le32(chunk, 4), chunk.size() - 8);
    EXPECT_EQ(chunk.substr(8, 4), "INFO");
    size_t at = 12;
    while (at + 8 <= chunk.size()) {
        const uint32_t n = le32(chunk, at + 4);
        if (n < 1 || at + 8 + n + (n % 2) > chunk.size()) {
            ADD_FAILURE() << "entry at " << at << " of size " << n << " runs past the chunk";
            break;
        }
        EXPECT_EQ(chunk[at + 8 + n - 1], '\0');  // NUL-terminated
        out.emplace_back(chunk.substr(at, 4), chunk.substr(at + 8, n - 1));
        at += 8 + n + (n % 2);
        if (n % 2) {
            EXPECT_EQ(chunk[at - 1], '\0');  // pad to even
        }
    }
    EXPECT_EQ(at, chunk.size());
    return out;
}

std::string chunk_of(std::vector<std::string> comments, const char* vendor)
{
    std::vector<char*> p;
    std::vector<int> n;
    for (std::string& c : comments) {
        p.push_back(&c[0]);
        n.push_back(static_cast<int>(c.size()));
    }
    return info_chunk_of(p.data(), n.data(), static_cast<int>(p.size()), vendor);
}

TEST(info_chunk, known_keys_only_first_value_padded_entries)
{
    const std::string chunk = chunk_of({"title=Odd", "ARTIST=Four", "ARTIST=Second", "METADATA_BLOCK_PICTURE=AAAA",
                                        "ALBUM=Al", "DATE=2020", "GENRE=Rock", "TRACKNUMBER=7",
                                        "DESCRIPTION=d", "COMMENT=c", "REPLAYGAIN_TRACK_GAIN=-1 dB"},
                                       "vendor");
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"INAM", "Odd"}, {"IART", "Four"}, {"IPRD", "Al"}, {"ICRD", "2020"}, {"IGNR", "Rock"},
        {"ITRK", "7"},   {"ICMT", "c"},    {"ISFT", "vendor"},
    };
    EXPECT_EQ(entries_of(chunk), wanted);
    // Golden bytes of the first entry: 3 letters and the NUL, no pad; the
    // second: 4 letters, the NUL and a pad byte.
    EXPECT_EQ(chunk.substr(12, 12), bytes_of({'I', 'N', 'A', 'M', 4, 0, 0, 0, 'O', 'd', 'd', 0}));
    EXPECT_EQ(chunk.substr(24, 14), bytes_of({'I', 'A', 'R', 'T', 5, 0, 0, 0, 'F', 'o', 'u', 'r', 0, 0}));
}

TEST(info_chunk, description_stands_in_for_a_missing_comment_and_nothing_known_gives_no_chunk)
{
    EXPECT_EQ(entries_of(chunk_of({"DESCRIPTION=about"}, nullptr)),
              (std::vector<std::pair<std::string, std::string>>{{"ICMT", "about"}}));
    EXPECT_EQ(chunk_of({"COVERART=xx", "TITLEX=no", "TITLE"}, ""), "");
}

struct cut_case {
    std::string text;
    size_t limit;
    size_t kept;
};

TEST(info_chunk, values_are_cut_at_a_whole_utf8_character)
{
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    const cut_case cases[] = {
        {"abc", 3, 3},          {"abcd", 3, 3},        {"a" + e, 2, 1},          {"a" + e, 3, 3},
        {euro + euro, 4, 3},    {euro + euro, 5, 3},   {euro + euro, 6, 6},      {clef + "x", 3, 0},
        {"a" + clef, 4, 1},     {std::string("a\0b", 3), 3, 1},
    };
    for (const cut_case& c : cases)
        EXPECT_EQ(info_cut_utf8(c.text.data(), c.text.size(), c.limit), c.text.substr(0, c.kept))
            << c.text << " at " << c.limit;
}

TEST(info_chunk, a_long_value_stops_at_64_kib_on_a_character)
{
    std::string value = "a";
    while (value.size() < 70000)
        value += "\xC3\xA9";
    const auto entries = entries_of(chunk_of({"TITLE=" + value}, nullptr));
    ASSERT_EQ(entries.size(), 1u);
    // Byte 65536 is the second byte of a character: the cut keeps 65535.
    EXPECT_EQ(entries[0].second, value.substr(0, 65535));
}

TEST(riff_writer_extras, named_file_gets_extensible_header_data_pad_and_tags_counted)
{
    temp_dir dir;
    const std::string path = dir.file("out.wav");
    riff_extras extras;
    extras.extensible = true;
    extras.tags = chunk_of({"TITLE=T"}, nullptr);
    riff_writer* f = riff_writer_open(path.c_str(), 8000, 1, *output_format_lookup(1), 0,
                                      stdout_header::sent_ahead, sink_layout::wav, riff_largest_size, &extras);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(riff_writer_write(f, "\x01\x02\x03", 3));
    ASSERT_EQ(riff_writer_close(f, path.c_str()), 0);
    const std::string b = read_file(path);
    ASSERT_EQ(b.size(), 68u + 3 + 1 + extras.tags.size());
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le16(b, 20), 0xFFFEu);
    EXPECT_EQ(b.substr(60, 4), "data");
    EXPECT_EQ(le32(b, 64), 3u);
    EXPECT_EQ(b.substr(68, 4), std::string("\x01\x02\x03\0", 4));
    EXPECT_EQ(b.substr(72), extras.tags);
}

}  // namespace

namespace {

// An RF64 file (the writer's limit lowered) with the extensible header and
// tags: ds64 first, then the 40-byte fmt chunk, the data at byte 104, the
// chunk after it, and the 64-bit RIFF size counting every byte.
TEST(riff_writer_extras, rf64_takes_the_extensible_header_and_the_tags)
{
    temp_dir dir;
    const std::string path = dir.file("out.wav");
    riff_extras extras;
    extras.extensible = true;
    extras.tags = chunk_of({"TITLE=Long"}, nullptr);
    riff_writer* f = riff_writer_open(path.c_str(), 8000, 2, *output_format_lookup(2), 4000,
                                      stdout_header::sent_ahead, sink_layout::wav, 2000, &extras);
    ASSERT_NE(f, nullptr);
    const std::string samples(4000, '\x11');
    ASSERT_TRUE(riff_writer_write(f, samples.data(), samples.size()));
    ASSERT_EQ(riff_writer_close(f, path.c_str()), 0);
    const std::string b = read_file(path);
    ASSERT_EQ(b.size(), 104u + 4000 + extras.tags.size());
    EXPECT_EQ(b.substr(0, 4), "RF64");
    EXPECT_EQ(b.substr(12, 4), "ds64");
    EXPECT_EQ(le32(b, 20), b.size() - 8);  // low half of the 64-bit RIFF size
    EXPECT_EQ(le32(b, 28), 4000u);         // data size
    EXPECT_EQ(b.substr(48, 4), "fmt ");
    EXPECT_EQ(le32(b, 52), 40u);
    EXPECT_EQ(le16(b, 56), 0xFFFEu);
    EXPECT_EQ(le32(b, 76), 0x3u);  // stereo mask
    EXPECT_EQ(b.substr(96, 4), "data");
    EXPECT_EQ(le32(b, 100), 0xFFFFFFFFu);
    EXPECT_TRUE(b.substr(104, 4000) == samples);
    EXPECT_EQ(b.substr(104 + 4000), extras.tags);
}

}  // namespace
