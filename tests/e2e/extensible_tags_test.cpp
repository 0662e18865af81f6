// --extensible and --tags through the real program: the extensible header's
// fields for 1 to 8 channels and every -b with the samples unchanged, the
// LIST/INFO chunk after the data (cut, left out, padded), standard output to
// a pipe (no chunk) and to a file (chunk), a chained file, both options
// together, and ffprobe's reading of the layout and the tags where it is
// installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

// The folder "plain" in dir, for the run without the options.
void make_plain_folder(const temp_dir& dir)
{
    EXPECT_EQ(run_program({"/bin/mkdir", "-p", dir.file("plain")}).status, 0);
}

// A RIFF/WAVE file read chunk by chunk, by this test's own reader.
struct riff_chunks {
    bool valid = false;
    uint32_t riff_size = 0;
    std::string fmt;                           // the fmt chunk's body
    std::string data;                          // the data chunk's body
    size_t data_at = 0;                        // where the data's body starts
    std::map<std::string, std::string> info;   // LIST/INFO entries, NUL removed
    std::vector<std::string> order;            // chunk ids in order
};

riff_chunks read_chunks(const std::string& b)
{
    riff_chunks r;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return r;
    r.riff_size = le32(b, 4);
    EXPECT_EQ(r.riff_size, b.size() - 8) << "the RIFF size counts every chunk";
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const uint32_t n = le32(b, at + 4);
        if (at + 8 + n > b.size()) {
            ADD_FAILURE() << id << " runs past the end";
            return r;
        }
        r.order.push_back(id);
        const std::string body = b.substr(at + 8, n);
        if (id == "fmt ")
            r.fmt = body;
        if (id == "data") {
            r.data = body;
            r.data_at = at + 8;
        }
        if (id == "LIST" && body.compare(0, 4, "INFO") == 0) {
            size_t e = 4;
            while (e + 8 <= body.size()) {
                const uint32_t len = le32(body, e + 4);
                if (len < 1 || e + 8 + len > body.size()) {
                    ADD_FAILURE() << "INFO entry at " << e << " of size " << len << " runs past the chunk";
                    break;
                }
                EXPECT_EQ(body[e + 8 + len - 1], '\0') << "an INFO value ends with a NUL";
                r.info[body.substr(e, 4)] = body.substr(e + 8, len - 1);
                e += 8 + len + (len % 2);
            }
            EXPECT_EQ(e, body.size()) << "INFO entries fill the chunk, each even-padded";
        }
        at += 8 + n + (n % 2);
    }
    EXPECT_EQ(at, b.size()) << "no bytes after the last chunk";
    r.valid = !r.fmt.empty();
    return r;
}

struct layout_case {
    int channels;
    uint32_t mask;
    const char* ffprobe_layout;
};

const layout_case layout_cases[] = {
    {1, 0x4, "mono"}, {2, 0x3, "stereo"}, {6, 0x3F, "5.1"}, {8, 0x63F, "7.1"},
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.channels << " channels"; }

class extensible_test : public testing::TestWithParam<layout_case> {};

TEST_P(extensible_test, every_format_gets_the_mask_and_keeps_its_samples)
{
    const layout_case& c = GetParam();
    temp_dir tmp;
    run_settings in_tmp;
    in_tmp.cwd = tmp.path;
    ASSERT_TRUE(make_fixture(tmp.file("in.ogg"), {"--channels", std::to_string(c.channels), "--frames", "1501",
                                                  "--comment", "TITLE=x"}));
    make_plain_folder(tmp);
    const std::string ffprobe = program_path("ffprobe");
    for (int code = 1; code <= 5; ++code) {
        const std::string b = std::to_string(code);
        SCOPED_TRACE("-b " + b);
        ASSERT_EQ(run_quillo({"-q", "-b", b, "in.ogg", "--output-dir", "plain"}, in_tmp).status, 0)
            << "plain run";
        const run_result r = run_quillo({"-q", "--extensible", "-b", b, "in.ogg"}, in_tmp);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string plain = read_file(tmp.file("plain/in.wav"));
        const std::string ext = read_file(tmp.file("in.wav"));
        ASSERT_EQ(le16(plain, 20), code == 5 ? 3u : 1u);
        const riff_chunks w = read_chunks(ext);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.order, (std::vector<std::string>{"fmt ", "data"}));
        ASSERT_EQ(w.fmt.size(), 40u);
        EXPECT_EQ(w.data_at, 68u);
        EXPECT_EQ(le16(w.fmt, 0), 0xFFFEu);
        EXPECT_EQ(le16(w.fmt, 2), static_cast<uint32_t>(c.channels));
        // Rate, byte rate, block align, bits: as in the plain header.
        EXPECT_EQ(w.fmt.substr(4, 12), plain.substr(24, 12));
        EXPECT_EQ(le16(w.fmt, 16), 22u);
        EXPECT_EQ(le16(w.fmt, 18), le16(plain, 34)) << "valid bits";
        EXPECT_EQ(le32(w.fmt, 20), c.mask);
        const std::string guid_tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        EXPECT_EQ(le16(w.fmt, 24), code == 5 ? 3u : 1u);
        EXPECT_EQ(w.fmt.substr(26), guid_tail);
        EXPECT_TRUE(w.data == plain.substr(44, le32(plain, 40))) << "the samples differ";
        if (!ffprobe.empty()) {
            const run_result p = run_program({ffprobe, "-v", "error", "-show_entries", "stream=channel_layout",
                                              "-of", "csv=p=0", tmp.file("in.wav")});
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.out, std::string(c.ffprobe_layout) + "\n");
        }
    }
    if (ffprobe.empty())
        std::printf("ffprobe is not installed: the layout is not read back by it\n");
}

INSTANTIATE_TEST_SUITE_P(layouts, extensible_test, testing::ValuesIn(layout_cases));

// A comment packet with a long multi-byte title, an artist of odd length, an
// album given twice, a picture, a comment and a description.
class tags_test : public testing::Test {
protected:
    void SetUp() override
    {
        title = "a";
        while (title.size() < 70000)
            title += "\xC3\xA9";  // é: byte 65536 of the value is a second byte
        write_file(tmp.file("title.txt"), "TITLE=" + title);
        ASSERT_TRUE(make_fixture(tmp.file("in.ogg"),
                                 {"--channels", "1", "--frames", "3001", "--comment-file", tmp.file("title.txt"),
                                  "--comment", "artist=\xC3\x84rt", "--comment", "ALBUM=First",
                                  "--comment", "ALBUM=Second", "--comment", "METADATA_BLOCK_PICTURE=AAAAAAAA",
                                  "--comment", "DESCRIPTION=about", "--comment", "COMMENT=said",
                                  "--comment", "TRACKNUMBER=3"}));
        in_tmp.cwd = tmp.path;
        make_plain_folder(tmp);
        const run_result r = run_quillo({"-q", "-b", "1", "in.ogg", "--output-dir", "plain"}, in_tmp);
        ASSERT_EQ(r.status, 0) << r.err;
        plain = read_file(tmp.file("plain/in.wav"));
    }

    // The chunks of a tagged WAV: the plain header and samples, then the
    // pad byte, then the INFO chunk.
    void expect_tagged(const std::string& wav)
    {
        ASSERT_GT(wav.size(), plain.size());
        // Header and samples as without --tags, but for the RIFF size.
        EXPECT_EQ(wav.substr(8, 36), plain.substr(8, 36));
        EXPECT_TRUE(wav.substr(44, plain.size() - 44) == plain.substr(44)) << "the samples or pad byte differ";
        riff_chunks w = read_chunks(wav);
        EXPECT_EQ(w.order, (std::vector<std::string>{"fmt ", "data", "LIST"}));
        EXPECT_EQ(w.info.size(), 6u);  // no picture, no DESCRIPTION beside COMMENT
        EXPECT_TRUE(w.info["INAM"] == title.substr(0, 65535)) << "title cut " << w.info["INAM"].size();
        EXPECT_EQ(w.info["IART"], "\xC3\x84rt");  // 4 bytes with the NUL: odd, padded
        EXPECT_EQ(w.info["IPRD"], "First");
        EXPECT_EQ(w.info["ICMT"], "said");
        EXPECT_EQ(w.info["ITRK"], "3");
        EXPECT_EQ(w.info["ISFT"].compare(0, 8, "Xiph.Org"), 0) << w.info["ISFT"];
        EXPECT_EQ(w.info.count("ICRD"), 0u);
    }

    temp_dir tmp;
    run_settings in_tmp;
    std::string title;
    std::string plain;
};

TEST_F(tags_test, named_file_gets_the_chunk_after_the_data_and_readers_take_it)
{
    ASSERT_EQ(plain.size(), 44u + 3001 + 1);  // 8-bit mono, odd: the pad byte
    const run_result r = run_quillo({"-q", "--tags", "-b", "1", "in.ogg"}, in_tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = tmp.file("in.wav");
    expect_tagged(read_file(wav));

    // Python's wave module, which knows no LIST chunk, still reads the samples.
    const char* script = "import sys, wave\n"
                         "w = wave.open(sys.argv[1])\n"
                         "print(w.getnchannels(), w.getsampwidth(), w.getnframes())\n"
                         "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n";
    const run_result py = run_program({QUILLO_PYTHON3, "-c", script, wav, tmp.file("py.raw")});
    EXPECT_EQ(py.status, 0) << py.out << py.err;
    EXPECT_EQ(py.out, "1 1 3001\n");
    EXPECT_TRUE(read_file(tmp.file("py.raw")) == plain.substr(44, 3001)) << "Python's wave reads other samples";

    const std::string ffprobe = program_path("ffprobe");
    if (ffprobe.empty()) {
        std::printf("ffprobe is not installed: the tags are not read back by it\n");
        return;
    }
    const run_result p = run_program({ffprobe, "-v", "error", "-show_entries", "format_tags=artist,album", "-of",
                                      "default=nw=1", wav});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "TAG:artist=\xC3\x84rt\nTAG:album=First\n");
    const run_result t = run_program({ffprobe, "-v", "error", "-show_entries", "format_tags=title", "-of",
                                      "default=nw=1:nk=1", wav});
    EXPECT_TRUE(t.out == title.substr(0, 65535) + "\n") << t.out.size();
}

TEST_F(tags_test, standard_output_to_a_pipe_leaves_the_chunk_out_and_to_a_file_has_it)
{
    const run_result piped = run_quillo({"-q", "--tags", "-b", "1", "-o", "in.ogg"}, in_tmp);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const run_result untagged = run_quillo({"-q", "-b", "1", "-o", "in.ogg"}, in_tmp);
    EXPECT_TRUE(piped.out == untagged.out) << "a pipe got other bytes";
    EXPECT_EQ(read_chunks(piped.out).order, (std::vector<std::string>{"fmt ", "data"}));

    const run_result to_file = run_program(
        {"/bin/sh", "-c", "cd '" + tmp.path + "' && '" + quillo_path() + "' -q --tags -b 1 -o in.ogg > out.wav"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    expect_tagged(read_file(tmp.file("out.wav")));
}

// A file size limit that takes the samples and the pad byte but not the
// whole chunk: the part of the chunk that went out is cut off again, and
// the file is the one written without --tags.
TEST_F(tags_test, a_chunk_that_does_not_fit_is_cut_off_and_the_wav_states_its_end)
{
    const char* script =
        "import os, resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "n = int(sys.argv[1])\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
        "os.execv(sys.argv[2], sys.argv[2:])\n";
    const run_result r = run_program({QUILLO_PYTHON3, "-c", script, std::to_string(plain.size() + 100), quillo_path(),
                                      "-q", "--tags", "-b", "1", "in.ogg"},
                                     in_tmp);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(read_file(tmp.file("in.wav")) == plain) << read_file(tmp.file("in.wav")).size();
}

TEST(tags_chained, the_first_links_comments_are_written)
{
    temp_dir tmp;
    run_settings in_tmp;
    in_tmp.cwd = tmp.path;
    ASSERT_TRUE(make_fixture(tmp.file("in.ogg"), {"--frames", "2000", "--comment", "TITLE=One", "--link",
                                                  "--frames", "2000", "--comment", "TITLE=Two"}));
    const run_result r = run_quillo({"-q", "--tags", "in.ogg"}, in_tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    riff_chunks w = read_chunks(read_file(tmp.file("in.wav")));
    EXPECT_EQ(w.info["INAM"], "One");
}

TEST(extensible_and_tags, together_the_header_is_68_bytes_and_the_chunk_follows)
{
    temp_dir tmp;
    run_settings in_tmp;
    in_tmp.cwd = tmp.path;
    ASSERT_TRUE(make_fixture(tmp.file("in.ogg"), {"--channels", "6", "--frames", "1001", "--comment",
                                                  "TITLE=Six", "--comment", "ARTIST=Band"}));
    make_plain_folder(tmp);
    ASSERT_EQ(run_quillo({"-q", "-b", "3", "in.ogg", "--output-dir", "plain"}, in_tmp).status, 0);
    const run_result r = run_quillo({"-q", "--extensible", "--tags", "-b", "3", "in.ogg"}, in_tmp);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = tmp.file("in.wav");
    const std::string plain = read_file(tmp.file("plain/in.wav"));
    const riff_chunks w = read_chunks(read_file(wav));
    EXPECT_EQ(w.order, (std::vector<std::string>{"fmt ", "data", "LIST"}));
    EXPECT_EQ(w.data_at, 68u);
    EXPECT_EQ(le32(w.fmt, 20), 0x3Fu);
    EXPECT_TRUE(w.data == plain.substr(44, le32(plain, 40)));
    std::map<std::string, std::string> info = w.info;
    EXPECT_EQ(info["INAM"], "Six");
    EXPECT_EQ(info["IART"], "Band");

    // On a pipe: the extensible header sent ahead, no chunk.
    const run_result piped = run_quillo({"-q", "--extensible", "--tags", "-b", "3", "-o", "in.ogg"}, in_tmp);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const riff_chunks p = read_chunks(piped.out);
    EXPECT_EQ(p.order, (std::vector<std::string>{"fmt ", "data"}));
    EXPECT_TRUE(p.data == w.data);

    const std::string ffprobe = program_path("ffprobe");
    if (ffprobe.empty()) {
        std::printf("ffprobe is not installed: the layout and tags are not read back by it\n");
        return;
    }
    const run_result f = run_program({ffprobe, "-v", "error", "-show_entries",
                                      "stream=channel_layout:format_tags=title,artist", "-of", "default=nw=1", wav});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "channel_layout=5.1\nTAG:title=Six\nTAG:artist=Band\n");
}

}  // namespace
