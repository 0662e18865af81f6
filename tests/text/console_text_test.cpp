// What the terminal is shown of a tag or a file name: every control byte and
// every C1 control escaped, all other text as it is, long comments cut at a
// whole character with their size.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/console_text.h"

namespace {

struct escape_case {
    const char* name;
    std::string in;    // the bytes as the file holds them
    std::string want;  // what is shown
};

void PrintTo(const escape_case& c, std::ostream* os) { *os << c.name; }

const escape_case escape_cases[] = {
    {"escape_sequence", "TITLE=\x1b[2Jgone", "TITLE=\\x1b[2Jgone"},
    {"window_title", "ARTIST=\x1b]0;owned\x07!", "ARTIST=\\x1b]0;owned\\x07!"},
    {"bell", "a\x07z", "a\\x07z"},
    {"carriage_return", "safe\rEVIL", "safe\\x0dEVIL"},
    {"line_feed", "one\ntwo", "one\\x0atwo"},
    {"nul_inside", std::string("before\0after", 12), "before\\x00after"},
    {"delete", "x\x7fy", "x\\x7fy"},
    {"every_low_control", std::string("\x01\x08\x0b\x0c\x1a\x1f", 6),
     "\\x01\\x08\\x0b\\x0c\\x1a\\x1f"},
    // The two-byte UTF-8 forms of U+0080 to U+009F; 0x9B alone is a CSI.
    {"c1_csi", "x\xc2\x9b" "2Jy", "x\\u009b2Jy"},
    {"c1_next_line", "\xc2\x85", "\\u0085"},
    {"c1_first_and_last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
    {"tab_kept", "a\tb", "a\tb"},
    {"backslash_kept", "C:\\music\\x1b", "C:\\music\\x1b"},
    {"no_break_space_kept", "a\xc2\xa0z", "a\xc2\xa0z"},
    {"utf8_kept", "Beyonc\xc3\xa9 \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5",
     "Beyonc\xc3\xa9 \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5"},
    // Bytes that are not UTF-8 pass as they are: a Windows console shows
    // them as letters of its code page (0x92 is an apostrophe in 1252).
    {"not_utf8_kept", "caf\xe9 don\x92t \xff\xfe\x80", "caf\xe9 don\x92t \xff\xfe\x80"},
    // A lead byte without its continuation does not swallow the control
    // behind it.
    {"cut_sequence_then_control", "\xe2\x80\x1b", "\xe2\x80\\x1b"},
    {"lone_c2_then_c1", "\xc2\xc2\x85", "\xc2\\u0085"},
    {"empty", "", ""},
};

class escaping : public testing::TestWithParam<escape_case> {};

TEST_P(escaping, shows_controls_escaped_and_text_as_it_is)
{
    const escape_case& c = GetParam();
    EXPECT_EQ(console_escape(c.in.data(), c.in.size()), c.want);
    // A short comment is shown the same way.
    EXPECT_EQ(console_comment(c.in.data(), c.in.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(bytes, escaping, testing::ValuesIn(escape_cases),
                         [](const testing::TestParamInfo<escape_case>& i) { return i.param.name; });

struct cut_case {
    const char* name;
    std::string in;
    std::string want;
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

std::string picture()
{
    std::string tag = "METADATA_BLOCK_PICTURE=";
    std::string text = tag;
    while (text.size() < 402560)
        text += "iVBORw0KGgoAAAANSUhEUgAA";
    text.resize(402560);
    return text;
}

std::string repeated(size_t n, char c) { return std::string(n, c); }

const cut_case cut_cases[] = {
    {"limit_shown_whole", repeated(200, 'a'), repeated(200, 'a')},
    {"one_over_is_cut", repeated(201, 'a'), repeated(200, 'a') + "... (201 bytes)"},
    {"cover_picture", picture(), picture().substr(0, 200) + "... (402,560 bytes)"},
    {"thousands", repeated(1000, 'b'), repeated(200, 'b') + "... (1,000 bytes)"},
    {"millions", repeated(1234567, 'c'), repeated(200, 'c') + "... (1,234,567 bytes)"},
    // A two-byte character across the limit is left out whole.
    {"cut_before_a_character", repeated(199, 'a') + "\xc3\xa9" + repeated(50, 'z'),
     repeated(199, 'a') + "... (251 bytes)"},
    {"cut_after_a_character", repeated(198, 'a') + "\xc3\xa9" + repeated(50, 'z'),
     repeated(198, 'a') + "\xc3\xa9... (250 bytes)"},
    {"cut_before_a_four_byte_character", repeated(197, 'a') + "\xf0\x9f\x8e\xb5" + "zz",
     repeated(197, 'a') + "... (203 bytes)"},
    // An escape is never split either, and its four bytes count.
    {"cut_before_an_escape", repeated(197, 'a') + "\x1b[2J", repeated(197, 'a') + "... (201 bytes)"},
    {"escapes_count_toward_the_limit", repeated(60, '\x07'),
     [] {
         std::string s;
         for (int i = 0; i < 50; ++i)
             s += "\\x07";
         return s + "... (60 bytes)";
     }()},
};

class cutting : public testing::TestWithParam<cut_case> {};

TEST_P(cutting, long_comments_are_cut_with_their_size)
{
    const cut_case& c = GetParam();
    EXPECT_EQ(console_comment(c.in.data(), c.in.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(comments, cutting, testing::ValuesIn(cut_cases),
                         [](const testing::TestParamInfo<cut_case>& i) { return i.param.name; });

// A file name is escaped like a comment but always shown whole.
TEST(console_name, escapes_but_never_cuts)
{
    const std::string deep = repeated(300, 'd') + "/\x1b]2;x\x07.ogg";
    EXPECT_EQ(console_name(deep.c_str()), repeated(300, 'd') + "/\\x1b]2;x\\x07.ogg");
    EXPECT_EQ(console_name(nullptr), "");
}

}  // namespace
