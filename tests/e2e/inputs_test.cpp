// Inputs of every kind a user names: standard input ("-"), a device or pipe
// named as a file, a folder; and --output-dir, which writes the WAV files
// into a folder of the user's choice instead of beside the inputs.
#include "ogg_pages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using test_support::make_fixture;
using test_support::parse_wav;
using test_support::read_file;
using test_support::run_quillo;
using test_support::run_result;
using test_support::run_settings;
using test_support::temp_dir;
using test_support::wav_file;
using test_support::write_file;

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// "-" reads standard input: through a pipe it gives the audio the file
// gives when named, at any -j, with ReplayGain from its own tags.
TEST(standard_input, decodes_what_the_file_gives)
{
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "4", "--signal", "noise", "--comment",
                                   "REPLAYGAIN_TRACK_GAIN=-4.5 dB", "--link", "--seconds", "1"}));
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-b", "3", "-d", "4"},
                                                    std::vector<std::string>{"-r"}}) {
        std::vector<std::string> by_name = options;
        by_name.insert(by_name.end(), {"-o", ogg});
        const run_result want = run_quillo(by_name);
        ASSERT_EQ(want.status, 0) << want.err;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(options[0]) + " -j " + jobs);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-j", jobs, "-o", "-"});
            run_settings s;
            s.stdin_data = read_file(ogg);
            const run_result got = run_quillo(args, s);
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_TRUE(parse_wav(got.out).data == parse_wav(want.out).data);
            EXPECT_EQ(got.err, want.err);
        }
    }
}

// Without -o or -p, an input that cannot be read again (standard input, a
// pipe, a device) is refused: nothing is read and nothing is created. A
// device that never ends (/dev/zero) is refused before anything reads it,
// so the run does not hang there.
TEST(standard_input, without_o_or_p_is_refused_and_nothing_is_made)
{
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--frames", "3000"}));
    const std::set<std::string> before = names_in(dir.path);
    const std::set<std::string> dev_before = names_in("/dev");
    run_settings s;
    s.stdin_data = read_file(ogg);
    s.cwd = dir.path;
    s.timeout_seconds = 30;
    struct refusal {
        const char* input;
        const char* shown;
    };
    for (const refusal& r : {refusal{"-", "standard input"}, refusal{"/dev/stdin", "/dev/stdin"},
                             refusal{"/dev/zero", "/dev/zero"}, refusal{"/dev/null", "/dev/null"}}) {
        SCOPED_TRACE(r.input);
        const run_result got = run_quillo({r.input, "in.ogg"}, s);
        EXPECT_FALSE(got.timed_out);
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_NE(got.err.find(std::string("\n ERROR: ") + r.shown +
                               " is not a regular file, so no WAV file can be written beside it; decode it "
                               "with -o or -p.\n"),
                  std::string::npos)
            << got.err;
        // The input after it is decoded as usual.
        EXPECT_TRUE(parse_wav(read_file(dir.file("in.wav"))).valid);
        unlink(dir.file("in.wav").c_str());
    }
    EXPECT_EQ(names_in(dir.path), before);
    EXPECT_EQ(names_in("/dev"), dev_before);
}

// A folder named as an input is said to be one, and fails the run.
TEST(inputs, a_folder_named_explicitly_is_refused)
{
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("music").c_str(), 0755), 0);
    const run_result r = run_quillo({dir.file("music")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n Input " + dir.file("music") + " is a folder, not an Ogg Vorbis file.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(test_support::file_exists(dir.file("music.wav")));
}

// --output-dir DIR: each WAV file is written into DIR, named after its
// input's own file name, and the inputs' folders are left as they are.
TEST(output_dir, writes_the_wav_files_into_the_folder)
{
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("cd").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(make_fixture(dir.file("cd/one.ogg"), {"--frames", "3000"}));
    ASSERT_TRUE(make_fixture(dir.file("cd/two.oga"), {"--frames", "2000", "--signal", "noise"}));
    const run_result plain = run_quillo({dir.file("cd/one.ogg")});
    ASSERT_EQ(plain.status, 0);
    const std::string want = read_file(dir.file("cd/one.wav"));
    unlink(dir.file("cd/one.wav").c_str());
    // A source folder that cannot be written to, as on a CD (root may write
    // anyway, which the contents check below still covers).
    chmod(dir.file("cd").c_str(), 0555);
    const std::set<std::string> before = names_in(dir.file("cd"));

    const run_result r = run_quillo({"--output-dir", dir.file("out"), dir.file("cd/*")});
    chmod(dir.file("cd").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.file("cd")), before);
    EXPECT_EQ(read_file(dir.file("out/one.wav")), want);
    EXPECT_TRUE(parse_wav(read_file(dir.file("out/two.wav"))).valid);
}

// Two inputs that come to one name in DIR: the later is skipped and fails,
// the first one's WAV stays.
TEST(output_dir, two_inputs_of_one_name_do_not_replace_each_other)
{
    temp_dir dir;
    for (const char* d : {"a", "b", "out"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    ASSERT_TRUE(make_fixture(dir.file("a/x.ogg"), {"--frames", "3000"}));
    ASSERT_TRUE(make_fixture(dir.file("b/x.ogg"), {"--frames", "5000", "--signal", "noise"}));
    const run_result r = run_quillo({"--output-dir", dir.file("out"), dir.file("a/x.ogg"), dir.file("b/x.ogg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("was already written for " + dir.file("a/x.ogg")), std::string::npos) << r.err;
    EXPECT_EQ(parse_wav(read_file(dir.file("out/x.wav"))).data.size(), 3000u * 4);
}

// A folder that is not there, or is a file, stops the run before anything
// is decoded; with -o the option has no effect at all.
TEST(output_dir, must_be_a_folder)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--frames", "3000"}));
    write_file(dir.file("file"), "x");
    for (const std::string& bad : {dir.file("missing"), dir.file("file")}) {
        const run_result r = run_quillo({"--output-dir", bad, dir.file("a.ogg")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: the output folder " + bad + " does not exist or is not a folder.\n");
        EXPECT_FALSE(test_support::file_exists(dir.file("a.wav")));
    }
    const run_result o = run_quillo({"--output-dir", dir.file("missing"), "-o", dir.file("a.ogg")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(parse_wav(o.out).valid);
}

}  // namespace

namespace {

// The header as Python's wave module reads it: frames, channels, bytes a
// sample.
std::string read_by_python(const std::string& wav)
{
    const run_result r = test_support::run_program(
        {QUILLO_PYTHON3, "-c",
         "import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnframes(), w.getnchannels(), w.getsampwidth())",
         wav});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// quillo -o x.ogg > x.wav: standard output that is a file gets its header
// settled at the end, stating what was written, not what the input's pages
// promised; two inputs keep their streams one after another as sent, and a
// pipe is never sought.
TEST(standard_output, into_a_file_gets_the_length_written)
{
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    // Longer than one of the writer's gathered writes, so that a header sent
    // ahead goes out before the end.
    ASSERT_TRUE(make_fixture(dir.file("plain.ogg"), {"--seconds", "10", "--signal", "noise"}));
    // The audio pages' granule positions moved on, so the file states more
    // frames than it holds (less than a block more, as some encoders leave
    // it: not damage).
    const std::string bytes = read_file(dir.file("plain.ogg"));
    const std::vector<test_support::ogg_page_ref> pages = test_support::ogg_pages(bytes);
    size_t first = 0;
    while (first < pages.size() && pages[first].granule <= 0)
        ++first;
    write_file(ogg, test_support::ogg_shift_granules(bytes, first, 1000));
    const test_support::decoded_audio d = test_support::decode_with_tremor(ogg);
    ASSERT_TRUE(d.ok);
    const size_t frames = d.samples.size() / 2;

    const std::string wav = dir.file("out.wav");
    const run_result one = test_support::run_program({"/bin/sh", "-c", "exec \"$0\" -o \"$1\" > \"$2\"",
                                        test_support::quillo_path(), ogg, wav});
    ASSERT_EQ(one.status, 0) << one.err;
    const wav_file w = parse_wav(read_file(wav));
    EXPECT_EQ(w.data_size, frames * 4);
    EXPECT_EQ(w.data.size(), frames * 4);
    EXPECT_EQ(read_by_python(wav), std::to_string(frames) + " 2 2\n");

    // Two inputs: the first stream keeps the length its header went out with.
    const run_result two = test_support::run_program({"/bin/sh", "-c", "exec \"$0\" -o \"$1\" \"$1\" > \"$2\"",
                                        test_support::quillo_path(), ogg, wav});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_GT(parse_wav(read_file(wav)).data_size, frames * 4);
    // Through a pipe the header is what went out first.
    const run_result piped = run_quillo({"-o", ogg});
    EXPECT_GT(parse_wav(piped.out).data_size, frames * 4);
}

}  // namespace

namespace {

// Ogg files of other codecs, as ffmpeg makes them, and an empty file: each
// is named for what it is, counts as failed, and gets no WAV file.
TEST(messages, name_what_an_input_is_when_it_is_not_vorbis)
{
    if (test_support::program_path("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("in.ogg"), {"--seconds", "1"}));
    const run_result wav = test_support::run_program(
        {"/bin/sh", "-c", "exec \"$0\" -q -o \"$1\" > \"$2\"", test_support::quillo_path(), dir.file("in.ogg"),
         dir.file("source.wav")});
    ASSERT_EQ(wav.status, 0) << wav.err;
    struct made {
        const char* name;
        const char* codec;  // ffmpeg's options
        const char* said;
    };
    const made cases[] = {
        {"x.opus", "-c:a libopus", "is an Ogg Opus stream, not Vorbis."},
        {"x.oga", "-c:a flac -f ogg", "is an Ogg FLAC stream, not Vorbis."},
    };
    for (const made& m : cases) {
        SCOPED_TRACE(m.name);
        const std::string out = dir.file(m.name);
        const run_result enc = test_support::run_program(
            {"/bin/sh", "-c",
             std::string("ffmpeg -nostdin -loglevel error -y -i \"$0\" ") + m.codec + " \"$1\"",
             dir.file("source.wav"), out});
        if (enc.status != 0) {
            std::printf("ffmpeg cannot make %s here: %s\n", m.name, enc.err.c_str());
            continue;
        }
        const run_result r = run_quillo({out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\n Input " + out + " " + m.said + "\n"), std::string::npos) << r.err;
    }
    write_file(dir.file("empty.ogg"), "");
    const run_result e = run_quillo({dir.file("empty.ogg")});
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("\n Input " + dir.file("empty.ogg") + " is empty.\n"), std::string::npos) << e.err;
    EXPECT_FALSE(test_support::file_exists(dir.file("empty.wav")));
}

}  // namespace
