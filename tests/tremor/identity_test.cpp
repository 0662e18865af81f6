// Our Tremor against the system's libvorbisidec: every file of a table of
// fixtures, good and damaged, is decoded by a small program linked to each
// library (tremor_dump.c, built twice), and what ov_open and ov_read give
// must be the same to the last byte: every sample, every return value, every
// link change. Our build runs once per SIMD path it can take, forced with
// QUILLO_TREMOR_SIMD, so the vector code and the portable code are both held
// to the system's bytes. Floor-0 streams are the exception: ours computes
// that floor as the reference decoder does, where the system's library
// approximates it, so they are held to libvorbis's float decoder instead
// (float_reference.h), on every SIMD path too.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "float_reference.h"
#include "ogg_pages.h"
#include "test_support.h"

using namespace test_support;

namespace {

// One generated file of the table.
struct fixture_case {
    const char* name;                  // file name, and the label in messages
    std::vector<std::string> options;  // fixture maker options
    bool short_blocks_only;            // the file must hold no long block
    bool floor0 = false;               // a floor-0 stream: held to the reference decoder
};

// Channel counts 1-8 and beyond, rates 8-96 kHz, the whole quality range,
// clipping, short blocks only, chained links, silence, and audio on the
// setup header's page.
const std::vector<fixture_case> fixture_table = {
    {"mono_8k_q-0.1_noise", {"--channels", "1", "--rate", "8000", "--quality", "-0.1", "--signal", "noise", "--seconds", "2"}, false},
    {"stereo_44k_q0.4_noise", {"--channels", "2", "--rate", "44100", "--quality", "0.4", "--signal", "noise", "--seconds", "3"}, false},
    {"stereo_44k_q0_tone", {"--channels", "2", "--quality", "0", "--signal", "tone", "--seconds", "2"}, false},
    {"3ch_22k_q0.2_sweep", {"--channels", "3", "--rate", "22050", "--quality", "0.2", "--signal", "sweep", "--seconds", "2"}, false},
    {"4ch_32k_q0.6_tone", {"--channels", "4", "--rate", "32000", "--quality", "0.6", "--signal", "tone", "--seconds", "1.5"}, false},
    {"5ch_48k_q1_noise", {"--channels", "5", "--rate", "48000", "--quality", "1", "--signal", "noise", "--seconds", "1"}, false},
    {"6ch_96k_q0.5_sweep", {"--channels", "6", "--rate", "96000", "--quality", "0.5", "--signal", "sweep", "--seconds", "1"}, false},
    {"7ch_11k_q0.1_noise", {"--channels", "7", "--rate", "11025", "--quality", "0.1", "--signal", "noise", "--seconds", "1.5"}, false},
    {"8ch_16k_q0.8_sweep", {"--channels", "8", "--rate", "16000", "--quality", "0.8", "--signal", "sweep", "--seconds", "1.5"}, false},
    {"stereo_96k_q0.9_noise", {"--channels", "2", "--rate", "96000", "--quality", "0.9", "--signal", "noise", "--seconds", "1"}, false},
    {"16ch_8k_q0.3_tone", {"--channels", "16", "--rate", "8000", "--quality", "0.3", "--signal", "tone", "--seconds", "1"}, false},
    {"clipping_stereo_q1_fullscale", {"--channels", "2", "--quality", "1", "--signal", "fullscale", "--frequency", "1000", "--seconds", "1"}, false},
    {"clipping_mono_q0.5_noise", {"--channels", "1", "--quality", "0.5", "--signal", "noise", "--amplitude", "1", "--seconds", "1"}, false},
    {"short_blocks_stereo_square", {"--channels", "2", "--quality", "0.4", "--signal", "fullscale", "--frequency", "60", "--seconds", "1.5"}, true},
    {"short_blocks_mono_22k_square", {"--channels", "1", "--rate", "22050", "--quality", "-0.1", "--signal", "fullscale", "--frequency", "43", "--seconds", "1"}, true},
    {"silence_stereo", {"--channels", "2", "--signal", "silence", "--seconds", "1"}, false},
    {"tiny_200_frames", {"--channels", "2", "--signal", "noise", "--frames", "200"}, false},
    {"chained_3_links", {"--channels", "2", "--quality", "0.4", "--signal", "noise", "--seconds", "1",
                         "--link", "--channels", "1", "--rate", "22050", "--signal", "sweep", "--seconds", "1",
                         "--link", "--channels", "6", "--rate", "48000", "--quality", "0.7", "--signal", "tone", "--seconds", "1"}, false},
    {"chained_same_format", {"--channels", "2", "--signal", "sweep", "--seconds", "1",
                             "--link", "--channels", "2", "--signal", "noise", "--quality", "-0.1", "--seconds", "1"}, false},
    {"floor0_order16_stereo", {"--floor0", "16", "--channels", "2", "--seconds", "1"}, false, true},
    {"header_page_audio_stereo", {"--channels", "2", "--signal", "noise", "--seconds", "1.5", "--header-page-packets", "7"}, false},
    {"header_page_audio_mono_22k", {"--channels", "1", "--rate", "22050", "--signal", "sweep", "--seconds", "1", "--header-page-packets", "1"}, false},
    {"header_page_audio_chained", {"--channels", "2", "--signal", "tone", "--seconds", "1", "--header-page-packets", "3",
                                   "--link", "--channels", "2", "--signal", "noise", "--seconds", "1"}, false},
};

// Whether audio packets follow the setup header on its page. Our Tremor
// decodes them where Debian's loses them, so such a file is held to the
// low-level reference decoder alone (which decodes them too).
bool audio_on_setup_page(const std::string& path)
{
    const std::string bytes = read_file(path);
    size_t after_headers = 0, after_first_audio = 0;
    return ogg_first_packets(bytes, 3, &after_headers).size() == 3 &&
           ogg_first_packets(bytes, 4, &after_first_audio).size() == 4 && after_first_audio == after_headers;
}

// The fixtures the damaged variants are made from.
const char* const damage_bases[] = {"stereo_44k_q0.4_noise", "6ch_96k_q0.5_sweep", "chained_3_links",
                                    "short_blocks_stereo_square", "mono_8k_q-0.1_noise",
                                    "header_page_audio_stereo"};

// The SIMD paths of our build: the automatic choice, then each one forced.
const char* const simd_paths[] = {"", "sse2", "portable"};

// Every file of the run: the fixtures and their damaged variants.
struct fixture_set {
    temp_dir dir;
    std::vector<std::string> files;           // paths, in order
    std::map<std::string, bool> short_only;   // path -> must hold short blocks only
    std::vector<std::string> floor0_files;    // floor-0 streams, kept apart from files
};

// A small fixed generator, so that the damage is the same on every run.
uint32_t next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void add_damaged(fixture_set& set, const std::string& base_name, const std::string& bytes)
{
    const size_t size = bytes.size();
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    int n = 0;
    auto add = [&](const std::string& label, const std::string& damaged) {
        const std::string path = set.dir.file(base_name + "_" + label + "_" + std::to_string(n++) + ".ogg");
        write_file(path, damaged);
        set.files.push_back(path);
    };
    // Truncated: inside the headers, at and around page ends, anywhere.
    for (const ogg_page_ref& p : pages) {
        add("cut", ogg_cut(bytes, p.end()));
        add("cut", ogg_cut(bytes, p.end() - 1));
        add("cut", ogg_cut(bytes, p.offset + p.header_size + p.body_size / 2));
    }
    uint32_t state = static_cast<uint32_t>(size);
    for (int i = 0; i < 12; ++i)
        add("cut", ogg_cut(bytes, next_random(state) % size));
    // Single and multiple bit flips with the checksums made right again, so
    // the decoder itself meets them: most of them in the audio pages.
    const size_t audio_start = pages.size() > 3 ? pages[2].end() : 0;
    for (int i = 0; i < 60; ++i) {
        const size_t at = audio_start + next_random(state) % (size - audio_start);
        add("flip", ogg_flip_bit(bytes, at * 8 + next_random(state) % 8));
    }
    for (int i = 0; i < 12; ++i)
        add("flip_header", ogg_flip_bit(bytes, (next_random(state) % audio_start) * 8 + next_random(state) % 8));
    for (int i = 0; i < 12; ++i) {
        std::string damaged = bytes;
        for (int k = 0; k < 8; ++k)
            damaged = ogg_flip_bit(damaged, (audio_start + next_random(state) % (size - audio_start)) * 8 +
                                                next_random(state) % 8);
        add("flips", damaged);
    }
    // Pages out of place.
    for (size_t i = 3; i < pages.size(); i += 3) {
        add("drop", ogg_drop_page(bytes, i));
        add("repeat", ogg_repeat_page(bytes, i));
        if (i + 1 < pages.size())
            add("swap", ogg_swap_pages(bytes, i, i + 1));
    }
}

fixture_set& fixtures()
{
    // Made once for all the tests of the program; the folder goes at exit.
    static fixture_set set_made;
    static fixture_set* set = [] {
        fixture_set* s = &set_made;
        for (const fixture_case& c : fixture_table) {
            const std::string path = s->dir.file(std::string(c.name) + ".ogg");
            if (!make_fixture(path, c.options))
                continue;
            if (c.floor0) {
                s->floor0_files.push_back(path);
                continue;
            }
            s->files.push_back(path);
            s->short_only[path] = c.short_blocks_only;
        }
        for (const char* base : damage_bases)
            add_damaged(*s, base, read_file(s->dir.file(std::string(base) + ".ogg")));
        return s;
    }();
    return *set;
}

// The summary lines of a dump program's run, by file.
// The files made to harm: the committed ones, and the shared ones they were
// cut from where those are there.
std::vector<std::string> hostile_files()
{
    std::vector<std::string> files;
    for (const char* folder : {QUILLO_SOURCE_DIR "/tests/fixtures/hostile/",
                               QUILLO_SOURCE_DIR "/../shared/fixtures/hostile/"}) {
        for (const char* name : {"no-frames-damaged.ogg", "no-frames-headers-only.ogg", "no-frames-two-links.ogg",
                                 "seek-then-crash.ogg", "seek-uninit-1.ogg", "seek-uninit-2.ogg"}) {
            const std::string path = folder + std::string(name);
            if (file_exists(path))
                files.push_back(path);
        }
    }
    // Besides: a real file with audio on its setup header's page.
    const std::string start = QUILLO_SOURCE_DIR "/../shared/fixtures/start/crash01.ogg";
    if (file_exists(start))
        files.push_back(start);
    return files;
}

std::map<std::string, std::string> run_dump(const std::string& program, const std::string& simd,
                                            std::string* err, const char* mode = nullptr,
                                            const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {program};
    if (mode)
        argv.push_back(mode);
    for (const std::string& f : fixtures().files)
        argv.push_back(f);
    for (const std::string& f : extra)
        argv.push_back(f);
    run_settings settings;
    settings.timeout_seconds = 600;
    // The system's Tremor's own leaks in ov_open on damaged files, in the
    // sanitizer build (ours is matched by nothing there).
    settings.env = {"LSAN_OPTIONS=suppressions=" QUILLO_SOURCE_DIR "/tests/support/tremor_leaks.supp"};
    if (simd.empty())
        settings.unset_env = {"QUILLO_TREMOR_SIMD", "QUILLO_SIMD"};
    else
        settings.env.push_back("QUILLO_TREMOR_SIMD=" + simd);
    const run_result r = run_program(argv, settings);
    EXPECT_EQ(r.status, 0) << program << " " << simd << ": signal " << r.signal << ", " << r.err
                           << "\nlast line: " << r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    if (err)
        *err = r.err;
    std::map<std::string, std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
}

const std::map<std::string, std::string>& system_lines()
{
    static const auto* lines = new std::map<std::string, std::string>(run_dump(QUILLO_DUMP_SYSTEM, "", nullptr));
    return *lines;
}

class tremor_identity : public ::testing::TestWithParam<const char*> {};

TEST_P(tremor_identity, every_file_decodes_to_the_system_librarys_bytes)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    const std::string simd = GetParam();
    std::string err;
    const auto ours = run_dump(QUILLO_DUMP_OURS, simd, &err);
    if (!simd.empty()) {
        EXPECT_NE(err.find("simd path: " + simd), std::string::npos) << err;
    }
    const auto& theirs = system_lines();
    ASSERT_EQ(theirs.size(), fixtures().files.size());
    int different = 0;
    for (const std::string& f : fixtures().files) {
        if (audio_on_setup_page(f))
            continue;  // ours departs from Debian's here; see the 32-bit read's test
        const auto a = theirs.find(f);
        const auto b = ours.find(f);
        ASSERT_NE(a, theirs.end()) << f;
        if (b == ours.end() || a->second != b->second) {
            if (++different <= 10)
                ADD_FAILURE() << f << "\n  system: " << a->second
                              << "\n  ours:   " << (b == ours.end() ? "(nothing)" : b->second);
        }
    }
    EXPECT_EQ(different, 0) << "of " << fixtures().files.size() << " files";
}

// The floor-0 streams of the table, which ours decodes as the reference
// decoder does: its samples within what the rest of Tremor's fixed point
// costs.
TEST_P(tremor_identity, floor0_streams_decode_to_the_reference_decoders_samples)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    ASSERT_FALSE(fixtures().floor0_files.empty());
    for (const std::string& f : fixtures().floor0_files)
        float_reference::expect_close(f, GetParam());
}

// Seeking over the whole of each file, page-wise and exactly, each followed
// by reads (tremor_dump.c's --seek): our Tremor compiles Tremor's seeks
// again, one of them mended where Tremor's behaviour is undefined, so on
// every file here, where it is defined, the results, positions and bytes
// must be the system library's.
TEST_P(tremor_identity, seeking_gives_the_system_librarys_positions_and_bytes)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    static const auto* theirs = new std::map<std::string, std::string>(
        run_dump(QUILLO_DUMP_SYSTEM, "", nullptr, "--seek"));
    const auto ours = run_dump(QUILLO_DUMP_OURS, GetParam(), nullptr, "--seek");
    ASSERT_EQ(theirs->size(), fixtures().files.size());
    int different = 0;
    for (const std::string& f : fixtures().files) {
        if (audio_on_setup_page(f))
            continue;  // ours departs from Debian's here; the pool's tests hold its seeks to its reads
        const auto a = theirs->find(f);
        const auto b = ours.find(f);
        ASSERT_NE(a, theirs->end()) << f;
        if (b == ours.end() || a->second != b->second) {
            if (++different <= 5)
                ADD_FAILURE() << f << "\n  system: " << a->second
                              << "\n  ours:   " << (b == ours.end() ? "(nothing)" : b->second);
        }
    }
    EXPECT_EQ(different, 0) << "of " << fixtures().files.size() << " files";
}

// Our 32-bit read (quillo_ov_read_fixed) against an independent decode of
// the same files: the system library's low-level interface, without
// vorbisfile (tremor_lowlevel.c, which does what vorbisfile does besides on
// purpose). Every value, hole and link change must agree on every file our
// Tremor opens, and on the hostile files; and at
// each step the read agrees with ov_read (the same frames, links and
// returns, and the values packed are ov_read's bytes), which tremor_dump.c's
// --fixed checks as it goes.
TEST_P(tremor_identity, the_32_bit_read_gives_the_low_level_decoders_values)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    static const std::vector<std::string> hostile = hostile_files();
    static const auto* reference = new std::map<std::string, std::string>(
        run_dump(QUILLO_TREMOR_LOWLEVEL, "", nullptr, nullptr, hostile));
    std::string err;
    const auto ours = run_dump(QUILLO_DUMP_OURS, GetParam(), &err, "--fixed", hostile);
    if (*GetParam()) {
        EXPECT_NE(err.find(std::string("simd path: ") + GetParam()), std::string::npos) << err;
    }
    std::vector<std::string> files = fixtures().files;
    files.insert(files.end(), hostile.begin(), hostile.end());
    int compared = 0, different = 0;
    for (const std::string& f : files) {
        const auto a = reference->find(f);
        const auto b = ours.find(f);
        ASSERT_NE(b, ours.end()) << f;
        EXPECT_EQ(b->second.find("differs from ov_read"), std::string::npos) << f << ": " << b->second;
        if (b->second.rfind("open ", 0) == 0)
            continue;  // not opened: nothing to read
        ++compared;
        // The reference also says how many links it met.
        std::string theirs = a == reference->end() ? "(nothing)" : a->second;
        if (theirs.rfind("links ", 0) == 0)
            theirs = theirs.substr(theirs.find(' ', 6) + 1);
        if (theirs != b->second && ++different <= 10)
            ADD_FAILURE() << f << "\n  low-level: " << theirs << "\n  ours:      " << b->second;
    }
    EXPECT_EQ(different, 0) << "of " << compared << " files compared";
    EXPECT_GT(compared, 400);
}

INSTANTIATE_TEST_SUITE_P(simd, tremor_identity, ::testing::ValuesIn(simd_paths),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? info.param : "automatic");
                         });

// Where audio packets share the setup header's page, ours gives every frame
// the file states, with the reference decoder's values (the test above),
// and Debian's does not: the files of the table that have such a page are
// the departure they are meant to be.
TEST(tremor_header_page, ours_decodes_the_audio_on_the_setup_headers_page_and_debians_loses_it)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    const auto ours = run_dump(QUILLO_DUMP_OURS, "", nullptr);
    const auto& theirs = system_lines();
    int seen = 0;
    for (const fixture_case& c : fixture_table) {
        const std::string path = fixtures().dir.file(std::string(c.name) + ".ogg");
        if (!audio_on_setup_page(path))
            continue;
        ++seen;
        // "... [C ch R Hz FRAMES] ... bytes B ...": the first link's frames.
        const std::string& line = ours.at(path);
        const size_t hz = line.find(" Hz ");
        ASSERT_NE(hz, std::string::npos) << line;
        const long long stated = std::stoll(line.substr(hz + 4));
        const int channels = std::stoi(line.substr(line.find('[') + 1));
        const long long stated_bytes = stated * channels * 2;
        const auto bytes_of = [](const std::string& l) { return std::stoll(l.substr(l.find(" bytes ") + 7)); };
        if (c.name == std::string("header_page_audio_chained")) {
            EXPECT_GT(bytes_of(line), bytes_of(theirs.at(path))) << path;
            continue;
        }
        EXPECT_EQ(bytes_of(line), stated_bytes) << path << ": " << line;
        EXPECT_LT(bytes_of(theirs.at(path)), stated_bytes) << path << ": " << theirs.at(path);
    }
    EXPECT_EQ(seen, 3);
}

// The table means what it says: a fixture meant to hold short blocks only
// does, and the others decode to audio at all.
TEST(tremor_fixtures, the_table_holds_what_it_names)
{
    const auto& lines = system_lines();
    for (const auto& [path, short_only] : fixtures().short_only) {
        const auto it = lines.find(path);
        ASSERT_NE(it, lines.end()) << path;
        EXPECT_NE(it->second.find("open 0 "), std::string::npos) << path << ": " << it->second;
        EXPECT_EQ(it->second.find(" bytes 0 "), std::string::npos) << path << ": " << it->second;
        if (short_only) {
            EXPECT_NE(it->second.find("long-block reads 0 "), std::string::npos) << path << ": " << it->second;
        }
    }
}

}  // namespace
