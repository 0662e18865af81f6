// Damaged and hostile inputs, run through the real program: files cut at and
// inside page boundaries, single bits flipped (with the page checksum made
// right again, so that libogg passes the damage on to the decoder), pages
// swapped, repeated or dropped, and inputs that are not Ogg Vorbis at all.
// Whatever the input, the program must end by itself with status 0 or 1, say
// nothing but its own messages, write no file but the WAV it names, leave the
// input as it was, and leave any WAV it writes whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ogg_pages.h"
#include "run_checks.h"
#include "test_support.h"

using namespace test_support;

namespace {

// One damaged variant of a fixture.
struct damage_case {
    std::string label;  // what was done, for the failure message
    std::string bytes;  // the damaged file
};

// Option sets the cases take turns with, so that every output format, the
// dither types, both ReplayGain modes and standard output all meet damage.
const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"-b", "3", "-d", "4"},
    {"-b", "5", "-r"},
    {"-b", "1", "-d", "1", "-a"},
    {"-b", "4", "-d", "2", "-r"},
    {"-o", "-b", "2", "-d", "3"},
};

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one case in a folder of its own; returns an empty text when every
// check holds, else what failed.
std::string run_case(const damage_case& c, const std::vector<std::string>& options)
{
    temp_dir dir;
    const std::string input = dir.file("in.ogg");
    write_file(input, c.bytes);
    std::vector<std::string> args = options;
    args.push_back(input);
    run_settings settings;
    settings.timeout_seconds = 60;
    // In the sanitizer build: the leaks inside the system's Tremor on
    // damaged files, for a program built on it (see the file); Quillo's own
    // and our Tremor's are still reported.
    settings.env = {"LSAN_OPTIONS=suppressions=" QUILLO_SOURCE_DIR "/tests/support/tremor_leaks.supp"};
    const run_result r = run_quillo(args, settings);

    std::string what;
    const std::string opts = ::testing::PrintToString(options);
    if (::testing::AssertionResult ok = ended_cleanly(r); !ok)
        what += std::string(ok.message()) + "\n";
    if (read_file(input) != c.bytes)
        what += "the input was changed\n";
    const bool to_stdout = std::find(options.begin(), options.end(), "-o") != options.end();
    std::vector<std::string> allowed = {"in.ogg"};
    if (!to_stdout)
        allowed.push_back("in.wav");
    for (const std::string& name : files_in(dir.path))
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            what += "wrote an unexpected file " + name + "\n";
    if (!to_stdout && file_exists(dir.file("in.wav"))) {
        if (::testing::AssertionResult ok = wav_is_consistent(read_file(dir.file("in.wav"))); !ok)
            what += "in.wav: " + std::string(ok.message()) + "\n";
    }
    if (to_stdout && !r.out.empty() && r.out.compare(0, 4, "RIFF") != 0)
        what += "standard output does not start with a WAV header\n";
    return what.empty() ? what : c.label + " with " + opts + ": " + what;
}

// Runs the cases on all processors, each with the next of the option sets
// in turn, or with every one of them; returns the failures.
std::vector<std::string> run_cases(const std::vector<damage_case>& cases, bool every_option_set = false)
{
    const size_t sets = option_sets.size();
    const size_t runs = every_option_set ? cases.size() * sets : cases.size();
    std::atomic<size_t> next{0};
    std::vector<std::string> failures(runs);
    auto worker = [&] {
        for (size_t i = next++; i < runs; i = next++)
            failures[i] = every_option_set ? run_case(cases[i / sets], option_sets[i % sets])
                                           : run_case(cases[i], option_sets[i % sets]);
    };
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    failures.erase(std::remove(failures.begin(), failures.end(), std::string()), failures.end());
    return failures;
}

void expect_no_failures(const std::vector<std::string>& failures, size_t cases)
{
    ::testing::Test::RecordProperty("runs", static_cast<int>(cases));
    std::string all;
    for (size_t i = 0; i < failures.size() && i < 20; ++i)
        all += failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases failed:\n" << all;
}

// The pages whose damage tells most: the three header pages (identification,
// comments, setup), the first and last audio pages and one in the middle.
std::vector<size_t> chosen_pages(size_t count)
{
    std::set<size_t> chosen;
    for (size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, count / 2, count - 2, count - 1})
        if (i < count)
            chosen.insert(i);
    return {chosen.begin(), chosen.end()};
}

// Every damage the test makes to one file.
std::vector<damage_case> damaged_variants(const std::string& good)
{
    const std::vector<ogg_page_ref> pages = ogg_pages(good);
    std::vector<damage_case> cases;
    auto add = [&](std::string label, std::string bytes) { cases.push_back({std::move(label), std::move(bytes)}); };

    // Cut at every page boundary, and inside the header and the body of the
    // chosen pages.
    for (size_t i = 1; i < pages.size(); ++i)
        add("cut before page " + std::to_string(i), ogg_cut(good, pages[i].offset));
    add("cut one byte short", ogg_cut(good, good.size() - 1));
    for (size_t i : chosen_pages(pages.size())) {
        const ogg_page_ref& p = pages[i];
        add("cut inside the header of page " + std::to_string(i), ogg_cut(good, p.offset + 13));
        add("cut after the lacing of page " + std::to_string(i), ogg_cut(good, p.offset + p.header_size));
        add("cut inside the body of page " + std::to_string(i),
            ogg_cut(good, p.offset + p.header_size + p.body_size / 2));
    }

    // One bit inverted in the fields of the page header and in the packet
    // data; for the first page the data offsets land on the identification
    // header's channel count (11), rate (12), block sizes (28) and framing
    // bit (29).
    for (size_t i : chosen_pages(pages.size())) {
        const ogg_page_ref& p = pages[i];
        const size_t body = p.offset + p.header_size;
        const std::vector<std::pair<const char*, size_t>> spots = {
            {"flags", p.offset + 5},          {"granule", p.offset + 6},
            {"granule top", p.offset + 13},   {"serial", p.offset + 14},
            {"sequence", p.offset + 18},      {"segment count", p.offset + 26},
            {"first lacing value", p.offset + 27},
            {"data byte 0", body},            {"data byte 11", body + 11},
            {"data byte 12", body + 12},      {"data byte 28", body + 28},
            {"data byte 29", body + 29},      {"middle data byte", body + p.body_size / 2},
            {"last data byte", p.end() - 1},
        };
        for (const auto& [name, at] : spots) {
            if (at >= p.end())
                continue;
            for (int bit : {0, 7})
                add("bit " + std::to_string(bit) + " of the " + name + " of page " + std::to_string(i),
                    ogg_flip_bit(good, at * 8 + static_cast<size_t>(bit)));
        }
    }

    // Pages out of order, twice, or missing.
    const size_t last = pages.size() - 1;
    for (const auto& [a, b] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}, {2, 3}, {last - 1, last}, {0, last}})
        if (a < pages.size() && b < pages.size() && a != b)
            add("pages " + std::to_string(a) + " and " + std::to_string(b) + " swapped", ogg_swap_pages(good, a, b));
    for (size_t i : chosen_pages(pages.size())) {
        add("page " + std::to_string(i) + " twice", ogg_repeat_page(good, i));
        add("page " + std::to_string(i) + " left out", ogg_drop_page(good, i));
    }
    return cases;
}

struct fixture_shape {
    const char* name;
    std::vector<std::string> options;  // for the fixture maker
};

void PrintTo(const fixture_shape& shape, std::ostream* out) { *out << shape.name; }

class damaged_input : public ::testing::TestWithParam<fixture_shape> {};

TEST_P(damaged_input, every_damage_ends_cleanly_with_a_whole_wav)
{
    temp_dir dir;
    const std::string path = dir.file("good.ogg");
    ASSERT_TRUE(make_fixture(path, GetParam().options));
    const std::string good = read_file(path);
    ASSERT_GE(ogg_pages(good).size(), 4u) << "the fixture should have several pages";
    ASSERT_EQ(ogg_pages(good).back().end(), good.size());

    const std::vector<damage_case> cases = damaged_variants(good);
    expect_no_failures(run_cases(cases), cases.size());
}

// A long comment packet spreads over several pages: damage then falls inside
// the comment header reader's gathering of pages.
const std::string long_comment = "DESCRIPTION=" + std::string(20000, 'x');

INSTANTIATE_TEST_SUITE_P(
    shapes, damaged_input,
    ::testing::Values(
        fixture_shape{"mono", {"--channels", "1", "--frames", "22050", "--signal", "noise"}},
        fixture_shape{"stereo",
                      {"--channels", "2", "--frames", "22050", "--comment", "REPLAYGAIN_TRACK_GAIN=+3.5 dB",
                       "--comment", "REPLAYGAIN_TRACK_PEAK=0.9", "--comment", "REPLAYGAIN_ALBUM_GAIN=-2 dB"}},
        fixture_shape{"six_channels", {"--channels", "6", "--rate", "48000", "--frames", "12000"}},
        fixture_shape{"chained",
                      {"--channels", "2", "--frames", "8000", "--link", "--channels", "2", "--frames", "8000",
                       "--signal", "sweep", "--link", "--channels", "1", "--rate", "22050", "--frames", "4000"}},
        // The first audio packets on the setup header's page, which
        // begins on the page before.
        fixture_shape{"audio_on_the_setup_headers_page",
                      {"--channels", "2", "--frames", "22050", "--signal", "noise", "--header-page-packets", "6"}},
        fixture_shape{"long_comment",
                      {"--channels", "2", "--frames", "8000", "--comment", long_comment, "--comment",
                       "RG_RADIO=-4.0"}}),
    [](const ::testing::TestParamInfo<fixture_shape>& info) { return std::string(info.param.name); });

// Header packets out of place: Tremor takes a second comment or setup
// header as it comes (it does not refuse a type it has already seen), and
// the header reader must not hand it one; either way the run must end
// cleanly with a whole WAV or a refusal.
TEST(damaged_input, header_packets_repeated_missing_or_out_of_order_end_cleanly)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("good.ogg"), {"--frames", "12000", "--comment", "REPLAYGAIN_TRACK_GAIN=+4 dB",
                                                    "--comment", "REPLAYGAIN_ALBUM_GAIN=-4 dB"}));
    const std::string good = read_file(dir.file("good.ogg"));
    size_t audio_page = 0;
    const std::vector<std::string> headers = ogg_first_packets(good, 3, &audio_page);
    ASSERT_EQ(headers.size(), 3u);
    const std::string& id = headers[0];
    const std::string& comments = headers[1];
    const std::string& setup = headers[2];
    const std::vector<ogg_page_ref> pages = ogg_pages(good);
    ASSERT_LT(audio_page, pages.size());
    const uint32_t serial = pages[0].serial;
    const std::string audio = good.substr(pages[audio_page].offset);
    auto with_headers = [&](const std::vector<std::string>& first_page, const std::vector<std::string>& secondary) {
        return ogg_renumber_pages(ogg_make_pages(first_page, serial, 0, ogg_first_page) +
                                  ogg_make_pages(secondary, serial, 1, 0) + audio);
    };
    // The helpers rebuild the file itself exactly.
    ASSERT_EQ(decode_with_tremor(dir.file("good.ogg")).samples.size(), 24000u);
    write_file(dir.file("rebuilt.ogg"), with_headers({id}, {comments, setup}));
    EXPECT_EQ(decode_with_tremor(dir.file("rebuilt.ogg")).samples.size(), 24000u);

    const std::vector<damage_case> cases = {
        {"comment header twice", with_headers({id}, {comments, comments, setup})},
        {"comment header three times", with_headers({id}, {comments, comments, comments, setup})},
        {"setup header twice", with_headers({id}, {comments, setup, setup})},
        {"identification header twice", with_headers({id}, {id, comments, setup})},
        {"two identification headers on the first page", with_headers({id, id}, {comments, setup})},
        {"setup header before the comments", with_headers({id}, {setup, comments})},
        {"no comment header", with_headers({id}, {setup})},
        {"no setup header", with_headers({id}, {comments})},
        {"comment header in place of the identification", with_headers({comments}, {comments, setup})},
    };
    expect_no_failures(run_cases(cases, true), cases.size() * option_sets.size());
}

// The bits of a packet, LSb first as the format packs them, for editing a
// setup header field by field.
std::vector<bool> bits_of(const std::string& packet)
{
    std::vector<bool> bits;
    for (unsigned char c : packet)
        for (int i = 0; i < 8; ++i)
            bits.push_back((c >> i) & 1);
    return bits;
}

std::string bytes_of(const std::vector<bool>& bits)
{
    std::string packet((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            packet[i / 8] = static_cast<char>(packet[i / 8] | (1 << (i % 8)));
    return packet;
}

unsigned long field(const std::vector<bool>& bits, size_t at, int width)
{
    unsigned long v = 0;
    for (int i = 0; i < width && at + i < bits.size(); ++i)
        v |= static_cast<unsigned long>(bits[at + i]) << i;
    return v;
}

void set_field(std::vector<bool>& bits, size_t at, int width, unsigned long value)
{
    for (int i = 0; i < width; ++i)
        bits[at + i] = (value >> i) & 1;
}

void append_field(std::vector<bool>& bits, int width, unsigned long value)
{
    for (int i = 0; i < width; ++i)
        bits.push_back((value >> i) & 1);
}

// Where the fields of one codebook lie, for a book as the fixture maker's
// floor-0 streams write them (every entry used, lengths unordered).
struct book_fields {
    size_t dim = 0;        // the 16-bit dimension
    size_t maptype = 0;    // the 4-bit lookup type
    size_t values = 0;     // the lookup table's values
    size_t value_bits = 0; // how many bits they take
    size_t end = 0;        // the next book
};

book_fields read_book(const std::vector<bool>& bits, size_t at)
{
    book_fields f;
    f.dim = at + 24;
    const unsigned long dim = field(bits, at + 24, 16);
    const unsigned long entries = field(bits, at + 40, 24);
    f.maptype = at + 66 + entries * 5;
    const unsigned long maptype = field(bits, f.maptype, 4);
    f.values = f.maptype + 4;
    if (maptype == 1 || maptype == 2) {
        const unsigned long value_size = field(bits, f.values + 64, 4) + 1;
        f.values += 69;
        unsigned long count = entries * dim;
        if (maptype == 1) {  // the largest v with v^dim <= entries
            count = 1;
            auto power = [dim](unsigned long v) {
                unsigned long p = 1;
                for (unsigned long i = 0; i < dim; ++i)
                    p *= v;
                return p;
            };
            while (power(count + 1) <= entries)
                ++count;
        }
        f.value_bits = count * value_size;
    }
    f.end = f.values + f.value_bits;
    return f;
}

// Damaged codebooks in the setup header: Tremor takes each of these in and
// then divides by zero setting the book up or decoding with it (SIGFPE, in
// Debian's library too). Ours refuses the header, so the open fails: the
// program says it cannot read the file, ends with status 1 and writes no
// WAV. A book of a million codewords, which Tremor set up on the thread's
// stack (SIGSEGV), is decoded with.
TEST(damaged_input, damaged_codebooks_in_the_setup_header_are_refused_at_the_open)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library is linked)";
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("good.ogg"), {"--floor0", "16", "--seconds", "0.3"}));
    const std::string good = read_file(dir.file("good.ogg"));
    size_t audio_page = 0;
    const std::vector<std::string> headers = ogg_first_packets(good, 3, &audio_page);
    ASSERT_EQ(headers.size(), 3u);
    const std::vector<ogg_page_ref> pages = ogg_pages(good);
    ASSERT_LT(audio_page, pages.size());
    const std::string audio = good.substr(pages[audio_page].offset);
    auto with_setup = [&](const std::vector<bool>& setup) {
        return ogg_renumber_pages(ogg_make_pages({headers[0]}, pages[0].serial, 0, ogg_first_page) +
                                  ogg_make_pages({headers[1], bytes_of(setup)}, pages[0].serial, 1, 0) + audio);
    };

    // The setup header: type, "vorbis", the book count, then the books:
    // the floor's, the residue's (two dimensions, a type-1 table of four
    // values), the residue classes'.
    const std::vector<bool> setup = bits_of(headers[2]);
    const book_fields floor_book = read_book(setup, 64);
    const book_fields residue_book = read_book(setup, floor_book.end);
    const book_fields class_book = read_book(setup, residue_book.end);
    ASSERT_EQ(field(setup, floor_book.end, 24), 0x564342u);
    ASSERT_EQ(field(setup, residue_book.dim, 16), 2u);
    ASSERT_EQ(field(setup, residue_book.maptype, 4), 1u);
    ASSERT_EQ(residue_book.value_bits, 8u);
    // After the books: the time-domain list (22 bits), the floor (6 + 16 +
    // 54 bits, its book list of 4 + 8 bits), the residue count (6 bits),
    // then the residue's 16-bit type.
    const size_t residue_type = class_book.end + 22 + 22 + 54 + 12 + 6;
    ASSERT_EQ(field(setup, residue_type, 16), 1u);
    // The same header rebuilt unchanged decodes.
    write_file(dir.file("rebuilt.ogg"), with_setup(setup));
    ASSERT_EQ(run_quillo({dir.file("rebuilt.ogg")}).status, 0);

    // A type-2 table (every value given) over no dimensions holds no
    // values; residue type 0 divides its partition by the book's dimension.
    std::vector<bool> no_dimensions = setup;
    set_field(no_dimensions, residue_type, 16, 0);
    no_dimensions.erase(no_dimensions.begin() + static_cast<long>(residue_book.values),
                        no_dimensions.begin() + static_cast<long>(residue_book.values + residue_book.value_bits));
    set_field(no_dimensions, residue_book.maptype, 4, 2);
    set_field(no_dimensions, residue_book.dim, 16, 0);

    // The residue classes' book (one dimension, two entries) in its place
    // with 2^20 entries, their lengths in order: all 20 bits long, in 5 + 21
    // bits.
    std::vector<bool> many_entries(setup.begin(), setup.begin() + static_cast<long>(residue_book.end));
    append_field(many_entries, 24, 0x564342);
    append_field(many_entries, 16, 1);
    append_field(many_entries, 24, 1ul << 20);
    append_field(many_entries, 1, 1);        // lengths in order
    append_field(many_entries, 5, 20 - 1);   // from 20 bits
    append_field(many_entries, 21, 1ul << 20);  // all entries of that length
    append_field(many_entries, 4, 0);        // no lookup table
    many_entries.insert(many_entries.end(), setup.begin() + static_cast<long>(class_book.end), setup.end());

    const size_t setup_bit = (pages[1].end() - headers[2].size()) * 8;
    ASSERT_EQ(good.substr(pages[1].end() - headers[2].size(), headers[2].size()), headers[2]);
    const std::vector<damage_case> cases = {
        // The residue book's dimension 2 made 130 or 32770 by one bit:
        // Tremor's count of the table's values overflows.
        {"residue book of 130 dimensions", ogg_flip_bit(good, setup_bit + residue_book.dim + 7)},
        {"residue book of 32770 dimensions", ogg_flip_bit(good, setup_bit + residue_book.dim + 15)},
        {"residue book of no dimensions, residue type 0", with_setup(no_dimensions)},
    };
    {
        SCOPED_TRACE("residue class book of 2^20 entries");
        temp_dir run_dir;
        write_file(run_dir.file("in.ogg"), with_setup(many_entries));
        const run_result r = run_quillo({run_dir.file("in.ogg")});
        EXPECT_TRUE(ended_cleanly(r));
        if (file_exists(run_dir.file("in.wav"))) {
            EXPECT_TRUE(wav_is_consistent(read_file(run_dir.file("in.wav"))));
        }
    }
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir run_dir;
        const std::string input = run_dir.file("in.ogg");
        write_file(input, c.bytes);
        run_settings settings;
        settings.env = {"LSAN_OPTIONS=suppressions=" QUILLO_SOURCE_DIR "/tests/support/tremor_leaks.supp"};
        const run_result r = run_quillo({input}, settings);
        EXPECT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\n Input " + input + " is an Ogg Vorbis file whose headers are cut off or damaged.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(run_dir.file("in.wav")));
    }
}

// Inputs that are no Ogg Vorbis at all: each is refused with a message that
// says what it is, where its first bytes tell, and no output file is made
// for it.
TEST(damaged_input, inputs_that_are_not_ogg_vorbis_are_refused_without_output)
{
    const std::string id_packet_of_another_codec = std::string("OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0", 19);
    const std::string short_vorbis_id = std::string("\x01vorbis\0\0\0\0\x02", 12);
    const std::string page_claiming_more = ogg_make_page({std::string(200, 'a')}, 7, 0, 0, ogg_first_page).substr(0, 120);
    struct input {
        const char* name;
        std::string bytes;
        const char* said;  // after " Input NAME"
    };
    const char* not_ogg = " does not appear to be an Ogg bitstream.\n";
    const char* opus = " is an Ogg Opus stream, not Vorbis.\n";
    const std::vector<input> inputs = {
        {"empty", "", " is empty.\n"},
        {"one byte", "O", not_ogg},
        {"capture pattern only", "OggS", not_ogg},
        {"another codec", ogg_make_page({id_packet_of_another_codec}, 5, 0, 0, ogg_first_page | ogg_last_page), opus},
        {"another codec, then more pages",
         ogg_make_page({id_packet_of_another_codec}, 5, 0, 0, ogg_first_page) +
             ogg_make_page({std::string(3000, 'b'), std::string(3000, 'c')}, 5, 1, 0, 0) +
             ogg_make_page({std::string(900, 'd')}, 5, 2, 960, ogg_last_page),
         opus},
        {"FLAC in Ogg", ogg_make_page({std::string("\x7f" "FLAC\x01\x00\x00\x01fLaC", 13)}, 5, 0, 0, ogg_first_page),
         " is an Ogg FLAC stream, not Vorbis.\n"},
        {"Speex", ogg_make_page({std::string("Speex   1.2", 11) + std::string(69, '\0')}, 5, 0, 0, ogg_first_page),
         " is an Ogg Speex stream, not Vorbis.\n"},
        {"Theora", ogg_make_page({std::string("\x80theora\x03\x02\x01", 10)}, 5, 0, 0, ogg_first_page),
         " is an Ogg Theora stream, not Vorbis.\n"},
        {"a cut identification header", ogg_make_page({short_vorbis_id}, 5, 0, 0, ogg_first_page), not_ogg},
        {"a page longer than the file", page_claiming_more, not_ogg},
        {"text", std::string(5000, 'z'), not_ogg},
    };
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-r"}}) {
        for (const input& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + (options.empty() ? "" : " with -r"));
            temp_dir dir;
            write_file(dir.file("in.ogg"), in.bytes);
            std::vector<std::string> args = options;
            args.push_back(dir.file("in.ogg"));
            const run_result r = run_quillo(args);
            EXPECT_TRUE(ended_cleanly(r));
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("\n Input " + dir.file("in.ogg") + in.said), std::string::npos) << r.err;
            EXPECT_FALSE(file_exists(dir.file("in.wav")));
        }
    }
}

TEST(damaged_input, a_folder_given_as_input_is_refused)
{
    temp_dir dir;
    const std::string folder = dir.file("album.ogg");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-r"}}) {
        std::vector<std::string> args = options;
        args.push_back(folder);
        const run_result r = run_quillo(args);
        EXPECT_TRUE(ended_cleanly(r));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
        EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"album.ogg"});
    }
}

// The page helpers rebuild exactly the checksums that the encoder's libogg
// wrote, so that a damaged page they fix is one libogg accepts.
TEST(damaged_input, page_checksums_match_those_of_the_encoder)
{
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--frames", "30000"}));
    const std::string good = read_file(dir.file("a.ogg"));
    const std::vector<ogg_page_ref> pages = ogg_pages(good);
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages.back().end(), good.size());
    EXPECT_TRUE(pages.front().flags & ogg_first_page);
    EXPECT_TRUE(pages.back().flags & ogg_last_page);
    std::string refixed = good;
    for (const ogg_page_ref& p : pages)
        ogg_fix_crc(refixed, p.offset);
    EXPECT_EQ(refixed, good);
    std::string zeroed = good;
    for (const ogg_page_ref& p : pages)
        zeroed.replace(p.offset + ogg_crc_offset, 4, 4, '\0');
    EXPECT_EQ(ogg_fix_all_crcs(reinterpret_cast<unsigned char*>(&zeroed[0]), zeroed.size()), pages.size());
    EXPECT_EQ(zeroed, good);

    // A bit flipped in a page body keeps the page whole for the decoder:
    // Tremor still opens the file.
    write_file(dir.file("b.ogg"), ogg_flip_bit(good, (pages[3].offset + pages[3].header_size + 5) * 8));
    EXPECT_TRUE(decode_with_tremor(dir.file("b.ogg")).ok);
}

}  // namespace
