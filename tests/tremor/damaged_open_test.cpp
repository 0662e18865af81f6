// Our Tremor's open of damaged files gives back all it took: the headers of
// the links of a chained file found before a later link's headers turn out
// damaged, the serial numbers gathered on the way, and the comments of a
// comment header that a second one follows (Tremor lost them all, hundreds
// of kilobytes for one open, so a long run over a damaged library grew).
// Where the build has LeakSanitizer, it is asked after the opens; elsewhere
// the heap the C library hands out must not grow over many opens (glibc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tremor/ivorbiscodec.h>
#include <tremor/ivorbisfile.h>

#include "memory_source.h"
#include "ogg_pages.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLO_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLO_HAS_LSAN 1
#endif
#endif
#ifdef QUILLO_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#elif defined(__GLIBC__) && !defined(QUILLO_SANITIZED)
#include <malloc.h>
#if __GLIBC_PREREQ(2, 33)
#define QUILLO_HAS_MALLINFO2 1
#endif
#endif

using namespace test_support;

namespace {

struct damaged_file {
    std::string label;
    std::string bytes;
};

// The index of the first page of each logical stream, in file order.
std::vector<size_t> link_starts(const std::vector<ogg_page_ref>& pages)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].flags & ogg_first_page)
            starts.push_back(i);
    return starts;
}

std::vector<damaged_file> damaged_files()
{
    std::vector<damaged_file> files;
    temp_dir dir;
    // Three links: the headers of the second are read before the third's
    // turn out damaged.
    const std::string chained_path = dir.file("chained.ogg");
    if (!make_fixture(chained_path, {"--seconds", "1", "--link", "--seconds", "1", "--channels", "1", "--link",
                                     "--seconds", "1"}))
        return files;
    const std::string chained = read_file(chained_path);
    const std::vector<ogg_page_ref> pages = ogg_pages(chained);
    const std::vector<size_t> starts = link_starts(pages);
    EXPECT_EQ(starts.size(), 3u);
    if (starts.size() != 3)
        return files;
    // The comment and setup headers follow each link's first page.
    files.push_back({"the third link's comment and setup headers gone", ogg_drop_page(chained, starts[2] + 1)});
    files.push_back({"the second link's comment and setup headers gone", ogg_drop_page(chained, starts[1] + 1)});
    {
        std::string bytes = chained;
        // A bit of the third link's setup header, past its first bytes.
        const ogg_page_ref& p = pages[starts[2] + 1];
        files.push_back({"a bit of the third link's setup header flipped",
                         ogg_flip_bit(bytes, (p.offset + p.header_size + p.body_size - 40) * 8 + 3)});
    }

    // One link whose comment header comes twice before its setup header.
    const std::string single_path = dir.file("single.ogg");
    if (!make_fixture(single_path, {"--frames", "12000", "--comment", "ARTIST=someone", "--comment", "TITLE=a tune"}))
        return files;
    const std::string single = read_file(single_path);
    size_t audio_page = 0;
    const std::vector<std::string> headers = ogg_first_packets(single, 3, &audio_page);
    const std::vector<ogg_page_ref> single_pages = ogg_pages(single);
    EXPECT_EQ(headers.size(), 3u);
    if (headers.size() != 3 || audio_page >= single_pages.size())
        return files;
    const uint32_t serial = single_pages[0].serial;
    files.push_back({"the comment header twice",
                     ogg_renumber_pages(ogg_make_pages({headers[0]}, serial, 0, ogg_first_page) +
                                        ogg_make_pages({headers[1], headers[1], headers[2]}, serial, 1, 0) +
                                        single.substr(single_pages[audio_page].offset))});
    return files;
}

// Opens the file from memory, seekable, and closes it again; the result of
// the open.
int open_and_close(const std::string& bytes)
{
    memory_source source;
    source.data = reinterpret_cast<const uint8_t*>(bytes.data());
    source.size = bytes.size();
    OggVorbis_File vf;
    const int opened = ov_open_callbacks(&source, &vf, nullptr, 0, memory_callbacks(true));
    if (opened == 0)
        ov_clear(&vf);
    return opened;
}

#ifdef QUILLO_HAS_MALLINFO2
size_t heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
#endif

TEST(tremor_damaged_open, gives_back_what_it_took)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library loses these blocks)";
    const std::vector<damaged_file> files = damaged_files();
    ASSERT_EQ(files.size(), 4u);
    // The damage is where Tremor's open took the blocks it lost: each open
    // ends (with an error, or with the file open) without them.
    for (const damaged_file& f : files)
        open_and_close(f.bytes);
#ifdef QUILLO_HAS_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the opens lost memory (LeakSanitizer's report above)";
#elif defined(QUILLO_HAS_MALLINFO2)
    // Tremor lost about 100 KB for the first file on each open.
    const size_t before = heap_in_use();
    for (int round = 0; round < 20; ++round)
        for (const damaged_file& f : files)
            open_and_close(f.bytes);
    const size_t after = heap_in_use();
    EXPECT_LT(after, before + 256 * 1024) << "the heap grew by " << (after - before) << " bytes over 20 rounds";
#else
    GTEST_SKIP() << "no way to see lost memory in this build";
#endif
}

// What the damaged chained files are: an open fails, as it does in Tremor.
TEST(tremor_damaged_open, a_chained_file_whose_later_link_has_no_headers_is_refused)
{
    const std::vector<damaged_file> files = damaged_files();
    ASSERT_EQ(files.size(), 4u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_LT(open_and_close(files[i].bytes), 0) << files[i].label;
}

// Each header packet given to the low-level header reader in turn, a
// second comment and a second setup header among them: the records hold
// the last one of each, and clearing them gives back everything.
TEST(tremor_damaged_open, a_second_comment_or_setup_header_replaces_the_first_without_losing_it)
{
    if (std::string(QUILLO_TREMOR_KIND) != "own")
        GTEST_SKIP() << "Quillo's own Tremor is not built here (the system's library loses the first header's blocks)";
    temp_dir dir;
    ASSERT_TRUE(make_fixture(dir.file("a.ogg"), {"--frames", "4000", "--comment", "TITLE=first"}));
    ASSERT_TRUE(make_fixture(dir.file("b.ogg"), {"--frames", "4000", "--comment", "TITLE=second", "--quality",
                                                 "0.9"}));
    const std::vector<std::string> a = ogg_first_packets(read_file(dir.file("a.ogg")), 3, nullptr);
    const std::vector<std::string> b = ogg_first_packets(read_file(dir.file("b.ogg")), 3, nullptr);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    const std::vector<std::string> order = {a[0], a[1], b[1], a[2], b[2]};
    for (size_t i = 0; i < order.size(); ++i) {
        ogg_packet op{};
        op.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(order[i].data()));
        op.bytes = static_cast<long>(order[i].size());
        op.b_o_s = i == 0;
        op.packetno = static_cast<ogg_int64_t>(i);
        EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0) << "header " << i;
    }
    ASSERT_EQ(vc.comments, 1);
    EXPECT_EQ(std::string(vc.user_comments[0]), "TITLE=second");
    // A decoder can be made from the second setup header.
    vorbis_dsp_state vd;
    ASSERT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
#ifdef QUILLO_HAS_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the headers lost memory (LeakSanitizer's report above)";
#endif
}

}  // namespace
