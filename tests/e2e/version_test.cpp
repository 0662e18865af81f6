// -V and --version: the CMake project's version on standard output and
// status 0, nothing decoded; the banner takes its major and minor numbers
// from the same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"

using namespace test_support;

namespace {

const std::string project_version = QUILLO_PROJECT_VERSION;

TEST(version, printed_on_standard_output)
{
    // Three numbers, as tools that read versions expect.
    ASSERT_EQ(std::count(project_version.begin(), project_version.end(), '.'), 2) << project_version;
    temp_dir dir;
    const std::string ogg = dir.file("a.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "2000"}));
    for (const char* option : {"-V", "--version"}) {
        const run_result r = run_quillo({option, ogg});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, "quillo " + project_version + "\n") << option;
        EXPECT_EQ(r.err, "") << option;
        EXPECT_FALSE(file_exists(dir.file("a.wav"))) << option;
    }
}

TEST(version, banner_carries_the_same_numbers)
{
    temp_dir dir;
    const std::string ogg = dir.file("a.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "2000"}));
    const run_result r = run_quillo({ogg});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string major_minor = project_version.substr(0, project_version.rfind('.'));
    EXPECT_NE(r.err.find("\n\n Quillo v" + major_minor + "T (ilibVorbis I 20020717) Compiled on: "),
              std::string::npos)
        << r.err;
}

// A version that could not be written is no success.
TEST(version, unwritable_output_fails)
{
    const run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" -V > /dev/full", quillo_path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: cannot write to standard output: "), std::string::npos) << r.err;
}

}  // namespace
