#include "output/sample_pack.h"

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
        for (unsigned j = 0; j < frames; ++j) {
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

}  // namespace

void* pack_samples(int32_t* const* channel_values, void* dst, unsigned channels, unsigned frames,
                   unsigned format_code)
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
        interleave(channel_values, static_cast<int16_t*>(dst), channels, frames,
                   [](int32_t v) { return static_cast<int16_t>(v); });
        break;
    case packed_word::int32:
        interleave(channel_values, static_cast<int32_t*>(dst), channels, frames,
                   [](int32_t v) { return v; });
        break;
    case packed_word::float32:
        // 2^-31 is a power of two, so the product is the value's nearest
        // float scaled exactly.
        interleave(channel_values, static_cast<float*>(dst), channels, frames,
                   [](int32_t v) { return static_cast<float>(v) * 4.656612873077393e-10f; });
        break;
    }
    return dst;
}
