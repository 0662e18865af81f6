// The input file list as a user sees it: which names an operand gives, in
// what order, with what directory part, and what is said when it gives none.
#include "frontend/file_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

using test_support::temp_dir;
using test_support::write_file;
using names = std::vector<std::string>;

// The result of one call, taken apart.
struct expansion {
    names entries;         // the names, in order
    int failed;            // operands that gave nothing
    std::string err;       // what was written to standard error
};

expansion expand(const names& operands, bool shuffle = false)
{
    std::vector<char*> argv;
    for (const auto& operand : operands)
        argv.push_back(const_cast<char*>(operand.c_str()));
    argv.push_back(nullptr);
    int failed = -1;
    testing::internal::CaptureStderr();
    expansion result;
    result.entries = expand_file_list(argv.data(), static_cast<int>(operands.size()), shuffle, &failed);
    result.err = testing::internal::GetCapturedStderr();
    result.failed = failed;
    return result;
}

// A folder of empty files (the list never opens them), made the working
// folder so that operands can go with or without a directory part.
class file_list_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        for (const char* folder : {"music", "music/sub", "we*rd?", "weXrdY", "album.ogg", ".cache"})
            ASSERT_EQ(mkdir(tmp.file(folder).c_str(), 0755), 0) << folder;
        ASSERT_EQ(symlink("music", tmp.file("linked.ogg").c_str()), 0);
        for (const char* name : {"a.ogg", "b.ogg", "notes.txt", ".hidden.ogg",
                                 "01 Song [Live].ogg", "100% pure.ogg", "caf\xc3\xa9.ogg",
                                 "music/a1.ogg", "music/a2.ogg", "music/b1.ogg",
                                 "music/.secret.ogg", "we*rd?/x.ogg", "we*rd?/y.ogg",
                                 "weXrdY/z.ogg"})
            write_file(tmp.file(name), "");
        ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd), 0); }

    temp_dir tmp;
    char saved_cwd[PATH_MAX];
};

struct expand_case {
    const char* title;
    names operands;
    names entries;
    int failed;
    std::string err;
};

void PrintTo(const expand_case& c, std::ostream* out) { *out << c.title; }

const std::string not_found = ": No such file or directory\n";

const expand_case expand_cases[] = {
    {"name_without_wildcard", {"a.ogg"}, {"a.ogg"}, 0, ""},
    {"name_in_folder", {"music/a1.ogg"}, {"music/a1.ogg"}, 0, ""},
    // A folder named in full is an entry: the decoding says what it is.
    {"folder_itself", {"music", "album.ogg", "linked.ogg"}, {"music", "album.ogg", "linked.ogg"}, 0, ""},
    // Sorted by bytes; hidden files, folders and links to folders left out,
    // as the shell leaves them out.
    {"star_here",
     {"*.ogg"},
     {"01 Song [Live].ogg", "100% pure.ogg", "a.ogg", "b.ogg", "caf\xc3\xa9.ogg"},
     0,
     ""},
    // The matches keep the operand's folder, so that they can be opened.
    {"star_in_folder", {"music/a*.ogg"}, {"music/a1.ogg", "music/a2.ogg"}, 0, ""},
    {"question_mark_in_folder", {"music/?1.ogg"}, {"music/a1.ogg", "music/b1.ogg"}, 0, ""},
    // Files only: never the folder's own entries, a subfolder or a hidden file.
    {"bare_star_in_folder", {"music/*"}, {"music/a1.ogg", "music/a2.ogg", "music/b1.ogg"}, 0, ""},
    {"bare_star_here",
     {"*"},
     {"01 Song [Live].ogg", "100% pure.ogg", "a.ogg", "b.ogg", "caf\xc3\xa9.ogg", "notes.txt"},
     0,
     ""},
    // A pattern that begins with a dot finds the hidden files, and only files.
    {"hidden_files", {".*", "music/.s*"}, {".hidden.ogg", "music/.secret.ogg"}, 0, ""},
    {"question_mark_never_takes_a_leading_dot", {"?hidden.ogg"}, {}, 1,
     " Could not find '?hidden.ogg'" + not_found},
    {"only_folders_match", {"we*", "music/s*"}, {}, 2,
     " Could not find 'we*'" + not_found + " Could not find 'music/s*'" + not_found},
    {"brackets_by_own_name", {"01 Song [Live].ogg"}, {"01 Song [Live].ogg"}, 0, ""},
    {"brackets_through_wildcards",
     {"01 Song [L*", "01 Song ?Live?.ogg"},
     {"01 Song [Live].ogg", "01 Song [Live].ogg"},
     0,
     ""},
    {"brackets_are_no_set", {"[ab].ogg"}, {}, 1, " Could not find '[ab].ogg'" + not_found},
    // Wildcard characters in the folder part are part of the folder's name.
    {"folder_with_wildcard_characters",
     {"we*rd?/*.ogg"},
     {"we*rd?/x.ogg", "we*rd?/y.ogg"},
     0,
     ""},
    {"prefix_per_operand", {"music/b*", "b*"}, {"music/b1.ogg", "b.ogg"}, 0, ""},
    {"operand_order_kept", {"b.ogg", "a.ogg", "a*.ogg"}, {"b.ogg", "a.ogg", "a.ogg"}, 0, ""},
    {"spaces_and_percent", {"100% pure.ogg", "100%*"}, {"100% pure.ogg", "100% pure.ogg"}, 0, ""},
    {"question_mark_takes_a_whole_character", {"caf?.ogg"}, {"caf\xc3\xa9.ogg"}, 0, ""},
    {"nothing_matches_among_others",
     {"a.ogg", "missing.ogg", "z*.ogg", "b.ogg"},
     {"a.ogg", "b.ogg"},
     2,
     " Could not find 'missing.ogg'" + not_found + " Could not find 'z*.ogg'" + not_found},
    // The operand is printed as it is, never read as a format.
    {"percent_in_failed_operand", {"%s%n*.ogg"}, {}, 1, " Could not find '%s%n*.ogg'" + not_found},
    {"case_sensitive",
     {"A.ogg", "*.OGG"},
     {},
     2,
     " Could not find 'A.ogg'" + not_found + " Could not find '*.OGG'" + not_found},
    {"missing_folder", {"nodir/*.ogg"}, {}, 1, " Could not find 'nodir/*.ogg'" + not_found},
    {"file_as_folder",
     {"a.ogg/*.ogg"},
     {},
     1,
     " Could not find 'a.ogg/*.ogg': Not a directory\n"},
    {"folder_with_separator_only", {"music/"}, {}, 1, " Could not find 'music/'" + not_found},
};

class expand_test : public file_list_test, public testing::WithParamInterface<expand_case> {};

TEST_P(expand_test, gives_the_matches_with_their_folder)
{
    const expand_case& c = GetParam();
    expansion got = expand(c.operands);
    EXPECT_EQ(got.entries, c.entries);
    EXPECT_EQ(got.failed, c.failed);
    EXPECT_EQ(got.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(operands, expand_test, testing::ValuesIn(expand_cases),
                         [](const testing::TestParamInfo<expand_case>& info) {
                             return std::string(info.param.title);
                         });

TEST_F(file_list_test, absolute_folder_kept_as_typed)
{
    expansion got = expand({tmp.path + "/music/a*"});
    EXPECT_EQ(got.entries, (names{tmp.path + "/music/a1.ogg", tmp.path + "/music/a2.ogg"}));
}

// The directory part of a name just below the root is the root itself.
TEST_F(file_list_test, name_just_below_the_root_keeps_the_root)
{
    expansion got = expand({"/tmp", "/dev/nul?"});
    EXPECT_EQ(got.entries, (names{"/tmp", "/dev/null"}));
    EXPECT_EQ(got.failed, 0);
    EXPECT_EQ(got.err, "");
}

TEST_F(file_list_test, no_operands_give_an_empty_list)
{
    expansion got = expand({});
    EXPECT_TRUE(got.entries.empty());
    EXPECT_EQ(got.failed, 0);
    EXPECT_EQ(got.err, "");
}

// Shuffling with the generator seeded from the clock gives the order that
// the same seed gives to the shuffle step, also when there is nothing to
// shuffle (the seed is still set).
TEST_F(file_list_test, shuffle_seeds_from_the_clock)
{
    const names operands = {"*.ogg", "music/*.ogg"};
    const names in_order = expand(operands).entries;
    ASSERT_EQ(in_order.size(), 8u);

    std::time_t before = std::time(nullptr);
    expansion shuffled = expand(operands, true);
    std::time_t after = std::time(nullptr);
    bool seen = false;
    for (std::time_t t = before; t <= after && !seen; ++t) {
        names expected = in_order;
        std::srand(static_cast<unsigned>(t));
        shuffle_file_list(expected, std::rand);
        seen = expected == shuffled.entries;
    }
    EXPECT_TRUE(seen);

    before = std::time(nullptr);
    expansion empty = expand({"missing*.ogg"}, true);
    int next_draw = std::rand();
    after = std::time(nullptr);
    EXPECT_TRUE(empty.entries.empty());
    seen = false;
    for (std::time_t t = before; t <= after && !seen; ++t) {
        std::srand(static_cast<unsigned>(t));
        seen = std::rand() == next_draw;
    }
    EXPECT_TRUE(seen);
}

// The shuffle step with its draws scripted.
std::vector<int> script;
size_t drawn = 0;
int scripted_rand() { return script.at(drawn++); }

names shuffle(names list, const std::vector<int>& draws)
{
    script = draws;
    drawn = 0;
    shuffle_file_list(list, scripted_rand);
    return list;
}

TEST(shuffle_file_list_test, empty_list_draws_nothing)
{
    EXPECT_EQ(shuffle({}, {}), names{});
    EXPECT_EQ(drawn, 0u);
}

TEST(shuffle_file_list_test, one_entry_stays)
{
    EXPECT_EQ(shuffle({"a"}, {32767}), names{"a"});
}

struct pair_case {
    int first_draw, second_draw;
    bool exchanged;
};

// Two entries end up exchanged exactly when both draws are even or both odd.
TEST(shuffle_file_list_test, two_entries_follow_the_parity_of_the_draws)
{
    const pair_case cases[] = {
        {0, 0, true}, {1, 1, true}, {32766, 4, true}, {32767, 3, true},
        {0, 1, false}, {1, 0, false}, {6, 32767, false}, {32767, 32766, false},
    };
    for (const pair_case& c : cases) {
        names expected = c.exchanged ? names{"b", "a"} : names{"a", "b"};
        EXPECT_EQ(shuffle({"a", "b"}, {c.first_draw, c.second_draw}), expected)
            << c.first_draw << ", " << c.second_draw;
        EXPECT_EQ(drawn, 2u);
    }
}

// Each position swaps with one drawn over the whole list, visited positions
// included.
TEST(shuffle_file_list_test, draws_range_over_the_whole_list)
{
    EXPECT_EQ(shuffle({"a", "b", "c"}, {5, 3, 7}), (names{"b", "a", "c"}));
}

}  // namespace
