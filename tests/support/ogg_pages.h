// Ogg page surgery for the damaged-input tests and the fuzzer's mutator:
// find the pages of a file, rebuild or damage them, and put a correct
// checksum on every page that was changed, so that libogg takes the damaged
// page in instead of dropping it and the decoder's deeper paths are reached.
// Plain C++ without the test framework, so the fuzz targets can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Offset of the checksum field in a page header, and the size of the fixed
// part of the header (before the lacing values).
constexpr size_t ogg_crc_offset = 22;
constexpr size_t ogg_fixed_header = 27;

// The page header's flag bits.
constexpr uint8_t ogg_continued = 0x01;    // the first packet goes on from the page before
constexpr uint8_t ogg_first_page = 0x02;   // beginning of a logical stream
constexpr uint8_t ogg_last_page = 0x04;    // end of a logical stream

// Where one page lies in a file and what its header says.
struct ogg_page_ref {
    size_t offset = 0;       // first byte of "OggS"
    size_t header_size = 0;  // 27 + number of lacing values
    size_t body_size = 0;    // sum of the lacing values
    uint8_t flags = 0;       // ogg_continued | ogg_first_page | ogg_last_page
    int64_t granule = 0;     // granule position
    uint32_t serial = 0;     // logical stream
    uint32_t sequence = 0;   // page number within the logical stream
    size_t size() const { return header_size + body_size; }
    size_t end() const { return offset + size(); }
};

// The Ogg checksum: CRC-32 with polynomial 0x04c11db7, not reflected,
// starting from 0, no final inversion.
uint32_t ogg_crc(const unsigned char* data, size_t size);

// The size of the whole page that starts at data (capture pattern, version
// 0, lacing values and body all within size), or 0 when none starts there.
// The checksum is not looked at.
size_t ogg_page_size_at(const unsigned char* data, size_t size);

// Recomputes the checksum of the page of page_size bytes at page (computed
// with the checksum field zeroed, as libogg does).
void ogg_set_crc(unsigned char* page, size_t page_size);

// Recomputes the checksum of every whole page found in data[0, size):
// pages are looked for at every "OggS", so pages after damaged bytes count
// too. Returns the number of pages fixed.
size_t ogg_fix_all_crcs(unsigned char* data, size_t size);

// The pages of a file, one after another from its first byte; stops at the
// first byte that does not begin a whole page.
std::vector<ogg_page_ref> ogg_pages(const std::string& bytes);

// Gives the page at offset its correct checksum.
void ogg_fix_crc(std::string& bytes, size_t page_offset);

// The file cut off after its first size bytes.
std::string ogg_cut(const std::string& bytes, size_t size);

// The file with bit (bit % 8) of byte (bit / 8) inverted, and the checksum of
// the page holding it recomputed (over the page as it reads after the flip,
// when it is still a whole page).
std::string ogg_flip_bit(const std::string& bytes, size_t bit);

// The file with pages a and b (indices into ogg_pages()) changing places.
std::string ogg_swap_pages(const std::string& bytes, size_t a, size_t b);

// The file with by added to the granule position of every page from page
// first on that carries one (not -1), checksums fixed: given the first audio
// page, the stream then starts that many frames late, as a file cut from a
// longer one does.
std::string ogg_shift_granules(const std::string& bytes, size_t first, int64_t by);

// The file with the granule position of page i set to granule and, with
// last set, the page marked as its stream's last, the checksum fixed.
std::string ogg_set_granule(const std::string& bytes, size_t i, int64_t granule, bool last = false);

// The file with page i given twice in a row.
std::string ogg_repeat_page(const std::string& bytes, size_t i);

// The file without page i.
std::string ogg_drop_page(const std::string& bytes, size_t i);

// One page holding the given whole packets (each under 255 * 255 bytes in
// all), with a correct checksum.
std::string ogg_make_page(const std::vector<std::string>& packets, uint32_t serial, uint32_t sequence,
                          int64_t granule, uint8_t flags);

// The first count packets of the file's first logical stream, put together
// across pages; *next_page (may be null) receives the index of the first
// page after the one where the last of them ends. Fewer packets when the
// file ends first.
std::vector<std::string> ogg_first_packets(const std::string& bytes, size_t count, size_t* next_page);

// Pages holding the given packets in order, at most 255 lacing values each,
// with correct checksums: the first page gets first_flags, the others mark
// a packet going on from the page before; sequence numbers count up from
// first_sequence; the granule position is 0 (these are header pages).
std::string ogg_make_pages(const std::vector<std::string>& packets, uint32_t serial, uint32_t first_sequence,
                           uint8_t first_flags);

// The file with the page sequence numbers of every logical stream counted
// 0, 1, 2, ... in file order again, and the checksums fixed, so that pages
// added or taken out do not show as a gap.
std::string ogg_renumber_pages(const std::string& bytes);

}  // namespace test_support
