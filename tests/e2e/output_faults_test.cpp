// Faults of the output, run through the real program: a full disk, a file
// size limit, standard output closed by the reader, an output that cannot be
// created. Each must give a clear message and exit status 1, without a crash
// or a signal, leave whatever was written a whole WAV, and touch nothing
// else in the folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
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

// The disk fills up: writes to /dev/full fail with ENOSPC, for a named WAV
// (a link to it) and for standard output.
TEST_F(output_faults, full_disk_is_reported_and_ends_with_status_1)
{
    ASSERT_EQ(symlink("/dev/full", dir.file("song.wav").c_str()), 0);
    const auto before = folder_contents(dir.path);
    const run_result named = run_quillo({dir.file("song.ogg")});
    EXPECT_TRUE(ended_cleanly(named));
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("ERROR: cannot write " + dir.file("song.wav") + ": No space left on device"),
              std::string::npos)
        << named.err;
    expect_untouched_but(before, "song.wav");

    const run_result piped = run_through_shell("exec >/dev/full; exec", {"-o", dir.file("song.ogg")});
    EXPECT_TRUE(ended_cleanly(piped));
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("ERROR: cannot write standard output: No space left on device"), std::string::npos)
        << piped.err;
    expect_untouched_but(before, "");
}

// A file size limit of 4096 bytes (ulimit -f 8, in 512-byte blocks) stops
// the WAV part of the way through a block, in the middle of a sample for
// the 3-byte format. The program must not die of SIGXFSZ, and the WAV left
// behind must state exactly the whole frames it holds, which are the first
// frames of the full decode.
TEST_F(output_faults, file_size_limit_leaves_a_whole_shorter_wav)
{
    for (const char* format : {"1", "2", "3", "4", "5"}) {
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

// The reader of standard output goes away after 100 bytes (quillo -o x.ogg
// | head -c 100): the next write fails with EPIPE and the program says so
// instead of being killed by SIGPIPE.
TEST_F(output_faults, standard_output_closed_early_is_reported)
{
    run_settings settings;
    settings.close_stdout_after = true;
    settings.stdout_limit = 100;
    const run_result r = run_quillo({"-o", dir.file("song.ogg")}, settings);
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_NE(r.err.find("ERROR: cannot write standard output: Broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(folder_contents(dir.path).count("song.wav"), 0u);
}

// Outputs that cannot be created, even by root: the name is taken by a
// folder, or is longer than a file name may be. The program says which
// output, goes on with the next input, and ends with status 1.
TEST_F(output_faults, output_that_cannot_be_created_is_reported_and_the_next_file_decoded)
{
    ASSERT_EQ(mkdir(dir.file("taken.wav").c_str(), 0755), 0);
    write_file(dir.file("taken.wav/inside.txt"), "kept");
    write_file(dir.file("taken.ogg"), read_file(dir.file("song.ogg")));
    // 252 characters and no extension: the output name gets 256, one more
    // than a file name may have.
    const std::string long_name(252, 'n');
    write_file(dir.file(long_name), read_file(dir.file("song.ogg")));
    const auto before = folder_contents(dir.path);

    const run_result r = run_quillo({dir.file("taken.ogg"), dir.file(long_name), dir.file("song.ogg")});
    EXPECT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not able to open output file: " + dir.file("taken.wav") + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Not able to open output file: " + dir.file(long_name) + ".wav\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("taken.wav/inside.txt")), "kept");
    EXPECT_TRUE(wav_is_consistent(read_file(dir.file("song.wav"))));
    expect_untouched_but(before, "song.wav");
}

}  // namespace
