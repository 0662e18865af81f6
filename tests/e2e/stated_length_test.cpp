// Files whose stated length is off, decoded to a pipe: the granule position
// of the first or the last page raised or lowered (checksums made right).
// Every stream a run writes to standard output is read back as a reader of
// a pipe reads it, through Python's wave module (which shares no code with
// ours): its header states exactly the file's stated length, that many
// bytes follow, and the next stream begins right after them. Audio beyond
// the stated length is cut, a shortfall is filled with silence, and beyond a
// block either fails the file with a warning that says how much; the frames
// cut are never dithered, so the dither runs on as for the frames written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "output/byte_sink.h"
#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

constexpr long rate = 44100;
constexpr int channels = 2;

// Where the song's stated length lives.
struct song_layout {
    size_t first_audio = 0;     // the first page after the headers
    size_t last = 0;            // the last page: its granule position is the length stated
    int64_t length = 0;         // that granule position
    size_t middle = 0;          // a page three quarters in whose last packet ends on it
    int64_t middle_granule = 0;
    int64_t shorter = 0;        // a length that ends inside the last packet of the middle page
};

song_layout layout_of(const std::string& bytes)
{
    song_layout l;
    ogg_first_packets(bytes, 3, &l.first_audio);
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    l.last = pages.size() - 1;
    l.length = pages.back().granule;
    for (size_t i = pages.size() * 3 / 4; i < l.last && l.middle == 0; ++i)
        if (static_cast<uint8_t>(bytes[pages[i].offset + pages[i].header_size - 1]) != 255)
            l.middle = i;
    l.middle_granule = pages[l.middle].granule;
    // Every packet gives at least 128 frames at this rate.
    l.shorter = l.middle_granule - 100;
    return l;
}

// The file whose WAV a stream must begin with.
enum class reference {
    itself,     // the damaged file
    cut_short,  // the song cut after the middle page, ending at the shorter length: the first
                // frames of the song, exactly as many as the damaged file states
};

struct length_case {
    const char* name;
    std::string (*damage)(const std::string& bytes, const song_layout& l);
    int64_t (*stated)(const song_layout& l);
    reference begins_as;
    const char* said;  // after the amount in the warning; null: no warning, status 0
};

void PrintTo(const length_case& c, std::ostream* os) { *os << c.name; }

const char* const cut_off = " of audio beyond its stated length cut off.";
const char* const filled = " of audio missing, filled with silence.";

const length_case length_cases[] = {
    {"last_page_lowered",
     [](const std::string& b, const song_layout& l) { return ogg_set_granule(b, l.last, l.shorter); },
     [](const song_layout& l) { return l.shorter; }, reference::cut_short, cut_off},
    {"first_page_raised",
     [](const std::string& b, const song_layout& l) {
         return ogg_set_granule(b, l.first_audio, l.length - l.shorter);
     },
     [](const song_layout& l) { return l.shorter; }, reference::cut_short, cut_off},
    {"last_page_raised",
     [](const std::string& b, const song_layout& l) { return ogg_set_granule(b, l.last, l.length + 3 * rate / 2); },
     [](const song_layout& l) { return l.length + 3 * rate / 2; }, reference::itself, filled},
    // ffmpeg's encoder states up to a block more than it holds: filled
    // without a word.
    {"a_little_more_stated_as_ffmpeg_does",
     [](const std::string& b, const song_layout& l) { return ogg_set_granule(b, l.last, l.length + 1000); },
     [](const song_layout& l) { return l.length + 1000; }, reference::itself, nullptr},
    // The first page holds the first packet alone, which gives no frame:
    // a position below 0 there states nothing else.
    {"first_page_lowered",
     [](const std::string& b, const song_layout& l) { return ogg_set_granule(b, l.first_audio, -5000); },
     [](const song_layout& l) { return l.length; }, reference::itself, nullptr},
    // Only seeking reads a middle page's position.
    {"middle_page_raised",
     [](const std::string& b, const song_layout& l) {
         return ogg_set_granule(b, l.middle, l.middle_granule + 100000);
     },
     [](const song_layout& l) { return l.length; }, reference::itself, nullptr},
};

// One stream of standard output as Python's wave module reads it.
struct wav_stream {
    std::string shape;  // "channels=C width=W rate=R"
    long long frames = -1;
    std::string data;
};

// The streams of a run's standard output, read one after another; fails the
// test (with what the reader found wrong) when they do not read.
std::vector<wav_stream> read_streams(const std::string& bytes, const temp_dir& dir)
{
    const std::string all = dir.file("stdout.wav"), prefix = dir.file("stream");
    write_file(all, bytes);
    const run_result r = run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", "--streams",
                                      all, prefix});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<wav_stream> streams;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        const size_t frames = line.find(" frames=");
        if (frames == std::string::npos)
            continue;
        wav_stream s;
        s.shape = line.substr(0, frames);
        s.frames = std::stoll(line.substr(frames + 8));
        s.data = read_file(prefix + "." + std::to_string(streams.size()));
        streams.push_back(s);
    }
    return streams;
}

// The frames of a WAV file, without the pad byte after them.
std::string frames_of(const std::string& path)
{
    const wav_file w = parse_wav(read_file(path));
    return w.data.substr(0, w.data_size);
}

// An amount as the warning names it.
std::string amount(int64_t frames)
{
    if (frames < rate)
        return "less than a second";
    char text[32];
    std::snprintf(text, sizeof text, "about %lld:%02lld", static_cast<long long>(frames / rate / 60),
                  static_cast<long long>(frames / rate % 60));
    return text;
}

// How often part occurs in text.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class stated_length : public testing::TestWithParam<length_case> {};

TEST_P(stated_length, each_stream_on_a_pipe_holds_what_its_header_states)
{
    const length_case& c = GetParam();
    temp_dir dir;
    const std::string song = dir.file("song.ogg"), next = dir.file("next.ogg");
    ASSERT_TRUE(make_fixture(song, {"--seconds", "10", "--signal", "noise"}));
    // Another shape, and an odd length: with 8-bit output a pad byte follows.
    ASSERT_TRUE(make_fixture(next, {"--channels", "1", "--rate", "22050", "--frames", "22051"}));
    const std::string good = read_file(song);
    const song_layout l = layout_of(good);
    ASSERT_GT(l.middle, l.first_audio);

    const std::string damaged = dir.file("damaged.ogg"), ref = dir.file("ref.ogg");
    write_file(damaged, c.damage(good, l));
    const int64_t stated = c.stated(l);
    // 16-bit output of it fills a write before the end, 8-bit output not.
    ASSERT_GT(stated * channels * 2, static_cast<int64_t>(byte_sink_write_size));
    ASSERT_LT(stated * channels, static_cast<int64_t>(byte_sink_write_size));
    const decoded_audio decoded = decode_with_tremor(damaged);
    ASSERT_TRUE(decoded.ok);
    const int64_t decoded_frames = static_cast<int64_t>(decoded.samples.size() / channels);
    if (c.begins_as == reference::cut_short) {
        write_file(ref, ogg_set_granule(ogg_cut(good, ogg_pages(good)[l.middle].end()), l.middle, l.shorter, true));
        // The song's first frames, as many as stated, well short of those decoded.
        const decoded_audio short_one = decode_with_tremor(ref);
        ASSERT_EQ(short_one.samples.size(), static_cast<size_t>(stated) * channels);
        ASSERT_TRUE(std::equal(short_one.samples.begin(), short_one.samples.end(), decoded.samples.begin()));
        ASSERT_GT(decoded_frames - stated, rate);
    } else {
        write_file(ref, read_file(damaged));
        ASSERT_GE(stated, decoded_frames);
        if (c.said)
            ASSERT_GT(stated - decoded_frames, rate);
        else
            ASSERT_LT(stated - decoded_frames, 1024);
    }
    const std::string warning = " Warning: " + damaged + " is damaged: ";
    const std::string said =
        c.said ? warning + amount(decoded_frames > stated ? decoded_frames - stated : stated - decoded_frames) + c.said
               : "";

    // Plain 16-bit (the decoded words go out as they are; more than a
    // write's megabyte, so the header goes out before the end) and 8-bit
    // with shaped dither (silence is 0x80; the header waits for the end).
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-b", "1", "-d", "3"}}) {
        const bool eight_bit = !options.empty();
        SCOPED_TRACE(eight_bit ? "8-bit, dithered" : "16-bit");
        // The reference as WAV files, the dither running on into the next.
        std::vector<std::string> args = options;
        args.insert(args.end(), {ref, next});
        const run_result wavs = run_quillo(args);
        ASSERT_TRUE(ended_cleanly(wavs));
        const std::string ref_data = frames_of(dir.file("ref.wav"));
        const std::string next_data = frames_of(dir.file("next.wav"));
        const size_t frame_bytes = eight_bit ? channels : 2 * channels;
        const size_t stated_bytes = static_cast<size_t>(stated) * frame_bytes;
        ASSERT_LE(ref_data.size(), stated_bytes);
        const std::string want = ref_data + std::string(stated_bytes - ref_data.size(), eight_bit ? '\x80' : '\0');

        for (const bool several : {false, true}) {
            SCOPED_TRACE(several ? "with the next input after it, -j 4" : "one input");
            args = options;
            if (several)
                args.insert(args.end(), {"-j", "4"});
            args.insert(args.end(), {"-o", damaged});
            if (several)
                args.push_back(next);
            const run_result r = run_quillo(args);
            ASSERT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, c.said ? 1 : 0) << r.err;
            if (c.said) {
                EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
                EXPECT_EQ(count_of(r.err, warning), 1u) << r.err;
            } else {
                EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
            }
            const std::vector<wav_stream> streams = read_streams(r.out, dir);
            ASSERT_EQ(streams.size(), several ? 2u : 1u);
            EXPECT_EQ(streams[0].frames, stated);
            EXPECT_TRUE(streams[0].data == want) << "the first stream is not the stated frames of the reference";
            if (several) {
                EXPECT_EQ(streams[1].shape, std::string("channels=1 width=") + (eight_bit ? "1" : "2") + " rate=22050");
                EXPECT_EQ(streams[1].frames, 22051);
                EXPECT_TRUE(streams[1].data == next_data) << "the next stream is not as after the reference";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(granules, stated_length, testing::ValuesIn(length_cases),
                         [](const testing::TestParamInfo<length_case>& i) { return i.param.name; });

// A header settled at the end (a WAV file, or one input on standard output
// that is a file that can seek) states what was written: every frame
// decoded, nothing cut or filled; a shortfall is damage, as it always was.
TEST(stated_length, a_settled_header_states_every_frame_decoded)
{
    temp_dir dir;
    const std::string song = dir.file("song.ogg");
    ASSERT_TRUE(make_fixture(song, {"--seconds", "8", "--signal", "noise"}));
    const std::string good = read_file(song);
    const song_layout l = layout_of(good);
    struct row {
        int64_t last_granule;
        int status;
        const char* said;  // the end of the warning, or null for none
    };
    for (const row& w : {row{l.length / 2, 0, nullptr}, row{l.length + 2 * rate, 1, " of audio missing.\n"}}) {
        SCOPED_TRACE(w.last_granule);
        write_file(song, ogg_set_granule(good, l.last, w.last_granule));
        const decoded_audio decoded = decode_with_tremor(song);
        const int64_t frames = static_cast<int64_t>(decoded.samples.size() / channels);
        const std::string settled = dir.file("settled.wav");
        const run_result to_file =
            run_program({"/bin/sh", "-c", "exec \"$0\" -o \"$1\" > \"$2\"", quillo_path(), song, settled});
        const run_result named = run_quillo({song});
        for (const run_result* r : {&to_file, &named}) {
            EXPECT_EQ(r->status, w.status) << r->err;
            if (w.said)
                EXPECT_NE(r->err.find(" is damaged: " + amount(w.last_granule - frames) + w.said), std::string::npos)
                    << r->err;
            else
                EXPECT_EQ(r->err.find("Warning"), std::string::npos) << r->err;
        }
        for (const std::string& wav : {settled, dir.file("song.wav")}) {
            const run_result py =
                run_program({QUILLO_PYTHON3, QUILLO_SOURCE_DIR "/tests/tools/wav_frames.py", wav, dir.file("raw")});
            EXPECT_EQ(py.status, 0) << py.out;
            EXPECT_NE(py.out.find(" frames=" + std::to_string(frames) + "\n"), std::string::npos) << py.out;
        }
    }
}

// A file that fails part way (here at a chained stream in another shape)
// after its header went out is filled with silence up to its stated length,
// so that the next stream reads; one whose header still waited (less than a
// write of output) gets a header that states what was written.
TEST(stated_length, a_file_that_fails_part_way_leaves_the_next_stream_readable)
{
    temp_dir dir;
    const std::string chain = dir.file("chain.ogg"), next = dir.file("next.ogg");
    ASSERT_TRUE(make_fixture(chain, {"--seconds", "8", "--signal", "noise", "--link", "--channels", "1"}));
    ASSERT_TRUE(make_fixture(next, {"--channels", "1", "--rate", "22050", "--frames", "22051"}));
    const std::string good = read_file(chain);
    const std::vector<ogg_page_ref> pages = ogg_pages(good);
    size_t first_end = 0;
    while (first_end < pages.size() && !(pages[first_end].flags & ogg_last_page))
        ++first_end;
    ASSERT_LT(first_end + 1, pages.size());
    const int64_t stated = pages[first_end].granule + 2 * rate;
    write_file(chain, ogg_set_granule(good, first_end, stated));

    for (const bool eight_bit : {false, true}) {
        SCOPED_TRACE(eight_bit ? "8-bit: the header waits" : "16-bit: the header goes out before the end");
        const std::vector<std::string> format = eight_bit ? std::vector<std::string>{"-b", "1"} : std::vector<std::string>{};
        std::vector<std::string> args = format;
        args.insert(args.end(), {chain, next});
        ASSERT_TRUE(ended_cleanly(run_quillo(args)));
        const std::string chain_data = frames_of(dir.file("chain.wav"));
        const size_t frame_bytes = channels * (eight_bit ? 1 : 2);
        const int64_t decoded = static_cast<int64_t>(chain_data.size() / frame_bytes);
        ASSERT_GT(stated - decoded, rate);
        args = format;
        args.insert(args.end(), {"-o", chain, next});
        const run_result r = run_quillo(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(" ERROR: a later stream of " + chain + " changes the channel count"), std::string::npos)
            << r.err;
        const std::vector<wav_stream> streams = read_streams(r.out, dir);
        ASSERT_EQ(streams.size(), 2u);
        const int64_t frames = eight_bit ? decoded : stated;
        EXPECT_EQ(streams[0].frames, frames);
        EXPECT_TRUE(streams[0].data == chain_data + std::string(static_cast<size_t>(frames) * frame_bytes -
                                                                    chain_data.size(), eight_bit ? '\x80' : '\0'));
        EXPECT_TRUE(streams[1].data == frames_of(dir.file("next.wav")));
    }
}

}  // namespace

// A last page that states years of audio (a damaged granule position) is
// not believed past what the file's bytes could decode to: standard output
// gets a bounded stream, filled with silence as any shortfall, and the next
// stream still reads after it. Believed, the run wrote terabytes.
TEST(stated_length, a_length_the_bytes_cannot_hold_is_not_filled)
{
    temp_dir dir;
    const std::string song = dir.file("song.ogg"), next = dir.file("next.ogg");
    ASSERT_TRUE(make_fixture(song, {"--seconds", "2", "--signal", "noise"}));
    ASSERT_TRUE(make_fixture(next, {"--channels", "1", "--rate", "22050", "--frames", "22051"}));
    const std::string good = read_file(song);
    const song_layout l = layout_of(good);
    write_file(song, ogg_set_granule(good, l.last, int64_t{1} << 50));
    // At most some thousands of output bytes for each byte of the file; the
    // pipe is closed after that many, so that a run that believed the
    // length would end there, not fill the test's memory.
    const std::string most = std::to_string(good.size() * 4096);
    const run_result r = run_program({"/bin/bash", "-c", "\"$0\" -j 2 -o \"$1\" \"$2\" | head -c \"$3\"; exit ${PIPESTATUS[0]}",
                                      quillo_path(), song, next, most});
    ASSERT_TRUE(ended_cleanly(r));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(filled), std::string::npos) << r.err;
    EXPECT_LT(r.out.size(), std::stoull(most));
    const std::vector<wav_stream> streams = read_streams(r.out, dir);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_GT(streams[0].frames, l.length);
    EXPECT_EQ(streams[1].frames, 22051);
}
