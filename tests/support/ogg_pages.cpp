/*
 * Finds Ogg pages by their headers and lacing values, and returns damaged or rebuilt copies of a
 * file. The functions that take page indices list the pages afresh with ogg_pages(), then patch or
 * splice the bytes at the offsets found; an index out of range returns the input as it was. A
 * patched or newly built page gets its checksum last, because the sum covers header and body.
 * Splices that move whole pages need none, as no page's own bytes change.
 */
#include "ogg_pages.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace test_support {

namespace {

// One entry per byte value: the CRC register after shifting that byte through.
struct crc_table {
    uint32_t entry[256];
    crc_table()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // Each 1 bit shifted out of the top folds the polynomial in. For i = 1 the bit starts
            // at position 24, reaches bit 31 after seven shifts, and the eighth leaves 0x04c11db7.
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            entry[i] = r;
        }
    }
};

const crc_table& table()
{
    static const crc_table t;
    return t;
}

uint32_t get_le32(const unsigned char* p)
{
    // Widened before shifting, since a byte of 0x80 or more promoted to int would not fit when
    // shifted by 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The pointer is good only until the string grows, so callers take it anew after appending.
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

uint32_t ogg_crc(const unsigned char* data, size_t size)
{
    const crc_table& t = table();
    uint32_t r = 0;
    for (size_t i = 0; i < size; ++i)
        r = (r << 8) ^ t.entry[((r >> 24) & 0xFF) ^ data[i]];
    return r;
}

size_t ogg_page_size_at(const unsigned char* data, size_t size)
{
    if (size < ogg_fixed_header || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0)
        return 0;
    const size_t segments = data[26];
    const size_t header = ogg_fixed_header + segments;
    if (size < header)
        return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += data[ogg_fixed_header + i];
    // Subtracting cannot wrap, as size is at least header here. Lacing values 255 and 10 give
    // header 29, body 265 and a page of 294 bytes.
    return size - header < body ? 0 : header + body;
}

void ogg_set_crc(unsigned char* page, size_t page_size)
{
    std::memset(page + ogg_crc_offset, 0, 4);
    put_le32(page + ogg_crc_offset, ogg_crc(page, page_size));
}

size_t ogg_fix_all_crcs(unsigned char* data, size_t size)
{
    size_t fixed = 0;
    for (size_t at = 0; at + ogg_fixed_header <= size;) {
        const size_t page = ogg_page_size_at(data + at, size - at);
        if (page == 0) {
            // A miss moves on by one byte, while a found page is skipped whole, so an "OggS"
            // inside its body is not taken for a page.
            ++at;
            continue;
        }
        ogg_set_crc(data + at, page);
        ++fixed;
        at += page;
    }
    return fixed;
}

std::vector<ogg_page_ref> ogg_pages(const std::string& bytes)
{
    std::vector<ogg_page_ref> pages;
    const unsigned char* data = bytes_of(bytes);
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = ogg_page_size_at(data + at, bytes.size() - at);
        if (size == 0)
            break;
        ogg_page_ref p;
        p.offset = at;
        p.header_size = ogg_fixed_header + data[at + 26];
        p.body_size = size - p.header_size;
        p.flags = data[at + 5];
        // Eight 0xFF bytes become -1, the value ogg_shift_granules() passes over.
        p.granule = static_cast<int64_t>(static_cast<uint64_t>(get_le32(data + at + 6)) |
                                         static_cast<uint64_t>(get_le32(data + at + 10)) << 32);
        p.serial = get_le32(data + at + 14);
        p.sequence = get_le32(data + at + 18);
        pages.push_back(p);
        at += size;
    }
    return pages;
}

void ogg_fix_crc(std::string& bytes, size_t page_offset)
{
    if (page_offset >= bytes.size())
        return;
    // Where the bytes no longer parse as a whole page, the size is 0 and the checksum stays as it
    // is.
    const size_t size = ogg_page_size_at(bytes_of(bytes) + page_offset, bytes.size() - page_offset);
    if (size != 0)
        ogg_set_crc(bytes_of(bytes) + page_offset, size);
}

// A size past the end gives the whole file; a cut inside a page leaves it partial with its old
// checksum.
std::string ogg_cut(const std::string& bytes, size_t size) { return bytes.substr(0, size); }

std::string ogg_flip_bit(const std::string& bytes, size_t bit)
{
    std::string out = bytes;
    const size_t at = bit / 8;
    if (at >= out.size())
        return out;
    // The page that held the byte before the flip gets the new checksum.
    size_t page_offset = std::string::npos;
    // Searched in the input, because a flip in a capture pattern or lacing value could change
    // where the pages appear to lie.
    for (const ogg_page_ref& p : ogg_pages(bytes))
        if (at >= p.offset && at < p.end())
            page_offset = p.offset;
    out[at] = static_cast<char>(out[at] ^ (1 << (bit % 8)));
    if (page_offset != std::string::npos)
        ogg_fix_crc(out, page_offset);
    return out;
}

std::string ogg_shift_granules(const std::string& bytes, size_t first, int64_t by)
{
    std::string out = bytes;
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    for (size_t i = first; i < pages.size(); ++i) {
        const ogg_page_ref& p = pages[i];
        // -1 marks a page on which no packet ends; adding to it would turn it into a real
        // position.
        if (p.granule == -1)
            continue;
        const uint64_t g = static_cast<uint64_t>(p.granule + by);
        // This i counts bytes, low byte first, and hides the page index; the page is reached
        // through p.
        for (int i = 0; i < 8; ++i)
            out[p.offset + 6 + static_cast<size_t>(i)] = static_cast<char>(g >> (8 * i));
        ogg_fix_crc(out, p.offset);
    }
    return out;
}

std::string ogg_set_granule(const std::string& bytes, size_t i, int64_t granule, bool last)
{
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    if (i >= pages.size())
        return bytes;
    std::string out = bytes;
    const size_t at = pages[i].offset;
    const uint64_t g = static_cast<uint64_t>(granule);
    for (int k = 0; k < 8; ++k)
        out[at + 6 + static_cast<size_t>(k)] = static_cast<char>(g >> (8 * k));
    if (last)
        out[at + 5] = static_cast<char>(static_cast<uint8_t>(out[at + 5]) | ogg_last_page);
    ogg_fix_crc(out, at);
    return out;
}

std::string ogg_swap_pages(const std::string& bytes, size_t a, size_t b)
{
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    if (a >= pages.size() || b >= pages.size() || a == b)
        return bytes;
    // Puts a first, so the pieces below join in file order: before a, page b, the pages between,
    // page a, the rest. Pages may differ in size.
    if (a > b)
        std::swap(a, b);
    const ogg_page_ref& pa = pages[a];
    const ogg_page_ref& pb = pages[b];
    return bytes.substr(0, pa.offset) + bytes.substr(pb.offset, pb.size()) +
           bytes.substr(pa.end(), pb.offset - pa.end()) + bytes.substr(pa.offset, pa.size()) +
           bytes.substr(pb.end());
}

std::string ogg_repeat_page(const std::string& bytes, size_t i)
{
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    if (i >= pages.size())
        return bytes;
    const ogg_page_ref& p = pages[i];
    return bytes.substr(0, p.end()) + bytes.substr(p.offset, p.size()) + bytes.substr(p.end());
}

std::string ogg_drop_page(const std::string& bytes, size_t i)
{
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    if (i >= pages.size())
        return bytes;
    const ogg_page_ref& p = pages[i];
    return bytes.substr(0, p.offset) + bytes.substr(p.end());
}

std::string ogg_make_page(const std::vector<std::string>& packets, uint32_t serial, uint32_t sequence,
                          int64_t granule, uint8_t flags)
{
    std::string lacing, body;
    for (const std::string& packet : packets) {
        // A packet ends with a lacing value below 255 (0 after an exact multiple).
        size_t left = packet.size();
        // 600 bytes give 255, 255, 90; an empty packet gives a single 0.
        for (; left >= 255; left -= 255)
            lacing.push_back(static_cast<char>(255));
        lacing.push_back(static_cast<char>(left));
        body += packet;
    }
    std::string page(ogg_fixed_header, '\0');
    std::memcpy(&page[0], "OggS", 4);
    page[5] = static_cast<char>(flags);
    const uint64_t g = static_cast<uint64_t>(granule);
    put_le32(bytes_of(page) + 6, static_cast<uint32_t>(g));
    put_le32(bytes_of(page) + 10, static_cast<uint32_t>(g >> 32));
    put_le32(bytes_of(page) + 14, serial);
    put_le32(bytes_of(page) + 18, sequence);
    // The count is one byte, so the packets together may need at most 255 lacing values.
    page[26] = static_cast<char>(lacing.size());
    page += lacing;
    page += body;
    ogg_set_crc(bytes_of(page), page.size());
    return page;
}

std::vector<std::string> ogg_first_packets(const std::string& bytes, size_t count, size_t* next_page)
{
    std::vector<std::string> packets;
    const std::vector<ogg_page_ref> pages = ogg_pages(bytes);
    std::string partial;
    size_t i = 0;
    for (; i < pages.size() && packets.size() < count; ++i) {
        const ogg_page_ref& p = pages[i];
        // Other streams' pages may lie between, so a packet open in partial is carried past them.
        if (p.serial != pages[0].serial)
            continue;
        size_t at = p.offset + p.header_size;
        // Stops inside the page once count is reached; i still moves on, so *next_page skips any
        // further packets of that page.
        for (size_t k = 0; k < p.header_size - ogg_fixed_header && packets.size() < count; ++k) {
            const size_t lacing = static_cast<unsigned char>(bytes[p.offset + ogg_fixed_header + k]);
            partial.append(bytes, at, lacing);
            at += lacing;
            if (lacing < 255) {
                packets.push_back(partial);
                partial.clear();
            }
        }
    }
    if (next_page)
        *next_page = i;
    return packets;
}

std::string ogg_make_pages(const std::vector<std::string>& packets, uint32_t serial, uint32_t first_sequence,
                           uint8_t first_flags)
{
    // Lacing values of all packets in a row, each with the packet it ends (or -1).
    std::vector<std::pair<unsigned char, size_t>> lacing;
    std::string body;
    for (size_t n = 0; n < packets.size(); ++n) {
        size_t left = packets[n].size();
        for (; left >= 255; left -= 255)
            lacing.push_back({255, std::string::npos});
        lacing.push_back({static_cast<unsigned char>(left), n});
        body += packets[n];
    }
    std::string out;
    size_t body_at = 0;
    uint32_t sequence = first_sequence;
    bool continued = false;
    // A 70000-byte packet needs 275 lacing values: the first page takes 255 of them with 65025
    // bytes, the second the other 20 with 4975. An empty packet list gives no pages.
    for (size_t first = 0; first < lacing.size(); first += 255) {
        const size_t last = std::min(lacing.size(), first + 255);
        std::string page(ogg_fixed_header, '\0');
        std::memcpy(&page[0], "OggS", 4);
        page[5] = static_cast<char>(first == 0 ? first_flags : (continued ? ogg_continued : 0));
        bool ends_packet = false;
        size_t page_body = 0;
        for (size_t k = first; k < last; ++k) {
            page.push_back(static_cast<char>(lacing[k].first));
            page_body += lacing[k].first;
            ends_packet = ends_packet || lacing[k].second != std::string::npos;
        }
        page[26] = static_cast<char>(last - first);
        // All ones, read back as -1, when no packet ends here, as on the first page of that
        // 70000-byte packet.
        const uint64_t granule = ends_packet ? 0 : ~uint64_t{0};
        put_le32(bytes_of(page) + 6, static_cast<uint32_t>(granule));
        put_le32(bytes_of(page) + 10, static_cast<uint32_t>(granule >> 32));
        put_le32(bytes_of(page) + 14, serial);
        put_le32(bytes_of(page) + 18, sequence++);
        page.append(body, body_at, page_body);
        body_at += page_body;
        ogg_set_crc(bytes_of(page), page.size());
        out += page;
        // A closing 255 means the packet is still open, even if only its final 0 is left for the
        // next page.
        continued = lacing[last - 1].first == 255;
    }
    return out;
}

std::string ogg_renumber_pages(const std::string& bytes)
{
    std::string out = bytes;
    // A serial seen for the first time starts at 0. Offsets from the input stay valid in out, as
    // no length changes.
    std::map<uint32_t, uint32_t> next;
    for (const ogg_page_ref& p : ogg_pages(bytes)) {
        put_le32(bytes_of(out) + p.offset + 18, next[p.serial]++);
        ogg_set_crc(bytes_of(out) + p.offset, p.size());
    }
    return out;
}

}  // namespace test_support
