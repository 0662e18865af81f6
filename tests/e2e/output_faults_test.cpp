// Faults of the output, run through the real program, beyond those that
// decode_test.cpp covers (a full standard output, a size limit set with the
// signal already ignored by the shell, a reader closing standard output, an
// output name taken by a folder): a full disk under a named WAV, a file size
// limit that the program itself must survive, and outputs whose names cannot
// be created. Each must give a clear message and exit status 1 without a
// crash or a signal, leave whatever was written a whole WAV (or no file, when
// not even the header could be written), and touch nothing else in the
// folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> folder_contents(const std::string& dir)
{
    std::map<std::string, std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name != "." && name != ".." && lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files[name] = read_file(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

class output_faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_fixture(dir.file("song.ogg"), {"--channels", "2", "--frames", "44100"}));
        // A file the user already has, which no fault may touch.
        write_file(dir.file("other.wav"), "the user's own file");
    }

    // The folder as it was before the run, apart from the named output.
    void expect_untouched_but(const std::map<std::string, std::string>& before, const std::string& output)
    {
        std::map<std::string, std::string> after = folder_contents(dir.path);
        after.erase(output);
        std::map<std::string, std::string> expected = before;
        expected.erase(output);
        EXPECT_EQ(after, expected);
    }

    // Runs the program through sh, so that the shell can set a limit or a
    // redirection first; the program's arguments follow the script.
    run_result run_through_shell(const std::string& script, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", script + " \"$0\" \"$@\"", quillo_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv);
    }

    temp_dir dir;
};

// The disk is full under the named WAV (a link to /dev/full): the very
// first write, the header's, is refused with ENOSPC. Neither the link nor
// the device is removed: only a regular file that the name itself made is.
TEST_F(output_faults, full_disk_under_a_named_wav_is_reported)
{
    ASSERT_EQ(symlink("/dev/full", dir.file("song.wav").c_str()), 0);
    const auto before = folder_contents(dir.path);
    const run_result r = run_quillo({dir.file("song.ogg")});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: cannot write " + dir.file("song.wav") + ": No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("song.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    expect_untouched_but(before, "song.wav");
}

// A disk already full when the WAV is made, as a file size limit in bytes
// (ulimit counts 512-byte units) with SIGXFSZ ignored, the output in another
// folder as with --output-dir full/. A WAV that cannot even take its 44-byte
// header is no WAV file: it is removed, with a message. One that took the
// header and not a whole frame stays, stating that it holds none.
struct full_disk_case {
    const char* name;
    int limit;       // bytes a file may have
    bool left;       // a WAV file stays
};

void PrintTo(const full_disk_case& c, std::ostream* os) { *os << c.name; }

class full_disk : public output_faults, public testing::WithParamInterface<full_disk_case> {};

TEST_P(full_disk, leaves_a_valid_wav_or_none)
{
    const full_disk_case& c = GetParam();
    ASSERT_EQ(mkdir(dir.file("full").c_str(), 0755), 0);
    const auto before = folder_contents(dir.path);
    const std::string script =
        "import os, resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "n = int(sys.argv[1])\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
        "os.execv(sys.argv[2], sys.argv[2:])\n";
    run_settings in_dir;
    in_dir.cwd = dir.path;
    const run_result r = run_program(
        {QUILLO_PYTHON3, "-c", script, std::to_string(c.limit), quillo_path(), "song.ogg", "--output-dir", "full/"},
        in_dir);
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n ERROR: cannot write full/song.wav: File too large\n"), std::string::npos) << r.err;
    const std::string removed = " full/song.wav was removed: not even its WAV header could be written.\n";
    if (c.left) {
        EXPECT_EQ(r.err.find(removed), std::string::npos) << r.err;
        const std::string wav = read_file(dir.file("full/song.wav"));
        EXPECT_TRUE(wav_is_consistent(wav));
        EXPECT_EQ(wav.size(), 44u);
        // Python's wave module reads it too, and finds the header truthful.
        const run_result py = run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py",
                                           dir.file("full/song.wav"), dir.file("frames.raw")});
        EXPECT_EQ(py.status, 0) << py.out << py.err;
        EXPECT_NE(py.out.find("frames=0"), std::string::npos) << py.out;
        unlink(dir.file("frames.raw").c_str());
    } else {
        EXPECT_NE(r.err.find(removed), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("full/song.wav")));
    }
    expect_untouched_but(before, "");
}

INSTANTIATE_TEST_SUITE_P(limits, full_disk,
                         testing::Values(full_disk_case{"nothing_fits", 0, false},
                                         full_disk_case{"part_of_the_header_fits", 20, false},
                                         full_disk_case{"the_header_fits", 44, true},
                                         full_disk_case{"the_header_and_part_of_a_frame_fit", 46, true}),
                         [](const testing::TestParamInfo<full_disk_case>& i) { return std::string(i.param.name); });

// A file size limit of 4096 bytes (ulimit -f 8, in 512-byte blocks) stops
// the WAV part of the way through a block. The shell leaves SIGXFSZ as it
// is, so the program must keep the signal from ending it, and the WAV left
// behind must state exactly the whole frames it holds, which are the first
// frames of the full decode.
TEST_F(output_faults, file_size_limit_does_not_end_the_program)
{
    for (const char* format : {"1", "4", "5"}) {
        SCOPED_TRACE(std::string("-b ") + format);
        const run_result full = run_quillo({"-b", format, dir.file("song.ogg")});
        ASSERT_EQ(full.status, 0) << full.err;
        const std::string whole = read_file(dir.file("song.wav"));
        ASSERT_TRUE(unlink(dir.file("song.wav").c_str()) == 0);

        const auto before = folder_contents(dir.path);
        const run_result r = run_through_shell("ulimit -f 8; exec", {"-b", format, dir.file("song.ogg")});
        EXPECT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ERROR: cannot write " + dir.file("song.wav") + ": File too large"), std::string::npos)
            << r.err;
        const std::string cut = read_file(dir.file("song.wav"));
        EXPECT_TRUE(wav_is_consistent(cut));
        EXPECT_LE(cut.size(), 4096u);
        EXPECT_GT(cut.size(), 4096u - 44u - 8u);
        const wav_file w = parse_wav(cut);
        EXPECT_EQ(w.data, parse_wav(whole).data.substr(0, w.data.size()));
        expect_untouched_but(before, "song.wav");
    }
}

// A size limit within the second of the pieces the WAV is written in
// (ulimit -f 2600: 1,331,200 bytes, the first piece 1 MiB), with more
// pieces gathered behind it: the WAV left behind is the start of the full
// output, cut back to whole frames, and its header states exactly that.
TEST_F(output_faults, file_size_limit_within_the_second_piece_leaves_the_start_of_the_output)
{
    ASSERT_TRUE(make_fixture(dir.file("long.ogg"), {"--channels", "2", "--seconds", "20", "--signal", "noise"}));
    const run_result full = run_quillo({"-b", "3", dir.file("long.ogg")});
    ASSERT_EQ(full.status, 0) << full.err;
    const wav_file whole = parse_wav(read_file(dir.file("long.wav")));
    ASSERT_GT(whole.data.size(), 4u * 1024 * 1024);
    ASSERT_TRUE(unlink(dir.file("long.wav").c_str()) == 0);

    const run_result r = run_through_shell("ulimit -f 2600; exec", {"-b", "3", dir.file("long.ogg")});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: cannot write " + dir.file("long.wav") + ": File too large"), std::string::npos)
        << r.err;
    const std::string cut = read_file(dir.file("long.wav"));
    EXPECT_TRUE(wav_is_consistent(cut));
    EXPECT_LE(cut.size(), 2600u * 512);
    EXPECT_GT(cut.size(), 2600u * 512 - 6);
    const wav_file w = parse_wav(cut);
    EXPECT_TRUE(w.data == whole.data.substr(0, w.data.size())) << "not the start of the output";
}

// An output name longer than a file name may be, even for root: the
// program says which output, goes on with the next input, and ends with
// status 1.
TEST_F(output_faults, output_name_too_long_is_reported_and_the_next_file_decoded)
{
    // 252 characters and no extension: the output name gets 256, one more
    // than a file name may have.
    const std::string long_name(252, 'n');
    write_file(dir.file(long_name), read_file(dir.file("song.ogg")));
    const auto before = folder_contents(dir.path);

    const run_result r = run_quillo({dir.file(long_name), dir.file("song.ogg")});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not able to open output file: " + dir.file(long_name) + ".wav (File name too long)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(wav_is_consistent(read_file(dir.file("song.wav"))));
    expect_untouched_but(before, "song.wav");
}

}  // namespace
