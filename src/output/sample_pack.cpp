#include "output/sample_pack.h"

#include <cstddef>
#include <cstring>

#include "output/channel_order.h"
#include "samples/output_format.h"

namespace {

template <typename Word, typename Convert>
void interleave(int32_t* const* channel_values, Word* dst, unsigned channels, unsigned frames,
                Convert convert)
{
    if (channels == 2) {
        // Stereo, the common case, in one pass over both channels.
        const int32_t* __restrict left = channel_values[0];
        const int32_t* __restrict right = channel_values[1];
        Word* __restrict out = dst;
        // A size_t index: with an unsigned one, 2 * j could wrap, and the
        // compiler would not vectorise the loop.
        const size_t n = frames;
        for (size_t j = 0; j < n; ++j) {
            out[2 * j] = convert(left[j]);
            out[2 * j + 1] = convert(right[j]);
        }
        return;
    }
    // Each channel's values keep their column; only the column moves to the
    // channel's speaker slot.
    const unsigned char* slots = channel_order_wave_slots(channels);
    for (unsigned c = 0; c < channels; ++c) {
        const int32_t* src = channel_values[c];
        Word* out = dst + (slots ? slots[c] : c);
        for (unsigned j = 0; j < frames; ++j, out += channels)
            *out = convert(src[j]);
    }
}

// On a little-endian host the two 16-bit words of a frame are the low and
// high half of one 32-bit word, and composing those vectorises better than
// storing 16-bit words.
inline bool host_is_little_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void interleave_stereo16(int32_t* const* channel_values, void* dst, unsigned frames)
{
    const int32_t* __restrict left = channel_values[0];
    const int32_t* __restrict right = channel_values[1];
    unsigned char* __restrict out = static_cast<unsigned char*>(dst);
    const size_t n = frames;
    for (size_t j = 0; j < n; ++j) {
        const uint32_t frame = static_cast<uint16_t>(left[j]) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(right[j])) << 16);
        std::memcpy(out + 4 * j, &frame, 4);
    }
}

}  // namespace

void* pack_samples(int32_t* const* channel_values, void* dst, unsigned channels, unsigned frames,
                   unsigned format_code, sample_grid grid)
{
    channels &= 0xFF;
    const output_format* format = output_format_lookup(static_cast<int>(format_code & 0xFF));
    if (!format)
        return dst;
    switch (format->word) {
    case packed_word::byte8:
        interleave(channel_values, static_cast<uint8_t*>(dst), channels, frames,
                   [](int32_t v) { return static_cast<uint8_t>(v); });
        break;
    case packed_word::int16:
        if (channels == 2 && host_is_little_endian()) {
            interleave_stereo16(channel_values, dst, frames);
            break;
        }
        interleave(channel_values, static_cast<int16_t*>(dst), channels, frames,
                   [](int32_t v) { return static_cast<int16_t>(v); });
        break;
    case packed_word::int32:
        interleave(channel_values, static_cast<int32_t*>(dst), channels, frames,
                   [](int32_t v) { return v; });
        break;
    case packed_word::float32:
        if (grid == sample_grid::full) {
            // The quantiser left the floats' own bits in the slots.
            interleave(channel_values, static_cast<float*>(dst), channels, frames, [](int32_t v) {
                float f;
                std::memcpy(&f, &v, sizeof f);
                return f;
            });
            break;
        }
        // 2^-31 is a power of two, so the product is the value's nearest
        // float scaled exactly.
        interleave(channel_values, static_cast<float*>(dst), channels, frames,
                   [](int32_t v) { return static_cast<float>(v) * 4.656612873077393e-10f; });
        break;
    }
    return dst;
}
