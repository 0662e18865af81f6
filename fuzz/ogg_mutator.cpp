// libFuzzer custom mutator that damages Ogg files the way the decoder should
// see them damaged: inside pages (packet bytes, header fields, lacing
// values) and page by page (repeated, dropped, swapped, cut), and then puts a
// correct checksum on every page. libogg drops a page whose checksum is
// wrong, so without this nearly every mutation would only test that.
//
// The target says where the Ogg data starts with fuzz_ogg_offset (the
// per-file target keeps its settings in byte 0); bytes before it get the
// generic mutations.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ogg_pages.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Defined by each target: bytes before the Ogg data.
extern const size_t fuzz_ogg_offset;

using namespace test_support;

namespace {

using rng_type = std::minstd_rand;

size_t pick(rng_type& rng, size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

// Values that tend to reach the edges of a decoder's checks.
uint64_t interesting_value(rng_type& rng)
{
    static const uint64_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, ~uint64_t{0},
                                      uint64_t{1} << 62, 4096, 8192};
    return values[pick(rng, sizeof values / sizeof values[0])];
}

// The packet bytes of one page through libFuzzer's own mutations, keeping
// the page's length so its lacing still fits.
void mutate_body(std::string& ogg, const ogg_page_ref& p)
{
    if (p.body_size == 0)
        return;
    unsigned char* body = reinterpret_cast<unsigned char*>(&ogg[p.offset + p.header_size]);
    LLVMFuzzerMutate(body, p.body_size, p.body_size);
}

// A header field (flags, granule, serial, sequence) set to a chosen value or
// with a bit inverted.
void mutate_header_field(std::string& ogg, const ogg_page_ref& p, rng_type& rng)
{
    static const struct {
        size_t at, size;
    } fields[] = {{5, 1}, {6, 8}, {14, 4}, {18, 4}};
    const auto& f = fields[pick(rng, 4)];
    unsigned char* field = reinterpret_cast<unsigned char*>(&ogg[p.offset + f.at]);
    if (rng() & 1) {
        field[pick(rng, f.size)] ^= static_cast<unsigned char>(1u << pick(rng, 8));
    } else {
        const uint64_t v = interesting_value(rng);
        for (size_t i = 0; i < f.size; ++i)
            field[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// One lacing value changed, and the body grown or shrunk to match, so that
// the packet boundaries move while the page stays whole.
void mutate_lacing(std::string& ogg, const ogg_page_ref& p, rng_type& rng, size_t max_size)
{
    const size_t segments = p.header_size - ogg_fixed_header;
    if (segments == 0)
        return;
    const size_t i = pick(rng, segments);
    const size_t lacing_at = p.offset + ogg_fixed_header + i;
    const size_t old_value = static_cast<unsigned char>(ogg[lacing_at]);
    const size_t new_value = (rng() & 1) ? pick(rng, 256) : (old_value == 255 ? 0 : 255);
    size_t segment_at = p.offset + p.header_size;
    for (size_t k = 0; k < i; ++k)
        segment_at += static_cast<unsigned char>(ogg[p.offset + ogg_fixed_header + k]);
    if (new_value > old_value && ogg.size() + (new_value - old_value) > max_size)
        return;
    ogg[lacing_at] = static_cast<char>(new_value);
    if (new_value > old_value)
        ogg.insert(segment_at + old_value, new_value - old_value, static_cast<char>(rng()));
    else
        ogg.erase(segment_at + new_value, old_value - new_value);
}

// Page-level damage: a page repeated, dropped, moved, or the file cut
// inside a page.
void mutate_pages(std::string& ogg, const std::vector<ogg_page_ref>& pages, rng_type& rng, size_t max_size)
{
    const size_t i = pick(rng, pages.size());
    const ogg_page_ref& p = pages[i];
    switch (pick(rng, 4)) {
    case 0:
        if (ogg.size() + p.size() <= max_size)
            ogg = ogg_repeat_page(ogg, i);
        break;
    case 1:
        ogg = ogg_drop_page(ogg, i);
        break;
    case 2:
        ogg = ogg_swap_pages(ogg, i, pick(rng, pages.size()));
        break;
    default:
        ogg = ogg_cut(ogg, p.offset + pick(rng, p.size()));
        break;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed)
{
    rng_type rng(seed);
    const size_t offset = fuzz_ogg_offset;
    if (size <= offset || max_size <= offset || pick(rng, 16) == 0) {
        // Now and then the generic mutations over everything (the settings
        // bytes too), checksums fixed afterwards all the same.
        size = LLVMFuzzerMutate(data, size, max_size);
        if (size > offset && pick(rng, 8) != 0)
            ogg_fix_all_crcs(data + offset, size - offset);
        return size;
    }

    std::string ogg(reinterpret_cast<const char*>(data + offset), size - offset);
    const std::vector<ogg_page_ref> pages = ogg_pages(ogg);
    const size_t room = max_size - offset;
    if (pages.empty()) {
        return offset + LLVMFuzzerMutate(data + offset, size - offset, room);
    }
    const ogg_page_ref& p = pages[pick(rng, pages.size())];
    switch (pick(rng, 8)) {
    case 0:
    case 1:
    case 2:
        mutate_body(ogg, p);
        break;
    case 3:
        mutate_header_field(ogg, p, rng);
        break;
    case 4:
        mutate_lacing(ogg, p, rng, room);
        break;
    case 5:
        mutate_pages(ogg, pages, rng, room);
        break;
    case 6:
        // Bytes of another page of the same file copied in over this body.
        if (p.body_size > 0) {
            const ogg_page_ref& from = pages[pick(rng, pages.size())];
            const size_t n = std::min(p.body_size, from.body_size);
            if (n > 0)
                ogg.replace(p.offset + p.header_size, n, ogg, from.offset + from.header_size, n);
        }
        break;
    default:
        if (offset > 0)
            data[pick(rng, offset)] = static_cast<uint8_t>(rng());
        else
            mutate_body(ogg, p);
        break;
    }
    if (ogg.size() > room)
        ogg.resize(room);
    ogg_fix_all_crcs(reinterpret_cast<unsigned char*>(&ogg[0]), ogg.size());
    std::memcpy(data + offset, ogg.data(), ogg.size());
    return offset + ogg.size();
}
