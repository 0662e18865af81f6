// The WAV name made from an input name: the extension of the file's own name
// is replaced, a folder's "." is never taken for one, and no length is too
// long.
#include <gtest/gtest.h>

#include <string>

#include "output/output_name.h"

namespace {

struct name_case {
    const char* input;
    const char* output;
};

const name_case name_cases[] = {
    {"song.ogg", "song.wav"},
    {"x.tar.ogg", "x.tar.wav"},
    {"music.d/track", "music.d/track.wav"},
    {"a.b/song", "a.b/song.wav"},
    {"a.b/song.ogg", "a.b/song.wav"},
    {"noext", "noext.wav"},
    {"/abs/path/to/Track 01.OGG", "/abs/path/to/Track 01.wav"},
    {"./song.ogg", "./song.wav"},
    {"../up/x", "../up/x.wav"},
    {"trailing.", "trailing.wav"},
    {"100%.ogg", "100%.wav"},
    // A name that is all extension keeps its dot: the output lies beside it.
    {".ogg", ".wav"},
    {"dir/.ogg", "dir/.wav"},
};

TEST(output_file_name, table)
{
    for (const name_case& c : name_cases)
        EXPECT_EQ(output_file_name(c.input), c.output) << c.input;
}

TEST(output_file_name, long_names_are_not_cut)
{
    const std::string dirs = std::string(300, 'd') + ".x/" + std::string(300, 'e') + "/";
    const std::string base(1000, 'a');
    EXPECT_EQ(output_file_name((base + ".ogg").c_str()), base + ".wav");
    EXPECT_EQ(output_file_name((dirs + base).c_str()), dirs + base + ".wav");
    EXPECT_EQ(output_file_name((dirs + base + ".oga").c_str()), dirs + base + ".wav");
}

}  // namespace
