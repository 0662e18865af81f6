// How our Tremor's source is had: scripts/fetch-source.sh unpacks a Debian
// source package as dpkg-source -x does (Debian's tarball over the upstream
// one, the patch series applied in order, fuzz refused), checks every file
// against the checksum that vouches for it, and says in one line when
// Debian's patches are missing; the configure checks name every patch that
// changes a file we compile, and every forked function whose upstream text
// changed. The packages here are small ones made for the test; the forks are
// checked against the source this build uses, with one function changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

using namespace test_support;

namespace {

const std::string fetch_script = QUILLO_SOURCE_DIR "/scripts/fetch-source.sh";
const std::string check_script = QUILLO_SOURCE_DIR "/cmake/tremor/check_source.cmake";

run_result shell(const std::string& command, const std::string& cwd = "")
{
    run_settings settings;
    settings.cwd = cwd;
    return run_program({"/bin/sh", "-c", command}, settings);
}

std::string sha256(const std::string& path) { return shell("sha256sum '" + path + "'").out.substr(0, 64); }

// A source package "demo" 1.0-1: the upstream tarball holds a decoder file
// that our build would compile (floor1.c), a build file and a debian/ folder
// of its own; Debian's tarball holds the series.
struct demo_package {
    temp_dir dir;
    std::string dsc;
    std::vector<std::string> patches;  // file names, in the series' order

    // series: the text of debian/patches/series; patches: name and text.
    demo_package(const std::string& series, const std::vector<std::pair<std::string, std::string>>& patch_files)
    {
        const std::string up = dir.file("demo-1.0");
        EXPECT_EQ(shell("mkdir -p '" + up + "/debian'").status, 0);
        write_file(up + "/floor1.c", "int floor1(void)\n{\n    return 1;\n}\n");
        write_file(up + "/configure.in", "AC_INIT(demo)\nARM=arm-*-*\n");
        write_file(up + "/debian/from-upstream", "upstream's own packaging\n");
        const std::string deb = dir.file("debian-tree");
        EXPECT_EQ(shell("mkdir -p '" + deb + "/debian/patches' '" + deb + "/debian/source'").status, 0);
        write_file(deb + "/debian/source/format", "3.0 (quilt)\n");
        write_file(deb + "/debian/changelog", "demo (1.0-1) unstable; urgency=low\n");
        write_file(deb + "/debian/patches/series", series);
        for (const auto& [name, text] : patch_files) {
            write_file(deb + "/debian/patches/" + name, text);
            patches.push_back(name);
        }
        EXPECT_EQ(shell("tar -czf demo_1.0.orig.tar.gz demo-1.0 && tar -C debian-tree -cJf demo_1.0-1.debian.tar.xz "
                        "debian && rm -r demo-1.0 debian-tree",
                        dir.path)
                      .status,
                  0);
        dsc = dir.file("demo_1.0-1.dsc");
        write_dsc();
    }

    // The fields dpkg-source needs, the checksums as the archive gives them.
    void write_dsc()
    {
        std::string sums = "Checksums-Sha256:\n", files = "Files:\n";
        for (const char* name : {"demo_1.0.orig.tar.gz", "demo_1.0-1.debian.tar.xz"}) {
            const std::string path = dir.file(name);
            const std::string size = std::to_string(read_file(path).size());
            sums += " " + sha256(path) + " " + size + " " + name + "\n";
            files += " " + shell("md5sum '" + path + "'").out.substr(0, 32) + " " + size + " " + name + "\n";
        }
        write_file(dsc, "Format: 3.0 (quilt)\nSource: demo\nVersion: 1.0-1\n" + sums + files);
    }
};

const char* const build_patch =
    "Subject: ARM assembler on armel only\n"
    "---\n"
    " configure.in | 2 +-\n"
    "\n"
    "--- a/configure.in\n"
    "+++ b/configure.in\n"
    "@@ -1,2 +1,2 @@\n"
    " AC_INIT(demo)\n"
    "-ARM=arm-*-*\n"
    "+ARM=arm-*-gnueabi\n";

const char* const decoder_patch =
    "Subject: floor1 gives 2\n"
    "\n"
    "--- demo.orig/floor1.c\t2020-01-01 00:00:00\n"
    "+++ demo/floor1.c\t2020-01-02 00:00:00\n"
    "@@ -1,4 +1,4 @@\n"
    " int floor1(void)\n"
    " {\n"
    "-    return 1;\n"
    "+    return 2;\n"
    " }\n";

// Unpacks with the script; returns its run and sets `source` to the folder
// it printed.
run_result unpack(const demo_package& p, const std::string& dest, std::string* source)
{
    const run_result r = run_program({"/bin/bash", fetch_script, "--unpack", p.dsc, dest});
    if (source) {
        *source = r.out;
        while (!source->empty() && source->back() == '\n')
            source->pop_back();
    }
    return r;
}

TEST(tremor_source, the_patch_series_is_applied_in_order_as_dpkg_source_does)
{
    // Comments, blanks and an option on a line, as series files have them.
    demo_package p("# build first\n\n01-build.patch -p1\n  02-decoder.patch   # the decoder\n",
                   {{"01-build.patch", build_patch}, {"02-decoder.patch", decoder_patch}, {"03-unused.patch", ""}});
    temp_dir out;
    std::string source;
    const run_result r = unpack(p, out.path, &source);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(source, out.path + "/src/demo-1.0");
    EXPECT_EQ(read_file(source + "/floor1.c"), "int floor1(void)\n{\n    return 2;\n}\n");
    EXPECT_NE(read_file(source + "/configure.in").find("arm-*-gnueabi"), std::string::npos);
    EXPECT_FALSE(file_exists(source + "/debian/from-upstream")) << "the upstream debian/ stays under Debian's";
    EXPECT_EQ(read_file(source + "/.pc/applied-patches"), "01-build.patch\n02-decoder.patch\n");
    EXPECT_EQ(read_file(out.file("patch-series.txt")), "applied 2: 01-build.patch 02-decoder.patch\n");

    // dpkg-source itself leaves the same tree, .pc included.
    if (shell("command -v dpkg-source").status == 0) {
        temp_dir theirs;
        const run_result d = shell("dpkg-source -x '" + p.dsc + "' tree >/dev/null 2>&1", theirs.path);
        ASSERT_EQ(d.status, 0);
        const run_result diff = shell("diff -r '" + theirs.file("tree") + "' '" + source + "'");
        EXPECT_EQ(diff.status, 0) << diff.out;
    }

    // The configure checks name the patch that changes a file we compile,
    // and only that one.
    const run_result c = run_program({QUILLO_CMAKE, "-DTREMOR_SOURCE_DIR=" + source, "-DCHECK=patches", "-P",
                                      check_script});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("patch series: applied 2: 01-build.patch 02-decoder.patch\n"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("patch changes a compiled file: 02-decoder.patch changes floor1.c\n"), std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("01-build.patch changes"), std::string::npos) << c.err;
}

TEST(tremor_source, a_patch_that_needs_fuzz_is_refused)
{
    std::string fuzzy = decoder_patch;
    fuzzy.replace(fuzzy.find(" {\n"), 3, " {  \n");  // a context line that is not there
    demo_package p("02-decoder.patch\n", {{"02-decoder.patch", fuzzy}});
    temp_dir out;
    const run_result r = unpack(p, out.path, nullptr);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Debian's patch 02-decoder.patch does not apply"), std::string::npos) << r.err;
}

TEST(tremor_source, a_file_that_does_not_match_its_checksum_is_refused)
{
    for (const char* name : {"demo_1.0.orig.tar.gz", "demo_1.0-1.debian.tar.xz"}) {
        demo_package p("01-build.patch\n", {{"01-build.patch", build_patch}});
        std::string bytes = read_file(p.dir.file(name));
        bytes[bytes.size() / 2] ^= 1;
        write_file(p.dir.file(name), bytes);
        temp_dir out;
        const run_result r = unpack(p, out.path, nullptr);
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find(std::string(name) + " does not match its checksum"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(out.file("src/demo-1.0"))) << name << ": nothing is unpacked";
    }
}

TEST(tremor_source, a_missing_debian_tarball_is_said_in_one_line_and_the_upstream_source_unpacked)
{
    demo_package p("02-decoder.patch\n", {{"02-decoder.patch", decoder_patch}});
    std::remove(p.dir.file("demo_1.0-1.debian.tar.xz").c_str());
    // The .dsc still names it, as the archive's does when a mirror lacks it.
    temp_dir out;
    std::string source;
    const run_result r = unpack(p, out.path, &source);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(source + "/floor1.c"), "int floor1(void)\n{\n    return 1;\n}\n");
    EXPECT_EQ(read_file(out.file("patch-series.txt")),
              "not applied: the archive gave no demo_1.0-1.debian.tar.xz, so the upstream source is built as "
              "released\n");
    const run_result c = run_program({QUILLO_CMAKE, "-DTREMOR_SOURCE_DIR=" + source, "-DCHECK=patches", "-P",
                                      check_script});
    EXPECT_EQ(c.err, "patch series: not applied: the archive gave no demo_1.0-1.debian.tar.xz, so the upstream "
                     "source is built as released\n");
}

// Our files record each upstream function they fork with the digest of its
// text; a change to one of them upstream stops the build, naming it.
TEST(tremor_source, a_forked_function_changed_upstream_is_named)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    const std::string source = QUILLO_TREMOR_SOURCE;
    const run_result intact = run_program({QUILLO_CMAKE, "-DTREMOR_SOURCE_DIR=" + source, "-P", check_script});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.err.find("forked function: "), std::string::npos) << intact.err;
    EXPECT_NE(intact.err.find("forked functions checked: "), std::string::npos) << intact.err;

    // A one-character change inside render_line, and one outside any forked
    // function, which the forks do not mind.
    temp_dir copy;
    ASSERT_EQ(shell("cp -R '" + source + "/.' '" + copy.path + "'").status, 0);
    std::string floor1 = read_file(copy.file("floor1.c"));
    const size_t at = floor1.find("  int sy=(dy<0?base-1:base+1);");
    ASSERT_NE(at, std::string::npos);
    floor1.insert(at, " ");
    floor1.insert(0, "/* a comment */\n");
    write_file(copy.file("floor1.c"), floor1);
    const run_result changed = run_program({QUILLO_CMAKE, "-DTREMOR_SOURCE_DIR=" + copy.path, "-P", check_script});
    EXPECT_NE(changed.status, 0);
    EXPECT_NE(changed.err.find("forked function: render_line (floor1.c) changed upstream: floor1_fast.c forks"),
              std::string::npos)
        << changed.err;
    EXPECT_EQ(changed.err.find("floor1_inverse2"), std::string::npos) << changed.err;
}

}  // namespace
