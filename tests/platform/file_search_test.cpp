// The directory search and error texts of the platform layer: which names a
// pattern matches, the order they come in, and the errors when it matches
// none.
#include "platform/error_text.h"
#include "platform/file_search.h"
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// Every match of a pattern; error receives platform_last_error() when the
// search fails at the start, 0 when it ends normally.
names search_all(const std::string& pattern, int* error)
{
    // Runs one search from start to close and collects the names in the order they come, so
    // callers can compare both content and order.
    names found;
    file_search* search = nullptr;
    const char* name = nullptr;
    *error = 0;
    // Success here already delivers the first name, which is why the loop below stores a name
    // before it asks for the next. On failure the error is read straight away, and the search is
    // never stepped or closed.
    if (file_search_first(pattern.c_str(), &search, &name) != 0) {
        *error = platform_last_error();
        return found;
    }
    int more = 1;
    // A result of 1 means that name holds another match. Any other value ends the loop, and only 0
    // passes the check after it, so an error halfway is not mistaken for a normal end.
    while (more == 1) {
        // The text is copied into a string before the next call gives the pointer a new value.
        found.push_back(name);
        more = file_search_next(search, &name);
    }
    EXPECT_EQ(more, 0) << "the search ended with an error";
    file_search_close(search);
    return found;
}

// One pattern, the single file it is tried on, and whether the search should find that file.
struct match_case {
    const char* pattern;
    const char* file_name;
    bool matches;
};

// GoogleTest calls this to show a case's parameter, so listings give the two texts instead of raw
// bytes.
void PrintTo(const match_case& c, std::ostream* out)
{
    *out << "'" << c.pattern << "' against '" << c.file_name << "'";
}

// Only ? and * are wildcards; ? is one character, * any run of them.
const match_case match_cases[] = {
    {"*", "abc", true},
    {"a*", "abc", true},
    {"*c", "abc", true},
    {"a*c", "ac", true},
    {"**c", "c", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"a?c", "abbc", false},
    {"a*b*c", "aXbYbZc", true},
    {"*ab", "aaab", true},
    {"*a*b", "aXaYcb", true},
    {"*.ogg", "x.ogg.txt", false},
    // A hidden name is found only by a pattern that begins with a dot.
    {"*.ogg", ".hidden.ogg", false},
    {"?hidden.ogg", ".hidden.ogg", false},
    {".*", ".hidden.ogg", true},
    {".h?dden.ogg", ".hidden.ogg", true},
    {"*", "x.", true},
    {"*.", "x.", true},
    {"*.ogg", "x.OGG", false},
    {"X*", "x.ogg", false},
    {"[ab]", "a", false},
    {"[ab]", "[ab]", true},
    {"[a-z]*", "b", false},
    {"a\\*", "a\\b", true},
    {"a\\?", "a\\x", true},
    {"a\\?", "a?", false},
    {"?", "\xc3\xa9", true},
    {"??", "\xc3\xa9", false},
    {"caf?", "caf\xc3\xa9", true},
    {"*\xc3\xa9", "caf\xc3\xa9", true},
};

class match_test : public testing::TestWithParam<match_case> {};

TEST_P(match_test, matches_within_the_last_component)
{
    // Each case gets a fresh folder holding just one file, so the result depends on that name
    // alone.
    const match_case& c = GetParam();
    temp_dir tmp;
    write_file(tmp.file(c.file_name), "");
    int error = 0;
    // The pattern goes after the folder's path, so the case's wildcards stand in the last
    // component only.
    names found = search_all(tmp.path + "/" + c.pattern, &error);
    bool matched = false;
    for (const auto& name : found)
        matched = matched || name == c.file_name;
    EXPECT_EQ(matched, c.matches) << "'" << c.pattern << "' against '" << c.file_name << "'";
    // No match has to show up as a failed start with ENOENT, not as an empty success. For "a?c"
    // against "ac" the list is empty and this check applies.
    if (found.empty()) {
        EXPECT_EQ(error, ENOENT);
    }
}

INSTANTIATE_TEST_SUITE_P(patterns, match_test, testing::ValuesIn(match_cases));

TEST(file_search_test, matches_come_sorted_by_bytes)
{
    temp_dir tmp;
    // The names are created out of order, so the expected order can't come from creation order
    // alone.
    for (const char* name : {"b", "_", "a", "C", "B.ogg", ".x"})
        write_file(tmp.file(name), "");
    int error = 0;
    // In ASCII, B is 0x42, C 0x43, _ 0x5F, a 0x61 and b 0x62, so capitals precede the underscore
    // and small letters follow it; an order that ignores case would differ. The name .x is absent
    // because * does not match a leading dot.
    EXPECT_EQ(search_all(tmp.path + "/*", &error), (names{"B.ogg", "C", "_", "a", "b"}));
    EXPECT_EQ(error, 0);
}

// A wildcard finds files only: never a folder, a link to one, or the
// folder's own entries, whatever the pattern; a name typed in full is found
// whatever it names, so that the program can say what it is.
TEST(file_search_test, wildcards_pass_over_folders)
{
    temp_dir tmp;
    // The folder album.ogg would match *.ogg by name, and .cache would match .*, so only their
    // being folders keeps them out.
    for (const char* folder : {"album.ogg", "sub", ".cache"})
        ASSERT_EQ(mkdir(tmp.file(folder).c_str(), 0755), 0) << folder;
    ASSERT_EQ(symlink("sub", tmp.file("linked.ogg").c_str()), 0);
    // symlink does not need its target to exist: a.ogg is written just below, before any search
    // runs.
    ASSERT_EQ(symlink("a.ogg", tmp.file("alias.ogg").c_str()), 0);
    for (const char* name : {"a.ogg", ".b.ogg", "sub/c.ogg"})
        write_file(tmp.file(name), "");
    struct search_case {
        const char* pattern;
        names found;
    };
    // The nine question marks fit both album.ogg and alias.ogg, each nine characters long, and
    // only the link to a file is expected. The last four patterns have no wildcard, so folders and
    // the link to one are found.
    const search_case cases[] = {
        {"*", {"a.ogg", "alias.ogg"}},
        {"*.ogg", {"a.ogg", "alias.ogg"}},
        {"?????????", {"alias.ogg"}},
        {".*", {".b.ogg"}},
        {".?*", {".b.ogg"}},
        {"sub/*", {"c.ogg"}},
        {"album.ogg", {"album.ogg"}},
        {"linked.ogg", {"linked.ogg"}},
        {"sub", {"sub"}},
        {".", {"."}},
    };
    for (const search_case& c : cases) {
        int error = 0;
        EXPECT_EQ(search_all(tmp.path + "/" + c.pattern, &error), c.found) << c.pattern;
    }
    // Only folders match: nothing is found, for the usual reason.
    int error = 0;
    // Here s* fits only the folder sub, .c* only .cache, and sub/.* only the entries . and .. of
    // that folder.
    EXPECT_EQ(search_all(tmp.path + "/s*", &error), names{});
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(search_all(tmp.path + "/.c*", &error), names{});
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(search_all(tmp.path + "/sub/.*", &error), names{});
    EXPECT_EQ(error, ENOENT);
}

TEST(path_is_folder_test, tells_folders_from_the_rest)
{
    temp_dir tmp;
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", tmp.file("to-sub").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", tmp.file("dangling").c_str()), 0);
    write_file(tmp.file("a.ogg"), "");
    struct folder_case {
        std::string path;
        bool folder;
    };
    // Links are followed: to-sub counts as a folder, while dangling, whose target is never
    // created, does not. A trailing slash changes nothing for a real folder, and an empty path is
    // simply false.
    const folder_case cases[] = {
        {tmp.file("sub"), true},      {tmp.file("sub/"), true},      {tmp.file("to-sub"), true},
        {tmp.path + "/.", true},      {tmp.file("a.ogg"), false},    {tmp.file("dangling"), false},
        {tmp.file("missing"), false}, {"/dev/null", false},          {"", false},
    };
    for (const folder_case& c : cases)
        EXPECT_EQ(path_is_folder(c.path.c_str()), c.folder) << c.path;
}

TEST(file_search_test, names_are_final_components)
{
    temp_dir tmp;
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    write_file(tmp.file("sub/one.ogg"), "");
    int error = 0;
    EXPECT_EQ(search_all(tmp.path + "/sub/*.ogg", &error), names{"one.ogg"});
    EXPECT_EQ(search_all(tmp.path + "/sub/one.ogg", &error), names{"one.ogg"});
    // Doubled slashes between components are accepted, and the name still comes back without its
    // folder part.
    EXPECT_EQ(search_all(tmp.path + "//sub//o?e.ogg", &error), names{"one.ogg"});
}

// A link is found whether or not its target exists, as a directory listing
// would show it.
TEST(file_search_test, dangling_link_is_found)
{
    temp_dir tmp;
    ASSERT_EQ(symlink("nowhere.ogg", tmp.file("link.ogg").c_str()), 0);
    int error = 0;
    // The full name and the wildcard are both tried, since a check that insisted on an existing
    // target would lose the link in either.
    EXPECT_EQ(search_all(tmp.file("link.ogg"), &error), names{"link.ogg"});
    EXPECT_EQ(search_all(tmp.file("l*.ogg"), &error), names{"link.ogg"});
}

struct failure_case {
    const char* pattern;  // under the temporary folder
    int error;
};

TEST(file_search_test, failures_carry_the_reason)
{
    temp_dir tmp;
    write_file(tmp.file("a.ogg"), "");
    // ENOTDIR is expected where a.ogg, a plain file, stands in the folder's place; a missing
    // folder or name gives ENOENT. The empty pattern leaves a path that ends in a slash, with no
    // name to find.
    const failure_case cases[] = {
        {"missing.ogg", ENOENT}, {"z*", ENOENT},          {"nodir/*.ogg", ENOENT},
        {"nodir/a.ogg", ENOENT}, {"a.ogg/*", ENOTDIR},    {"a.ogg/x", ENOTDIR},
        {"", ENOENT},
    };
    for (const failure_case& c : cases) {
        file_search* search = nullptr;
        const char* name = nullptr;
        // The search is started directly here, not through search_all, so that the return value of
        // -1 is itself checked.
        EXPECT_EQ(file_search_first((tmp.path + "/" + c.pattern).c_str(), &search, &name), -1)
            << c.pattern;
        EXPECT_EQ(platform_last_error(), c.error) << c.pattern;
    }
}

TEST(file_search_test, folder_part_is_relative_to_the_working_folder)
{
    temp_dir tmp;
    write_file(tmp.file("here.ogg"), "");
    char saved[4096];
    // The working folder belongs to the whole process, so it is saved here and restored before the
    // results are checked; otherwise later tests would run inside a temporary folder.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    int error = 0;
    names found = search_all("h*", &error);
    names found_dot = search_all("./h*", &error);
    ASSERT_EQ(chdir(saved), 0);
    // Neither form returns a folder part: "./h*" gives here.ogg, not ./here.ogg.
    EXPECT_EQ(found, names{"here.ogg"});
    EXPECT_EQ(found_dot, names{"here.ogg"});
}

TEST(error_text_test, system_text_with_its_line_break)
{
    // The line break is part of the returned text, for an unknown number too. The wording is that
    // of the C library in its default locale.
    EXPECT_EQ(error_text(ENOENT), "No such file or directory\n");
    EXPECT_EQ(error_text(99999), "Unknown error 99999\n");
}

}  // namespace
