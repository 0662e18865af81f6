// Tags and file names that try to drive the terminal (clear the screen,
// retitle the window, ring the bell, move the cursor back over a line) reach
// standard error escaped, in every message that shows them; cover art is cut
// to a line with its size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// The file name of every run here: an escape sequence that retitles the
// window and ends with a bell, a carriage return, a delete and a C1 CSI.
const std::string hostile_stem = "evil\x1b]2;pwned\x07 \r\x7f\xc2\x9b" "2J";
const std::string shown_stem = "evil\\x1b]2;pwned\\x07 \\x0d\\x7f\\u009b2J";

// Every byte a terminal acts on that is not one of the program's own line
// ends (\n) and progress returns (\r); tab is shown as it is, by design.
std::string raw_controls(const std::string& text)
{
    std::string found;
    char hex[32];
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((b < 0x20 && b != '\n' && b != '\r' && b != '\t') || b == 0x7F || c1) {
            std::snprintf(hex, sizeof hex, "%02x@%zu ", b, i);
            found += hex;
        }
    }
    return found;
}

TEST(terminal_text, hostile_tags_and_name_are_shown_escaped)
{
    temp_dir dir;
    const std::string input = dir.file(hostile_stem + ".ogg");

    // NULs cannot go through a command line; the fixture maker reads them
    // (and the long picture) from files.
    const std::string lyrics = dir.file("lyrics");
    static const char lyrics_bytes[] = "LYRICS=one\0two\nthree";
    write_file(lyrics, std::string(lyrics_bytes, sizeof lyrics_bytes - 1));
    std::string picture = "METADATA_BLOCK_PICTURE=";
    while (picture.size() < 402560)
        picture += "iVBORw0KGgoAAAANSUhEUgAA";
    picture.resize(402560);
    const std::string picture_file = dir.file("picture");
    write_file(picture_file, picture);
    ASSERT_TRUE(make_fixture(input, {"--frames", "8000",
                                     "--comment", "TITLE=\x1b[2J\x1b]0;owned\x07" "cleared",
                                     "--comment", "ARTIST=back\rspace\x08",
                                     "--comment", "ALBUM=\xc2\x9b" "31mred",
                                     "--comment", "COMMENT=tab\tkept, caf\xc3\xa9",
                                     "--comment-file", lyrics,
                                     "--comment-file", picture_file}));

    const run_result r = run_quillo({input});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(raw_controls(r.err), "");
    const char* const lines[] = {
        " TITLE=\\x1b[2J\\x1b]0;owned\\x07cleared\n",
        " ARTIST=back\\x0dspace\\x08\n",
        " ALBUM=\\u009b31mred\n",
        " COMMENT=tab\tkept, caf\xc3\xa9\n",
        " LYRICS=one\\x00two\\x0athree\n",
    };
    for (const char* line : lines)
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(" " + picture.substr(0, 200) + "... (402,560 bytes)\n"), std::string::npos);
    EXPECT_LT(r.err.size(), 4000u) << "the picture was poured out";
    EXPECT_NE(r.err.find(" Decoding: " + dir.file(shown_stem) + ".ogg\n\n"), std::string::npos) << r.err;
    // The WAV keeps its real name.
    EXPECT_TRUE(wav_is_consistent(read_file(dir.file(hostile_stem + ".wav"))));
}

// The messages about files that cannot be had: not found (the file list),
// not Ogg (the decode loop), and both again through the ReplayGain reader.
TEST(terminal_text, failure_messages_show_the_name_escaped)
{
    temp_dir dir;
    const std::string not_ogg = dir.file(hostile_stem + ".ogg");
    write_file(not_ogg, std::string(100, 't'));
    const std::string missing = dir.file(hostile_stem + " missing.ogg");
    const std::string shown = dir.file(shown_stem);

    const run_result r = run_quillo({"-r", not_ogg, missing});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(raw_controls(r.err), "");
    const std::string expected[] = {
        " Could not find '" + shown + " missing.ogg': ",
        "Couldn't open file '" + shown + ".ogg' as vorbis: ",
        "\n Input " + shown + ".ogg does not appear to be an Ogg bitstream.\n",
    };
    for (const std::string& text : expected)
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
}

}  // namespace
