// Decoding ahead on worker threads gives the writer exactly the read results
// that one decoder reading the whole file gives: every block with its frames,
// stream, channel count and rate, the failed reads of damaged files, the end.
// Segments are made short here so that small fixtures are cut into many.
#include "decode/decode_pool.h"

#include "decode/block_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <tremor/ivorbisfile.h>

#include "decode/decoder.h"
#include "ogg_pages.h"
#include "platform/input_file.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// One read result, as the writer takes it.
struct result {
    long n = 0;                    // frames, a negative code, or 0 at the end
    int link = 0;
    int channels = 0;
    long rate = 0;
    std::vector<unsigned char> samples;  // only for blocks of the first stream's channel count
    bool operator==(const result& o) const
    {
        return n == o.n && channels == o.channels && rate == o.rate && samples == o.samples &&
               (n <= 0 || link == o.link);
    }
};

void PrintTo(const result& r, std::ostream* os)
{
    *os << "{n " << r.n << ", link " << r.link << ", " << r.channels << " ch, " << r.rate << " Hz, "
        << r.samples.size() << " sample bytes}";
}

result result_of(const decoded_block& b)
{
    result r;
    r.n = b.result;
    if (b.result > 0) {
        r.link = b.link;
        r.channels = b.channels;
        r.rate = b.rate;
        const unsigned char* samples = static_cast<const unsigned char*>(b.samples);
        r.samples.assign(samples, samples + b.sample_count * sample_bytes(b.grid));
    }
    return r;
}

// The grids a build can read: Tremor's own values only with our Tremor.
std::vector<sample_grid> grids()
{
    if (decoder_has_full_values())
        return {sample_grid::decoded16, sample_grid::full};
    return {sample_grid::decoded16};
}

const char* grid_name(sample_grid grid) { return grid == sample_grid::full ? "full" : "decoded16"; }

// A pool set up by hand, behind the engine that block sources take.
struct engine_under_test {
    decode_pool* pool = nullptr;  // owned by engine
    decode_engine_ptr engine;
    explicit operator bool() const { return engine != nullptr; }
    void reset()
    {
        engine.reset();
        pool = nullptr;
    }
};

engine_under_test start_engine(const std::vector<std::string>& list, int threads, const decode_pool_limits& limits,
                               sample_grid grid = sample_grid::decoded16, const decode_pool_setup& setup = {})
{
    engine_under_test e;
    decode_pool_ptr pool = decode_pool_start_with(list, threads, limits, grid, setup);
    e.pool = pool.get();
    e.engine = decode_engine_over(std::move(pool));
    return e;
}

file_stamp stamp_of(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    const file_stamp s = file_stamp_of(f);
    if (f)
        std::fclose(f);
    return s;
}

// The session's side of one file: its own decoder, opened as the session
// opens it, and the block source over the engine (none: the own decoder
// alone). A file no decoder opens still asks the engine for the pool's
// decode, which it must not have.
struct session_side {
    decoder_ptr vf;
    block_source source;
    session_side(decode_engine* engine, const std::string& path, size_t index,
                 sample_grid grid = sample_grid::decoded16, const file_stamp* stamp = nullptr)
    {
        file_stamp opened;
        decoder_error error;
        vf = decoder_open(decoder_source_file(path.c_str(), open_kind::any), &opened, &error);
        const vorbis_info* vi = vf ? ov_info(vf.get(), -1) : nullptr;
        if (!vi)
            opened = stamp_of(path);
        EXPECT_EQ(block_source_open(&source, vf.get(), vi ? vi->channels : 1, vi ? vi->rate : 0, grid, engine,
                                    index, stamp ? *stamp : opened),
                  0);
    }
};

// What the writer gets of list[index] through the block source, up to
// where the session stops (read_ends_decode), and how the block source made
// it.
struct pooled {
    std::vector<result> results;  // what the writer got, its own decoder's part included
    bool taken = false;           // the pool had the file
    bool fell_back = false;       // the writer decoded the rest itself
    bool stopped = false;         // the run's stop request ended a wait
    size_t from_pool = 0;         // results the pool handed out
    pool_stream_info info{};      // the segments and joins
};

pooled read_through(session_side& side, decode_pool* pool)
{
    pooled got;
    for (;;) {
        decoded_block b;
        const read_verdict v = block_source_next(&side.source, &b);
        if (side.source.stopped) {
            got.stopped = true;
            break;
        }
        got.results.push_back(result_of(b));
        if (pool) {
            EXPECT_TRUE(decode_pool_verify(pool));
        }
        if (read_ends_decode(v))
            break;
    }
    block_source_close(&side.source);
    const block_source_stats& st = side.source.stats;
    got.taken = st.taken;
    got.fell_back = st.fell_back;
    got.from_pool = st.from_pool;
    if (st.fell_back) {
        EXPECT_EQ(st.delivered, st.from_pool);
    }
    got.info = {st.segments, st.joins, st.longest};
    return got;
}

// The whole file's decode by one decoder, up to where the writer stops.
std::vector<result> continuous(const std::string& path, sample_grid grid = sample_grid::decoded16)
{
    session_side side(nullptr, path, 0, grid);
    EXPECT_TRUE(side.vf) << path;
    if (!side.vf)
        return {};
    return read_through(side, nullptr).results;
}

// Takes list[index] through the block source, as the decode session does.
pooled take_file(engine_under_test& e, const std::vector<std::string>& list, size_t index,
                 sample_grid grid = sample_grid::decoded16)
{
    session_side side(e.engine.get(), list[index], index, grid);
    return read_through(side, e.pool);
}

// Segments of a few blocks, so that fixtures of seconds are cut into many.
decode_pool_limits short_segments()
{
    decode_pool_limits l = decode_pool_default_limits();
    l.segment_bytes = 128 * 1024;
    l.min_segment_frames = 4096;
    return l;
}

struct file_case {
    const char* name;
    std::vector<std::string> fixture;  // the fixture maker's options
    bool segmented;                    // expected to be cut into segments and joined
    bool joined_by_ours_only = false;  // only our Tremor's seeks find what its reads give here
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

class pool_decode : public testing::TestWithParam<file_case> {};

TEST_P(pool_decode, gives_the_results_of_one_decoder)
{
    const file_case& c = GetParam();
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], c.fixture));
    const std::vector<result> want = continuous(list[0]);
    // (Only our Tremor gives full values.)
    const bool joined = !c.joined_by_ours_only || decoder_has_full_values();
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        engine_under_test pool = start_engine(list, threads, short_segments());
        ASSERT_TRUE(pool);
        const pooled got = take_file(pool, list, 0);
        EXPECT_TRUE(got.taken);
        ASSERT_EQ(got.results.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got.results[i], want[i]) << "result " << i;
        if (!joined)
            continue;
        EXPECT_FALSE(got.fell_back);
        if (c.segmented) {
            EXPECT_GT(got.info.segments, 4u);
            EXPECT_EQ(got.info.joins, got.info.segments - 1);
        } else {
            EXPECT_EQ(got.info.segments, 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    shapes, pool_decode,
    testing::Values(
        file_case{"stereo", {"--seconds", "6", "--signal", "noise", "--quality", "0.1"}, true},
        file_case{"mono_8k", {"--rate", "8000", "--channels", "1", "--seconds", "40", "--signal", "sweep"}, true},
        file_case{"six_channels", {"--channels", "6", "--seconds", "4", "--signal", "noise", "--quality", "0"}, true},
        file_case{"short_blocks_only", {"--seconds", "6", "--signal", "silence"}, true},
        file_case{"chained_alike",
                  {"--seconds", "3", "--signal", "noise", "--link", "--seconds", "2", "--signal", "sweep", "--link",
                   "--seconds", "3", "--signal", "tone"},
                  true},
        // A link in another shape ends the writer's decode there; the file
        // is decoded whole, never joined from segments.
        file_case{"chained_changes_shape",
                  {"--seconds", "3", "--link", "--channels", "1", "--seconds", "3"},
                  false},
        file_case{"too_short_to_cut", {"--frames", "5000"}, false},
        // The first audio packets on the setup header's page: our Tremor's
        // seeks and reads start the stream there alike (Debian's seeks
        // and reads differ there, and the writer decodes alone).
        file_case{"audio_on_the_setup_headers_page",
                  {"--seconds", "6", "--signal", "noise", "--quality", "0.1", "--header-page-packets", "9"},
                  true, true},
        file_case{"chained_with_audio_on_the_setup_headers_page",
                  {"--seconds", "3", "--signal", "noise", "--header-page-packets", "2", "--link", "--seconds", "3",
                   "--signal", "sweep", "--header-page-packets", "4"},
                  true, true}),
    [](const testing::TestParamInfo<file_case>& i) { return i.param.name; });

struct damage_case {
    const char* name;
    std::string (*damage)(const std::string& bytes);
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

// The page in the middle of the audio, and the page a fifth of the way in.
size_t middle_page(const std::string& bytes)
{
    return test_support::ogg_pages(bytes).size() / 2;
}

const damage_case damage_cases[] = {
    {"page_left_out_in_the_middle",
     [](const std::string& b) { return test_support::ogg_drop_page(b, middle_page(b)); }},
    {"page_left_out_early",
     [](const std::string& b) { return test_support::ogg_drop_page(b, test_support::ogg_pages(b).size() / 5); }},
    {"page_repeated", [](const std::string& b) { return test_support::ogg_repeat_page(b, middle_page(b)); }},
    {"pages_swapped",
     [](const std::string& b) { return test_support::ogg_swap_pages(b, middle_page(b), middle_page(b) + 1); }},
    {"bits_flipped_with_checksums_fixed",
     [](const std::string& b) {
         std::string d = b;
         for (size_t bit = d.size() * 8 / 3; bit < d.size() * 8; bit += d.size() * 8 / 7)
             d = test_support::ogg_flip_bit(d, bit);
         return d;
     }},
    {"cut_short", [](const std::string& b) { return test_support::ogg_cut(b, b.size() * 2 / 3); }},
};

class pool_damaged : public testing::TestWithParam<damage_case> {};

// Damage is decoded as one decoder decodes it: the pool hands out what it can
// show to be identical and the writer's own decoder does the rest.
TEST_P(pool_damaged, gives_the_results_of_one_decoder)
{
    const damage_case& c = GetParam();
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "8", "--signal", "noise", "--quality", "0.1"}));
    write_file(list[0], c.damage(read_file(list[0])));
    for (sample_grid grid : grids()) {
        SCOPED_TRACE(grid_name(grid));
        const std::vector<result> want = continuous(list[0], grid);
        for (int threads : {1, 4, 16}) {
            SCOPED_TRACE(threads);
            engine_under_test pool = start_engine(list, threads, short_segments(), grid);
            const pooled got = take_file(pool, list, 0, grid);
            ASSERT_EQ(got.results.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got.results[i], want[i]) << "result " << i << (got.fell_back ? " (after a fallback)" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(damage, pool_damaged, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& i) { return i.param.name; });

// Damage all over: a bit flipped (checksum fixed) at one place after another,
// at least one of them close to where two segments meet, where a seeking
// decoder and the one reading the whole file may decode alike positions
// into other samples.
TEST(pool, bits_flipped_anywhere_give_the_results_of_one_decoder)
{
    temp_dir dir;
    const std::string good = dir.file("good.ogg");
    ASSERT_TRUE(make_fixture(good, {"--seconds", "6", "--signal", "noise", "--quality", "0.1"}));
    const std::string bytes = read_file(good);
    const std::vector<std::string> list = {dir.file("a.ogg")};
    size_t fallbacks = 0;
    for (size_t step = 0; step < 60; ++step) {
        const size_t bit = bytes.size() * 8 / 10 + step * (bytes.size() * 8 * 8 / 10 / 60) + step % 8;
        SCOPED_TRACE(bit);
        write_file(list[0], test_support::ogg_flip_bit(bytes, bit));
        // Either grid, in turn.
        const sample_grid grid = grids()[step % grids().size()];
        const std::vector<result> want = continuous(list[0], grid);
        engine_under_test pool = start_engine(list, 8, short_segments(), grid);
        const pooled got = take_file(pool, list, 0, grid);
        fallbacks += got.fell_back;
        ASSERT_EQ(got.results.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got.results[i], want[i]) << "result " << i << (got.fell_back ? " (after a fallback)" : "");
    }
    RecordProperty("fallbacks", static_cast<int>(fallbacks));
}

// A hole early in a file makes the rest be decoded by the writer, which
// passes over exactly what the pool handed out.
TEST(pool, a_hole_past_the_first_segment_hands_the_rest_to_the_writer)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "8", "--signal", "noise", "--quality", "0.1"}));
    const std::string bytes = read_file(list[0]);
    write_file(list[0], test_support::ogg_drop_page(bytes, test_support::ogg_pages(bytes).size() * 3 / 4));
    for (sample_grid grid : grids()) {
        SCOPED_TRACE(grid_name(grid));
        engine_under_test pool = start_engine(list, 4, short_segments(), grid);
        const pooled got = take_file(pool, list, 0, grid);
        EXPECT_TRUE(got.fell_back);
        EXPECT_GT(got.from_pool, 10u);
        EXPECT_EQ(got.results, continuous(list[0], grid));
    }
}

// Many files and little memory: the writer gets every file in turn, nothing
// waits for ever, and each file is the one decoder's.
TEST(pool, many_files_with_a_small_budget)
{
    temp_dir dir;
    std::vector<std::string> list;
    for (int i = 0; i < 9; ++i) {
        list.push_back(dir.file("f" + std::to_string(i) + ".ogg"));
        ASSERT_TRUE(make_fixture(list.back(), {"--seconds", std::to_string(1 + i % 3), "--signal", "noise",
                                               "--quality", "0", "--channels", std::to_string(1 + i % 2)}));
    }
    decode_pool_limits l = short_segments();
    l.budget_bytes = 256 * 1024;
    l.files_ahead = 3;
    engine_under_test pool = start_engine(list, 8, l);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i]);
        const pooled got = take_file(pool, list, i);
        EXPECT_TRUE(got.taken);
        EXPECT_EQ(got.results, continuous(list[i]));
    }
}

// The writer may be done with a file at any point (a failed write, a damaged
// file): the workers stop on it and the next file comes whole.
TEST(pool, a_file_left_part_way_does_not_hold_up_the_next)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg"), dir.file("b.ogg"), dir.file("c.ogg")};
    for (const std::string& f : list)
        ASSERT_TRUE(make_fixture(f, {"--seconds", "5", "--signal", "noise", "--quality", "0"}));
    engine_under_test pool = start_engine(list, 6, short_segments());
    {
        session_side a(pool.engine.get(), list[0], 0);
        ASSERT_TRUE(a.source.stats.taken);
        decoded_block b;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(block_source_next(&a.source, &b), read_verdict::frames);
        ASSERT_EQ(a.source.stats.from_pool, 5u);
    }
    // b.ogg is never asked for at all.
    const pooled got = take_file(pool, list, 2);
    EXPECT_TRUE(got.taken);
    EXPECT_FALSE(got.fell_back);
    EXPECT_EQ(got.results, continuous(list[2]));
}

// The writer leaves files part way and passes over others while workers
// are still inside them (and have decoders of them idle): the ring must
// stay in the writer's order, every file it reads to the end is the one
// decoder's, and the budget adds up, round after round.
TEST(pool, files_left_and_passed_over_while_workers_are_in_them)
{
    temp_dir dir;
    std::vector<std::string> list;
    for (int i = 0; i < 6; ++i) {
        list.push_back(dir.file("f" + std::to_string(i) + ".ogg"));
        ASSERT_TRUE(make_fixture(list.back(), {"--seconds", "5", "--signal", i % 2 ? "sweep" : "noise", "--quality",
                                               "0"}));
    }
    const std::vector<result> whole[] = {continuous(list[2]), continuous(list[5])};
    // A small budget makes a small ring: the files wait for slots the
    // writer frees, and the ring's next file is often one it passes over.
    decode_pool_limits l = short_segments();
    l.budget_bytes = 512 * 1024;
    l.files_ahead = 3;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        engine_under_test pool = start_engine(list, 8, l);
        ASSERT_TRUE(pool);
        // A few blocks of a file, then on: the rest of it is still decoding.
        auto leave_early = [&](size_t index, int blocks) {
            session_side side(pool.engine.get(), list[index], index);
            decoded_block b;
            for (int i = 0; i < blocks && side.source.stats.taken; ++i)
                ASSERT_EQ(block_source_next(&side.source, &b), read_verdict::frames);
            block_source_close(&side.source);
        };
        leave_early(0, 1 + round % 4);
        // list[1] is passed over: never asked for.
        EXPECT_EQ(take_file(pool, list, 2).results, whole[0]);
        leave_early(3, 20 + round);
        EXPECT_EQ(take_file(pool, list, 5).results, whole[1]);
        EXPECT_TRUE(decode_pool_verify(pool.pool));
    }
}

// The contents the writer opened must be those the pool decoded: a file
// changed since is not taken from the pool.
TEST(pool, a_file_changed_since_it_was_decoded_is_not_taken)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "3"}));
    file_stamp before = stamp_of(list[0]);
    engine_under_test pool = start_engine(list, 2, short_segments());
    before.size += 1;  // as if it had grown in between
    session_side side(pool.engine.get(), list[0], 0, sample_grid::decoded16, &before);
    EXPECT_FALSE(side.source.stats.taken);
}

// What the pool cannot read again is left to the writer: a missing file, a
// file that is not Ogg Vorbis, a folder.
TEST(pool, files_it_cannot_decode_are_left_to_the_writer)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("missing.ogg"), dir.file("text.ogg"), dir.path};
    write_file(list[1], std::string(20000, 't'));
    engine_under_test pool = start_engine(list, 4, short_segments());
    for (size_t i = 0; i < list.size(); ++i) {
        session_side side(pool.engine.get(), list[i], i);
        EXPECT_FALSE(side.source.stats.taken) << list[i];
    }
}

}  // namespace

namespace {

// Granule positions near the start of a file steer where a seek lands: a
// bit flipped in one of the first audio pages (its checksum made right) can
// make a segment start at a position that matches the earlier segment's
// end while its samples do not. Such a segment must never be used.
TEST(pool, granule_bits_flipped_in_the_first_pages_give_the_results_of_one_decoder)
{
    temp_dir dir;
    const std::string good = dir.file("good.ogg");
    ASSERT_TRUE(make_fixture(good, {"--seconds", "6", "--signal", "noise", "--quality", "0.1"}));
    const std::string bytes = read_file(good);
    const std::vector<test_support::ogg_page_ref> pages = test_support::ogg_pages(bytes);
    ASSERT_GT(pages.size(), 8u);
    const std::vector<std::string> list = {dir.file("a.ogg")};
    // The granule position is the eight bytes after the capture pattern,
    // the version and the flags.
    constexpr size_t granule_offset = 6;
    for (size_t page = 1; page < 7; ++page) {
        for (size_t bit : {0, 3, 9, 11, 13, 16, 21}) {
            SCOPED_TRACE("page " + std::to_string(page) + ", granule bit " + std::to_string(bit));
            write_file(list[0], test_support::ogg_flip_bit(bytes, (pages[page].offset + granule_offset) * 8 + bit));
            // Either grid, in turn.
            const sample_grid grid = grids()[(page + bit) % grids().size()];
            const std::vector<result> want = continuous(list[0], grid);
            engine_under_test pool = start_engine(list, 8, short_segments(), grid);
            const pooled got = take_file(pool, list, 0, grid);
            ASSERT_EQ(got.results.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got.results[i], want[i]) << "result " << i << (got.fell_back ? " (after a fallback)" : "");
        }
    }
}

// The budget holds: with many threads and a long file, what the pool has
// reserved (and so the decoded audio it holds) stays within the budget and
// the two segments the writer may always start beyond it, whatever the
// number of threads would allow. The memory of the chunks is touched fresh
// only up to the most held at once: later segments fill the spares again.
TEST(pool, holds_no_more_than_its_budget)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg"), dir.file("b.ogg")};
    for (const std::string& f : list)
        ASSERT_TRUE(make_fixture(f, {"--seconds", "40", "--signal", "noise", "--quality", "0"}));
    decode_pool_limits l = short_segments();
    l.budget_bytes = 1024 * 1024;
    engine_under_test pool = start_engine(list, 16, l);
    for (size_t i = 0; i < list.size(); ++i) {
        const pooled got = take_file(pool, list, i);
        EXPECT_FALSE(got.fell_back);
        EXPECT_GT(got.info.segments, 16u);
    }
    const decode_pool_usage u = decode_pool_usage_of(pool.pool);
    EXPECT_LE(u.reserved_peak, l.budget_bytes + 2 * u.largest_task) << "largest task " << u.largest_task;
    EXPECT_LE(u.held_peak, u.reserved_peak + u.largest_task);
    EXPECT_GT(u.cut_bytes, 0u);
    EXPECT_LE(u.cut_bytes, u.held_peak);
    EXPECT_TRUE(decode_pool_verify(pool.pool));
}

}  // namespace

namespace {

// The file as ffmpeg's encoder lays it out when its input starts late: the
// header packets on two pages (the identification header's, then the
// comment and setup headers together), and every audio page's granule
// position moved on by late frames, so that the stream starts that far in.
std::string starting_late(const std::string& bytes, int64_t late)
{
    size_t next = 0;
    const std::vector<std::string> headers = test_support::ogg_first_packets(bytes, 3, &next);
    const std::vector<test_support::ogg_page_ref> pages = test_support::ogg_pages(bytes);
    const uint32_t serial = pages[0].serial;
    const std::string header_pages = test_support::ogg_make_pages({headers[0]}, serial, 0, test_support::ogg_first_page) +
                                     test_support::ogg_make_pages({headers[1], headers[2]}, serial, 1, 0);
    std::string out = header_pages;
    for (size_t i = next; i < pages.size(); ++i)
        out += bytes.substr(pages[i].offset, pages[i].size());
    const size_t first_audio = test_support::ogg_pages(header_pages).size();
    return test_support::ogg_shift_granules(test_support::ogg_renumber_pages(out), first_audio, late);
}

// In a stream that starts late, Tremor's exact seek counts positions
// otherwise than its reads do: the segments must still start where the
// whole file's decode has a packet boundary, and join.
TEST(pool, a_stream_that_starts_late_is_cut_into_segments_that_join)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(dir.file("plain.ogg"), {"--seconds", "8", "--signal", "noise", "--quality", "0.1"}));
    for (int64_t late : {int64_t(320), int64_t(1), int64_t(4095), int64_t(44100)}) {
        SCOPED_TRACE(late);
        write_file(list[0], starting_late(read_file(dir.file("plain.ogg")), late));
        const std::vector<result> want = continuous(list[0]);
        engine_under_test pool = start_engine(list, 8, short_segments());
        const pooled got = take_file(pool, list, 0);
        EXPECT_FALSE(got.fell_back);
        EXPECT_GT(got.info.segments, 4u);
        EXPECT_EQ(got.info.joins, got.info.segments - 1);
        ASSERT_EQ(got.results.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got.results[i], want[i]) << "result " << i;
    }
}

}  // namespace

namespace {

// A seek into a spot where Tremor would read a packet nothing filled (the
// second link's first audio page marked as going on from the page before):
// our Tremor fails such a seek instead of looping for ever or reading
// garbage, and the pool gives what one decoder gives, the segments that
// could not start there decoded by the writer's own decoder.
TEST(pool, a_seek_into_an_unfilled_packet_fails_cleanly)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "2", "--signal", "noise", "--link", "--seconds", "30", "--signal",
                                       "sweep", "--quality", "0.3"}));
    const std::string bytes = read_file(list[0]);
    const std::vector<test_support::ogg_page_ref> pages = test_support::ogg_pages(bytes);
    ASSERT_FALSE(pages.empty());
    size_t seen = 0, third = pages.size();
    for (size_t i = 0; i < pages.size() && third == pages.size(); ++i)
        if (pages[i].serial != pages[0].serial && seen++ == 2)
            third = i;
    ASSERT_LT(third, pages.size());
    write_file(list[0], test_support::ogg_flip_bit(bytes, (pages[third].offset + 5) * 8));
    const std::vector<result> want = continuous(list[0]);
    for (int threads : {4, 16}) {
        SCOPED_TRACE(threads);
        engine_under_test pool = start_engine(list, threads, short_segments());
        const pooled got = take_file(pool, list, 0);
        EXPECT_GT(got.info.segments, 4u);
        ASSERT_EQ(got.results.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got.results[i], want[i]) << "result " << i << (got.fell_back ? " (after a fallback)" : "");
    }
}

}  // namespace

namespace {

// What the seams below see and steer; the hooks are plain functions, so
// their state is the test's, reset by each test that uses it.
struct seam_state {
    std::atomic<bool> stop{false};          // the run's stop request, as the tests give it
    std::atomic<bool> reads_vanish{false};  // reads give nothing from here on
    std::atomic<bool> in_read{false};       // a worker is inside the blocking hook
    std::atomic<bool> out_of_read{false};   // and has left it
    std::atomic<int> cut_to{-1};            // the length the file is cut to at the jump to its end
    std::string cut_path;                   // the file cut
};
seam_state seam;

bool seam_stop() { return seam.stop.load(); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tremor opens a seekable file by reading its headers from the start and
// then looking back from its end for the last page. From that jump on the
// reads give nothing: the look back then goes on for ever, reading from the
// first byte again and again, as it does on a file cut short under it.
bool vanish_after_the_jump(const std::string&, uint64_t offset)
{
    if (offset > 16384)
        seam.reads_vanish = true;
    return !seam.reads_vanish.load();
}

// The first read blocks for a while whatever happens: a worker stuck where
// no read of its comes back.
bool block_first_read(const std::string&, uint64_t)
{
    if (!seam.in_read.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        seam.out_of_read = true;
    }
    return true;
}

// Cuts the file at the jump to its end, the moment a -j run met in the field.
bool cut_at_the_jump(const std::string& path, uint64_t offset)
{
    if (offset > 16384 && path == seam.cut_path && seam.cut_to.load() >= 0) {
        const int to = seam.cut_to.exchange(-1);
        if (to >= 0) {
            EXPECT_EQ(truncate(path.c_str(), to), 0);
        }
    }
    return true;
}

// Sets the stop request after a delay, from another thread, as a signal
// handler would.
struct stop_after {
    std::thread thread;
    explicit stop_after(int ms)
        : thread([ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              seam.stop = true;
          })
    {
    }
    ~stop_after() { thread.join(); }
};

void reset_seam()
{
    seam.stop = false;
    seam.reads_vanish = false;
    seam.in_read = false;
    seam.out_of_read = false;
    seam.cut_to = -1;
    seam.cut_path.clear();
}

// A worker whose decoder is inside ov_open for ever (its reads give
// nothing): the writer's wait for it ends at the stop request, and the
// pool's deleter then ends the worker through its failing reads, without
// waiting for it to give up by itself.
TEST(pool_stop, ends_a_worker_looping_inside_the_decoder)
{
    reset_seam();
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "20", "--signal", "noise", "--quality", "0"}));
    decode_pool_limits l = short_segments();
    l.stop_wait_ms = 5000;  // far beyond the bound checked below
    decode_pool_setup setup;
    setup.stop_requested = seam_stop;
    setup.before_read = vanish_after_the_jump;
    const size_t stuck_before = decode_pool_stuck_count();
    const auto start = std::chrono::steady_clock::now();
    {
        engine_under_test pool = start_engine(list, 4, l, sample_grid::decoded16, setup);
        ASSERT_TRUE(pool);
        stop_after stopper(150);
        {
            session_side side(pool.engine.get(), list[0], 0);
            EXPECT_FALSE(side.source.stats.taken);
        }
        EXPECT_TRUE(seam.reads_vanish.load()) << "the worker never looked for the last page";
        EXPECT_LT(seconds_since(start), 2.0) << "the writer waited on past the stop request";
    }
    EXPECT_LT(seconds_since(start), 3.0) << "the deleter waited for the looping worker";
    EXPECT_EQ(decode_pool_stuck_count(), stuck_before);
}

// The stop request while the writer waits for blocks of a file whose only
// worker is held inside a read: the block source says stopped, whatever
// the worker does. The worker is let go once the writer has its answer (or
// after a few seconds, when the wait did not end).
TEST(pool_stop, a_stop_ends_the_wait_for_blocks)
{
    reset_seam();
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "20", "--signal", "noise", "--quality", "0"}));
    decode_pool_setup setup;
    setup.stop_requested = seam_stop;
    setup.before_read = [](const std::string&, uint64_t) {
        for (int i = 0; i < 3000 && seam.reads_vanish.load() && !seam.out_of_read.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    engine_under_test pool = start_engine(list, 1, short_segments(), sample_grid::decoded16, setup);
    ASSERT_TRUE(pool);
    session_side side(pool.engine.get(), list[0], 0);
    ASSERT_TRUE(side.source.stats.taken);
    decoded_block b;
    ASSERT_EQ(block_source_next(&side.source, &b), read_verdict::frames);
    seam.reads_vanish = true;  // from now on the worker's next read holds it
    const auto start = std::chrono::steady_clock::now();
    pooled got;
    {
        stop_after stopper(100);
        got = read_through(side, pool.pool);
    }
    seam.out_of_read = true;
    EXPECT_TRUE(got.stopped);
    EXPECT_FALSE(got.fell_back);
    EXPECT_LT(seconds_since(start), 2.0);
}

// A worker that no read brings back (blocked in the system, or looping
// without reading) does not hold the deleter past its bound: the pool is
// left to it and never freed, and the process goes on.
TEST(pool_stop, a_stuck_worker_is_waited_for_a_bounded_time)
{
    reset_seam();
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "2"}));
    decode_pool_limits l = short_segments();
    l.stop_wait_ms = 100;
    decode_pool_setup setup;
    setup.before_read = block_first_read;
    const size_t stuck_before = decode_pool_stuck_count();
    engine_under_test pool = start_engine(list, 2, l, sample_grid::decoded16, setup);
    ASSERT_TRUE(pool);
    for (int i = 0; i < 200 && !seam.in_read.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(seam.in_read.load());
    const auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(seconds_since(start), 0.8);
    EXPECT_FALSE(seam.out_of_read.load());
    EXPECT_EQ(decode_pool_stuck_count(), stuck_before + 1);
    // The worker leaves by itself once its read comes back, in the pool
    // that was kept for it.
    for (int i = 0; i < 400 && !seam.out_of_read.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(seam.out_of_read.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A file cut short the moment its worker looks for its last page (the
// race of a -j run over files being truncated): the worker's open fails at
// once, the writer decodes what it finds, and nothing waits. The stop
// request is the watchdog here: set only if the pool hangs.
TEST(pool_stop, a_file_cut_while_a_worker_opens_it_is_left_to_the_writer)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    for (int cut : {0, 20, 58, 3000}) {
        SCOPED_TRACE(cut);
        reset_seam();
        ASSERT_TRUE(make_fixture(list[0], {"--seconds", "20", "--signal", "noise", "--quality", "0"}));
        seam.cut_path = list[0];
        seam.cut_to = cut;
        decode_pool_setup setup;
        setup.stop_requested = seam_stop;
        setup.before_read = cut_at_the_jump;
        decode_pool_limits l = short_segments();
        l.stop_wait_ms = 5000;
        const auto start = std::chrono::steady_clock::now();
        engine_under_test pool = start_engine(list, 4, l, sample_grid::decoded16, setup);
        ASSERT_TRUE(pool);
        for (int i = 0; i < 400 && seam.cut_to.load() >= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_LT(seam.cut_to.load(), 0) << "the worker never looked for the last page";
        std::thread watchdog([] {
            for (int i = 0; i < 300 && !seam.stop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seam.stop = true;
        });
        {
            session_side side(pool.engine.get(), list[0], 0);
            EXPECT_FALSE(side.source.stats.taken);
        }
        pool.reset();
        const double took = seconds_since(start);
        const bool watchdog_fired = seam.stop.exchange(true);
        watchdog.join();
        EXPECT_FALSE(watchdog_fired) << "the pool waited until the stop request";
        EXPECT_LT(took, 2.5);
    }
}

// A worker allocation that fails (each in turn, from the first on) never
// ends the process: the segment or the file's plan fails, and the writer
// decodes on from there, giving exactly the one decoder's results.
TEST(pool_memory, a_failed_worker_allocation_falls_back_to_the_writer)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg"), dir.file("b.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "5", "--signal", "noise", "--quality", "0.1"}));
    ASSERT_TRUE(make_fixture(list[1], {"--seconds", "2", "--channels", "1"}));
    const std::vector<result> want[] = {continuous(list[0]), continuous(list[1])};
    size_t fallbacks = 0;
    std::vector<size_t> failing;
    for (size_t n = 1; n <= 48; ++n)
        failing.push_back(n);
    for (size_t n = 60; n < 2000; n = n * 3 / 2)
        failing.push_back(n);
    for (size_t n : failing) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        decode_pool_setup setup;
        setup.failing_allocation = n;
        engine_under_test pool = start_engine(list, 4, short_segments(), sample_grid::decoded16, setup);
        ASSERT_TRUE(pool);
        for (size_t i = 0; i < list.size(); ++i) {
            const pooled got = take_file(pool, list, i);
            fallbacks += got.fell_back || !got.taken;
            ASSERT_EQ(got.results, want[i]) << list[i];
        }
        EXPECT_TRUE(decode_pool_verify(pool.pool));
    }
    // Most of the failing allocations are met, each making a fallback.
    EXPECT_GT(fallbacks, failing.size() / 2);
}

// A segment's decoded audio stays within segment_bytes on either grid:
// under -F a value takes four bytes, and segments are half as long.
TEST(pool, segments_hold_no_more_than_their_limit_on_either_grid)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg")};
    ASSERT_TRUE(make_fixture(list[0], {"--seconds", "20", "--signal", "noise", "--quality", "0"}));
    decode_pool_limits l = decode_pool_default_limits();
    l.segment_bytes = 256 * 1024;
    l.min_segment_frames = 4096;
    for (sample_grid grid : {sample_grid::decoded16, sample_grid::full}) {
        if (grid == sample_grid::full && !decoder_has_full_values())
            continue;
        SCOPED_TRACE(grid == sample_grid::full ? "full" : "decoded16");
        engine_under_test pool = start_engine(list, 2, l, grid);
        ASSERT_TRUE(pool);
        const pooled got = take_file(pool, list, 0, grid);
        EXPECT_TRUE(got.taken);
        EXPECT_FALSE(got.fell_back);
        EXPECT_EQ(got.results.back().n, 0);
        EXPECT_GT(got.info.segments, 8u);
        EXPECT_GT(got.info.longest, 0);
        EXPECT_LE(got.info.longest * 2 * static_cast<int64_t>(sample_bytes(grid)), l.segment_bytes);
    }
}

}  // namespace
