// The header reader on good, damaged and hostile streams: which of its error
// texts a user sees, the comments it hands out, and the memory it will spend.

#include "replaygain/header_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vorbis_streams.h"
#include "test_support.h"

namespace {

using namespace vorbis_streams;
using test_support::temp_dir;

std::vector<std::string> comments_of(const vorbis_comment* vc)
{
    std::vector<std::string> out;
    for (int i = 0; vc && i < vc->comments; ++i)
        out.emplace_back(vc->user_comments[i], static_cast<size_t>(vc->comment_lengths[i]));
    return out;
}

const std::vector<std::string> tags{"TITLE=Song", "REPLAYGAIN_TRACK_GAIN=-6.00 dB", "ARTIST=Band"};

std::string good_stream()
{
    return page_headers({identification_packet(), comment_packet(tags), setup_stub_packet()});
}

std::string empty_file() { return std::string(); }

std::string short_text()
{
    std::string s;
    for (int i = 0; i < 20; ++i)
        s += "This is a text file, not an Ogg stream.\n";
    return s;
}

std::string page_after_4096_other_bytes() { return std::string(4096, 'x') + good_stream(); }

// One page holding an Opus identification header.
std::string other_codec()
{
    std::string head("OpusHead\x01\x02\x38\x01", 12);
    head += le32(48000) + std::string(3, '\0');
    return page_headers({head});
}

std::string cut_after_first_page() { return split_pages(good_stream())[0]; }

std::string first_page_of_unknown_version()
{
    std::vector<std::string> pages = split_pages(good_stream());
    pages[0][4] = 1;  // stream structure version
    set_checksum(pages[0]);
    std::string out;
    for (const std::string& p : pages)
        out += p;
    return out;
}

// The identification packet runs on into a second page.
std::string first_packet_not_whole()
{
    const std::string id = identification_packet() + std::string(270, '\0');
    return make_page(2, 0, 1, 0, {255}, id.substr(0, 255)) +
           make_page(1, 0, 1, 1, {static_cast<unsigned char>(id.size() - 255)}, id.substr(255));
}

// The comment header's page is missing, so the sequence has a gap before the
// setup header.
std::string comment_page_missing()
{
    std::vector<std::string> pages = split_pages(good_stream());
    return pages[0] + pages[2];
}

std::string comment_cut_short()
{
    std::string c = comment_packet(tags);
    c.resize(c.size() - 8);  // ends inside the last comment
    return page_headers({identification_packet(), c, setup_stub_packet()});
}

std::string comment_header_twice()
{
    return page_headers({identification_packet(), comment_packet({"TITLE=first"}),
                         comment_packet({"TITLE=second"}), setup_stub_packet()});
}

std::string setup_header_twice()
{
    return page_headers({identification_packet(), setup_stub_packet(), setup_stub_packet(),
                         comment_packet(tags)});
}

struct open_case {
    const char* name;                   // names the case in the test list
    std::string (*bytes)();             // the file's contents
    const char* error;                  // expected text of the failure; null when the open succeeds
    std::vector<std::string> comments;  // expected comments after a successful open
};

void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

class header_reader_open_file : public ::testing::TestWithParam<open_case> {};

TEST_P(header_reader_open_file, fails_with_its_text_or_lists_the_comments)
{
    const open_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("in.ogg");
    test_support::write_file(path, c.bytes());
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    header_reader* reader = header_reader_new();
    ASSERT_NE(reader, nullptr);

    const int result = header_reader_open(reader, f);
    if (c.error) {
        EXPECT_EQ(result, -1);
        ASSERT_NE(header_reader_error(reader), nullptr);
        EXPECT_STREQ(header_reader_error(reader), c.error);
        EXPECT_EQ(header_reader_comments(reader), nullptr);
        // The reader is empty again but still tells why.
        header_reader_clear(reader);
        ASSERT_NE(header_reader_error(reader), nullptr);
        EXPECT_STREQ(header_reader_error(reader), c.error);
    } else {
        EXPECT_EQ(result, 0) << header_reader_error(reader);
        EXPECT_EQ(comments_of(header_reader_comments(reader)), c.comments);
    }
    header_reader_free(reader);
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    cases, header_reader_open_file,
    ::testing::Values(
        open_case{"empty_file", empty_file, "Input truncated or empty.", {}},
        open_case{"short_file_not_ogg", short_text, "Input truncated or empty.", {}},
        open_case{"page_only_after_4096_bytes", page_after_4096_other_bytes,
                  "Input is not an Ogg bitstream.", {}},
        open_case{"other_codec", other_codec, "Ogg bitstream does not contain vorbis data.", {}},
        open_case{"cut_after_first_page", cut_after_first_page, "EOF before end of vorbis headers.", {}},
        open_case{"first_page_of_unknown_version", first_page_of_unknown_version,
                  "Error reading first page of Ogg bitstream.", {}},
        open_case{"first_packet_not_whole", first_packet_not_whole,
                  "Error reading initial header packet.", {}},
        open_case{"comment_page_missing", comment_page_missing, "Corrupt secondary header.", {}},
        open_case{"three_headers", good_stream, nullptr, tags},
        open_case{"comment_cut_short", comment_cut_short, nullptr, {}},
        // The library would unpack a second comment header over the first;
        // it never gets one, and the first stands.
        open_case{"comment_header_twice", comment_header_twice, nullptr, {"TITLE=first"}},
        open_case{"setup_header_twice", setup_header_twice, nullptr, {}}),
    [](const ::testing::TestParamInfo<open_case>& info) { return std::string(info.param.name); });

TEST(header_reader, setup_header_over_several_reads_opens_with_every_comment_in_order)
{
    temp_dir dir;
    const std::string path = dir.file("big_setup.ogg");
    const std::vector<std::string> wanted{"TITLE=Six", "REPLAYGAIN_TRACK_GAIN=-6.00 dB", "ARTIST=Band",
                                          "REPLAYGAIN_TRACK_PEAK=0.5"};
    std::vector<std::string> options{"--channels", "6", "--quality", "1", "--frames", "4096"};
    for (const std::string& t : wanted) {
        options.push_back("--comment");
        options.push_back(t);
    }
    ASSERT_TRUE(test_support::make_fixture(path, options));
    const std::vector<stream_packet> packets = split_packets(test_support::read_file(path));
    ASSERT_GE(packets.size(), 3u);
    ASSERT_GT(packets[2].bytes.size(), 2u * 4096u) << "the setup header should span several reads";

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    header_reader* reader = header_reader_new();
    ASSERT_EQ(header_reader_open(reader, f), 0) << header_reader_error(reader);
    EXPECT_EQ(comments_of(header_reader_comments(reader)), wanted);
    EXPECT_EQ(reader->info->channels, 6);
    header_reader_free(reader);
    std::fclose(f);
}

TEST(header_reader, comment_packet_of_several_megabytes_still_opens)
{
    // Cover art stored as a comment.
    const std::string picture = "METADATA_BLOCK_PICTURE=" + std::string(6 * 1024 * 1024, 'A');
    const std::vector<std::string> wanted{"TITLE=Art", picture, "REPLAYGAIN_TRACK_GAIN=-3.00 dB"};
    temp_dir dir;
    const std::string path = dir.file("art.ogg");
    const std::string bytes =
        page_headers({identification_packet(), comment_packet(wanted), setup_stub_packet()});
    ASSERT_GT(split_pages(bytes).size(), 50u);
    test_support::write_file(path, bytes);

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    header_reader* reader = header_reader_new();
    ASSERT_EQ(header_reader_open(reader, f), 0) << header_reader_error(reader);
    EXPECT_TRUE(comments_of(header_reader_comments(reader)) == wanted);
    header_reader_free(reader);
    std::fclose(f);
}

// A stream whose comment packet never ends: an identification page, then full
// pages continuing one packet for as long as anyone reads.
struct endless_comment {
    std::string page;         // the page being handed out
    size_t at = 0;            // bytes of it already handed out
    uint32_t sequence = 0;    // number of the next page
    size_t delivered = 0;     // bytes handed out in all
    size_t give_up_at = 0;    // ends the stream here, so a reader without a bound fails the test
};

std::string next_endless_page(endless_comment* s)
{
    const uint32_t seq = s->sequence++;
    if (seq == 0)
        return page_headers({identification_packet()});
    std::string body(255 * 255, 'A');
    if (seq == 1) {
        const std::string start = std::string("\x03vorbis", 7) + le32(3) + "abc" + le32(1) + le32(0x7ffffff0);
        body.replace(0, start.size(), start);
    }
    return make_page(seq == 1 ? 0 : 1, -1, 1, seq, std::vector<unsigned char>(255, 255), body);
}

size_t read_endless(void* buffer, size_t size, size_t count, void* source)
{
    endless_comment* s = static_cast<endless_comment*>(source);
    size_t done = 0;
    while (done < size * count && s->delivered + done < s->give_up_at) {
        if (s->at == s->page.size()) {
            s->page = next_endless_page(s);
            s->at = 0;
        }
        const size_t n = std::min(size * count - done, s->page.size() - s->at);
        std::memcpy(static_cast<char*>(buffer) + done, s->page.data() + s->at, n);
        s->at += n;
        done += n;
    }
    s->delivered += done;
    return done / size;
}

TEST(header_reader, endless_comment_packet_stops_at_the_bound_with_a_clear_text)
{
    endless_comment source;
    source.give_up_at = static_cast<size_t>(header_bytes_limit) + 16 * 1024 * 1024;
    header_reader* reader = header_reader_new();
    EXPECT_EQ(header_reader_open_callbacks(reader, &source, read_endless), -1);
    ASSERT_NE(header_reader_error(reader), nullptr);
    EXPECT_STREQ(header_reader_error(reader), "Vorbis headers larger than 64 MiB.");
    EXPECT_LE(source.delivered, static_cast<size_t>(header_bytes_limit));
    EXPECT_EQ(header_reader_comments(reader), nullptr);
    header_reader_free(reader);
}

}  // namespace
