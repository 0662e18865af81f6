// The start of a file as a user meets it: audio that shares the setup
// header's page is decoded, every frame the file states; audio lost at the
// start (a page missing after the headers, bytes missing early, a file cut
// after its headers or inside its first audio page) is reported as damage
// with status 1, at any -j; the leeway a clean file's stated length has is
// its end's alone, and as large as a block of the stream; and a file cut
// inside its headers is called so.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ogg_pages.h"
#include "run_checks.h"
#include "test_support.h"

namespace {

using namespace test_support;

bool own_tremor() { return std::strcmp(QUILLO_TREMOR_KIND, "own") == 0; }

// A run of the program on the bytes, named in.ogg in a folder of its own.
struct decoded {
    run_result r;
    std::string wav;  // the WAV written beside the input, if any
    long long frames = -1;
};

decoded run_on(const std::string& bytes, const std::vector<std::string>& options)
{
    temp_dir dir;
    write_file(dir.file("in.ogg"), bytes);
    std::vector<std::string> args = options;
    args.push_back("in.ogg");
    run_settings settings;
    settings.cwd = dir.path;
    settings.env = {"LSAN_OPTIONS=suppressions=" QUILLO_SOURCE_DIR "/tests/support/tremor_leaks.supp"};
    decoded d;
    d.r = run_quillo(args, settings);
    if (file_exists(dir.file("in.wav"))) {
        d.wav = read_file(dir.file("in.wav"));
        const wav_file w = parse_wav(d.wav);
        if (w.valid && w.block_align > 0)
            d.frames = static_cast<long long>(w.data.size() / w.block_align);
    }
    return d;
}

const char* const damaged_word = " is damaged: ";

// The fixture maker's file; every case below starts from one.
std::string made(const std::vector<std::string>& options)
{
    temp_dir dir;
    if (!make_fixture(dir.file("a.ogg"), options))
        return {};
    return read_file(dir.file("a.ogg"));
}

// 220,500 frames; the first audio page holds one packet, as libvorbis's
// own layout has it, and the next the first granule position.
const std::vector<std::string> plain = {"--seconds", "5", "--signal", "noise", "--quality", "0.3"};
// The same length with the first nine audio packets on the setup header's page.
const std::vector<std::string> on_header_page = {"--seconds", "5", "--signal", "noise", "--quality", "0.3",
                                                 "--header-page-packets", "9"};
// Two links of 2.5 s each, the whole as long as the others.
const std::vector<std::string> two_links = {"--seconds", "2.5", "--signal", "noise", "--link", "--seconds", "2.5",
                                            "--signal", "sweep"};
constexpr long long plain_frames = 220500;

// The index of the page that ends the setup header.
size_t headers_page(const std::string& bytes)
{
    size_t after = 0;
    ogg_first_packets(bytes, 3, &after);
    return after - 1;
}

// The file without bytes [from, to).
std::string without(const std::string& bytes, size_t from, size_t to)
{
    return bytes.substr(0, from) + bytes.substr(to);
}

TEST(start, audio_on_the_setup_headers_page_is_decoded_whole_at_any_jobs)
{
    const std::string bytes = made(on_header_page);
    ASSERT_FALSE(bytes.empty());
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    const size_t h = headers_page(bytes);
    ASSERT_GT(pages[h].granule, 0) << "the setup header's page should carry audio";
    ASSERT_TRUE(pages[h].flags & ogg_continued) << "the setup header should begin on the page before";

    const decoded one = run_on(bytes, {"-j", "1"});
    if (!own_tremor()) {
        // Debian's library loses that audio: at least that is said.
        EXPECT_EQ(one.r.status, 1);
        EXPECT_NE(one.r.err.find(damaged_word), std::string::npos) << one.r.err;
        return;
    }
    EXPECT_EQ(one.r.status, 0) << one.r.err;
    EXPECT_EQ(one.r.err.find("Warning"), std::string::npos) << one.r.err;
    EXPECT_EQ(one.frames, plain_frames);
    for (const char* jobs : {"4", "16"}) {
        const decoded many = run_on(bytes, {"-j", jobs});
        EXPECT_EQ(many.r.status, 0) << many.r.err;
        EXPECT_TRUE(many.wav == one.wav) << "-j " << jobs << " wrote other bytes";
    }
}

// The first page may state fewer frames than its packets give: the start
// is trimmed by as many, here on the setup header's page, and the file
// still decodes to every frame it states, at any -j.
TEST(start, audio_on_the_setup_headers_page_trimmed_at_the_start)
{
    if (!own_tremor())
        GTEST_SKIP() << "Debian's library loses the audio on the setup header's page";
    const std::string made_bytes = made(on_header_page);
    ASSERT_FALSE(made_bytes.empty());
    const std::string bytes = ogg_shift_granules(made_bytes, headers_page(made_bytes), -700);
    const decoded one = run_on(bytes, {"-j", "1"});
    EXPECT_EQ(one.r.status, 0) << one.r.err;
    EXPECT_EQ(one.frames, plain_frames - 700);
    const decoded many = run_on(bytes, {"-j", "4"});
    EXPECT_TRUE(many.wav == one.wav) << "-j 4 wrote other bytes";
}

// A real file laid out so (its first audio packets, a cymbal's attack, on
// the setup header's page), read in place where it is there.
TEST(start, a_real_file_with_audio_on_the_setup_headers_page)
{
    const std::string path = QUILLO_SOURCE_DIR "/../shared/fixtures/start/crash01.ogg";
    if (!file_exists(path))
        GTEST_SKIP() << path << " is not there";
    const std::string bytes = read_file(path);
    const decoded one = run_on(bytes, {"-j", "1"});
    if (!own_tremor()) {
        EXPECT_EQ(one.r.status, 1);
        EXPECT_NE(one.r.err.find("missing at its start"), std::string::npos) << one.r.err;
        return;
    }
    EXPECT_EQ(one.r.status, 0) << one.r.err;
    EXPECT_EQ(one.frames, 57825);
    const decoded many = run_on(bytes, {"-j", "4"});
    EXPECT_TRUE(many.wav == one.wav);
}

struct loss_case {
    const char* name;
    const std::vector<std::string>* fixture;
    std::string (*damage)(const std::string& bytes);
    const char* said;  // part of the warning
};

void PrintTo(const loss_case& c, std::ostream* os) { *os << c.name; }

const loss_case loss_cases[] = {
    {"cut_inside_the_first_audio_page", &plain,
     [](const std::string& b) {
         const ogg_page_ref p = ogg_pages(b)[headers_page(b) + 1];
         return ogg_cut(b, p.offset + p.header_size + p.body_size / 2);
     },
     "its end is cut off"},
    {"cut_inside_the_first_page_with_a_granule_position", &plain,
     [](const std::string& b) {
         const ogg_page_ref p = ogg_pages(b)[headers_page(b) + 2];
         return ogg_cut(b, p.offset + p.header_size + p.body_size / 2);
     },
     "its end is cut off"},
    {"cut_inside_the_header_of_the_first_audio_page", &plain,
     [](const std::string& b) { return ogg_cut(b, ogg_pages(b)[headers_page(b) + 1].offset + 10); },
     "its end is cut off"},
    {"cut_right_after_the_headers", &plain,
     [](const std::string& b) { return ogg_cut(b, ogg_pages(b)[headers_page(b)].end()); },
     "its end is cut off"},
    {"first_audio_page_left_out", &plain,
     [](const std::string& b) { return ogg_drop_page(b, headers_page(b) + 1); }, "missing at its start"},
    {"first_two_audio_pages_left_out", &plain,
     [](const std::string& b) { return ogg_drop_page(ogg_drop_page(b, headers_page(b) + 1), headers_page(b) + 1); },
     "missing at its start"},
    {"second_audio_page_left_out", &plain,
     [](const std::string& b) { return ogg_drop_page(b, headers_page(b) + 2); }, "hole"},
    {"bytes_missing_from_the_first_audio_page_on", &plain,
     [](const std::string& b) {
         const std::vector<ogg_page_ref> p = ogg_pages(b);
         const size_t h = headers_page(b);
         return without(b, p[h + 1].offset + 30, p[h + 3].offset + 100);
     },
     "missing at its start"},
    {"bytes_missing_up_to_the_last_page", &plain,
     [](const std::string& b) {
         const std::vector<ogg_page_ref> p = ogg_pages(b);
         return without(b, p[headers_page(b) + 1].offset + 20, p.back().offset - 7);
     },
     "missing at its start"},
    {"header_page_audio_then_the_next_page_left_out", &on_header_page,
     [](const std::string& b) { return ogg_drop_page(b, headers_page(b) + 1); }, "hole"},
    {"header_page_audio_then_cut", &on_header_page,
     [](const std::string& b) { return ogg_cut(b, ogg_pages(b)[headers_page(b)].end()); }, "its end is cut off"},
    {"header_page_audio_then_cut_inside_the_next_page", &on_header_page,
     [](const std::string& b) {
         const ogg_page_ref p = ogg_pages(b)[headers_page(b) + 1];
         return ogg_cut(b, p.offset + p.header_size + p.body_size / 3);
     },
     "its end is cut off"},
    // The first link ends whole; only the bytes left after its last page
    // show that the second one's start was cut off.
    {"cut_inside_the_first_page_of_the_second_link", &two_links,
     [](const std::string& b) {
         const std::vector<ogg_page_ref> pages = ogg_pages(b);
         for (size_t i = 1; i < pages.size(); ++i)
             if (pages[i].flags & ogg_first_page)
                 return ogg_cut(b, pages[i].offset + 40);
         return b;
     },
     "its end is cut off"},
};

class start_loss : public testing::TestWithParam<loss_case> {};

// Each loss gives the warning and status 1, with a whole WAV of what could
// be decoded, the same at any -j.
TEST_P(start_loss, is_reported_as_damage)
{
    const loss_case& c = GetParam();
    const std::string good = made(*c.fixture);
    ASSERT_FALSE(good.empty());
    const std::string bytes = c.damage(good);
    const decoded one = run_on(bytes, {"-j", "1"});
    EXPECT_TRUE(ended_cleanly(one.r));
    EXPECT_EQ(one.r.status, 1) << one.r.err;
    EXPECT_NE(one.r.err.find(damaged_word), std::string::npos) << one.r.err;
    // Debian's library loses the audio on the setup header's page too.
    const char* said = !own_tremor() && c.fixture == &on_header_page ? "missing at its start" : c.said;
    EXPECT_NE(one.r.err.find(said), std::string::npos) << one.r.err;
    ASSERT_FALSE(one.wav.empty()) << one.r.err;
    EXPECT_TRUE(wav_is_consistent(one.wav));
    EXPECT_LT(one.frames, plain_frames);
    const decoded many = run_on(bytes, {"-j", "4"});
    EXPECT_EQ(many.r.status, 1);
    EXPECT_TRUE(many.wav == one.wav) << "-j 4 wrote other bytes";
    EXPECT_EQ(many.r.err, one.r.err);
}

INSTANTIATE_TEST_SUITE_P(losses, start_loss, testing::ValuesIn(loss_cases),
                         [](const testing::TestParamInfo<loss_case>& i) { return std::string(i.param.name); });

// A stream's largest block size, from its identification header.
long largest_block(const std::string& bytes)
{
    const ogg_page_ref first = ogg_pages(bytes)[0];
    return 1L << (static_cast<unsigned char>(bytes[first.offset + first.header_size + 28]) >> 4);
}

struct leeway_case {
    const char* name;
    std::vector<std::string> fixture;
    long block;  // its largest block size
};

void PrintTo(const leeway_case& c, std::ostream* os) { *os << c.name; }

class end_leeway : public testing::TestWithParam<leeway_case> {};

// With the last granule position beyond the last packet, the decode falls
// short of the stated length at the end: by less than a block of the stream
// a clean file (some encoders leave them so), by a block or more damage.
TEST_P(end_leeway, is_less_than_a_block_of_the_stream)
{
    const leeway_case& c = GetParam();
    const std::string good = made(c.fixture);
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(largest_block(good), c.block);
    const size_t last = ogg_pages(good).size() - 1;
    // The encoder's last position already cuts frames off the last packet;
    // so many more it can give at most.
    const decoded whole = run_on(ogg_shift_granules(good, last, 100000), {});
    const decoded as_made = run_on(good, {});
    ASSERT_EQ(as_made.r.status, 0) << as_made.r.err;
    const long long trimmed = whole.frames - as_made.frames;
    ASSERT_GE(trimmed, 0);
    for (long short_by : {1L, c.block / 2, c.block - 1, c.block, c.block + 1, 4096L}) {
        SCOPED_TRACE(short_by);
        const decoded d = run_on(ogg_shift_granules(good, last, trimmed + short_by), {});
        if (short_by < c.block) {
            EXPECT_EQ(d.r.status, 0) << d.r.err;
            EXPECT_EQ(d.r.err.find("Warning"), std::string::npos) << d.r.err;
        } else {
            EXPECT_EQ(d.r.status, 1) << d.r.err;
            EXPECT_NE(d.r.err.find(" of audio missing."), std::string::npos) << d.r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    blocks, end_leeway,
    testing::Values(leeway_case{"blocks_of_2048", {"--seconds", "2", "--signal", "noise"}, 2048},
                    leeway_case{"blocks_of_1024", {"--seconds", "2", "--rate", "22050", "--quality", "1"}, 1024},
                    leeway_case{"blocks_of_512", {"--seconds", "2", "--rate", "8000", "--channels", "1"}, 512},
                    leeway_case{"blocks_of_4096", {"--seconds", "2", "--quality", "-0.1", "--signal", "noise"}, 4096}),
    [](const testing::TestParamInfo<leeway_case>& i) { return std::string(i.param.name); });

// Cut anywhere inside its headers, a file is called an Ogg Vorbis file
// whose headers are cut off or damaged, not something that is no Ogg.
TEST(start, a_file_cut_inside_its_headers_is_called_so)
{
    for (const std::vector<std::string>* fixture : {&plain, &on_header_page}) {
        const std::string good = made(*fixture);
        ASSERT_FALSE(good.empty());
        const std::vector<ogg_page_ref> pages = ogg_pages(good);
        const size_t h = headers_page(good);
        const size_t setup_end = fixture == &plain ? pages[h].end() : pages[h].offset + pages[h].header_size + 200;
        for (size_t size : {size_t{40}, pages[0].end(), pages[0].end() + 20, pages[1].offset + pages[1].header_size + 100,
                            (pages[0].end() + setup_end) / 2, setup_end - 1}) {
            SCOPED_TRACE(size);
            temp_dir dir;
            write_file(dir.file("in.ogg"), ogg_cut(good, size));
            const run_result r = run_quillo({dir.file("in.ogg")});
            EXPECT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("\n Input " + dir.file("in.ogg") +
                                 " is an Ogg Vorbis file whose headers are cut off or damaged.\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(file_exists(dir.file("in.wav")));
        }
    }
}

}  // namespace
