#include "output/sample_pack.h"

#include <cstddef>
#include <cstring>


#include "output/channel_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// On a little-endian host a word's memory image already is its file layout.
inline bool host_is_little_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// The low bytes of v, least significant first.
template <size_t bytes>
inline void put_le(unsigned char* p, uint32_t v)
{
    if (bytes == 2 && host_is_little_endian()) {
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, 2);
        return;
    }
    if (bytes == 4 && host_is_little_endian()) {
        std::memcpy(p, &v, 4);
        return;
    }
    for (size_t k = 0; k < bytes; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// The file's four bytes of a float given by its bits, as the writer has
// always written them: composed from the value's exponent and fraction, so
// zero of either sign and NaN are 0, and the bits of a subnormal come out
// as that composition makes them (an exponent field of the value's binary
// exponent + 126, taken modulo 256).
inline uint32_t file_float_bits(uint32_t bits)
{
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude == 0 || magnitude > 0x7F800000u)
        return 0;
    if ((bits & 0x7F800000u) != 0)
        return bits;
    // A subnormal: fraction f of n significant bits is f * 2^-149, so the
    // exponent is n - 149 and the fraction's bits move up to the top.
    int n = 0;
    for (uint32_t f = magnitude; f != 0; f >>= 1)
        ++n;
    const uint32_t fraction = (magnitude << (24 - n)) & 0x7FFFFFu;
    const uint32_t biased = static_cast<uint32_t>(n - 23) & 0xFFu;
    return (bits & 0x80000000u) | (biased << 23) | fraction;
}

// The float of a value on the 32-bit grid: 2^-31 is a power of two, so the
// product is the value's nearest float scaled exactly.
inline uint32_t grid_float_bits(int32_t v)
{
    const float f = static_cast<float>(v) * 4.656612873077393e-10f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return file_float_bits(bits);
}

template <size_t bytes, typename Convert>
void interleave(const int32_t* const* channel_values, unsigned char* dst, unsigned channels, unsigned frames,
                Convert convert)
{
    if (channels == 2) {
        // Stereo, the common case, in one pass over both channels.
        const int32_t* __restrict left = channel_values[0];
        const int32_t* __restrict right = channel_values[1];
        unsigned char* __restrict out = dst;
        // A size_t index: with an unsigned one, the offsets could wrap, and
        // the compiler would not vectorise the loop.
        const size_t n = frames;
        for (size_t j = 0; j < n; ++j) {
            put_le<bytes>(out + 2 * bytes * j, convert(left[j]));
            put_le<bytes>(out + 2 * bytes * j + bytes, convert(right[j]));
        }
        return;
    }
    // Each channel's values keep their column; only the column moves to the
    // channel's speaker slot.
    const unsigned char* slots = channel_order_wave_slots(channels);
    const size_t stride = static_cast<size_t>(channels) * bytes;
    for (unsigned c = 0; c < channels; ++c) {
        const int32_t* src = channel_values[c];
        unsigned char* out = dst + (slots ? slots[c] : c) * bytes;
        for (unsigned j = 0; j < frames; ++j, out += stride)
            put_le<bytes>(out, convert(src[j]));
    }
}

// 16-bit stereo on a little-endian host: the two samples of a frame are the
// low and high half of one 32-bit word, and composing those vectorises
// better than storing 16-bit words.
void interleave_stereo16(const int32_t* const* channel_values, unsigned char* dst, unsigned frames)
{
    const int32_t* __restrict left = channel_values[0];
    const int32_t* __restrict right = channel_values[1];
    unsigned char* __restrict out = dst;
    const size_t n = frames;
    for (size_t j = 0; j < n; ++j) {
        const uint32_t frame =
            static_cast<uint16_t>(left[j]) | (static_cast<uint32_t>(static_cast<uint16_t>(right[j])) << 16);
        std::memcpy(out + 4 * j, &frame, 4);
    }
}

// 24-bit mono or stereo on a little-endian host: each sample stored as a
// 4-byte word at its place, whose top byte the next sample's store writes
// over; the last sample, which has no next one, byte by byte.
void pack24_le(const int32_t* const* channel_values, unsigned char* dst, unsigned channels, unsigned frames)
{
    const size_t samples = static_cast<size_t>(frames) * channels;
    unsigned char* __restrict out = dst;
    const size_t last = samples - 1;
    if (channels == 2) {
        const int32_t* __restrict left = channel_values[0];
        const int32_t* __restrict right = channel_values[1];
        const size_t n = frames - 1;
        for (size_t j = 0; j < n; ++j) {
            std::memcpy(out + 6 * j, &left[j], 4);
            std::memcpy(out + 6 * j + 3, &right[j], 4);
        }
        std::memcpy(out + 6 * n, &left[n], 4);
        put_le<3>(out + 3 * last, static_cast<uint32_t>(right[n]));
        return;
    }
    const int32_t* __restrict mono = channel_values[0];
    for (size_t j = 0; j < last; ++j)
        std::memcpy(out + 3 * j, &mono[j], 4);
    put_le<3>(out + 3 * last, static_cast<uint32_t>(mono[last]));
}

}  // namespace

void pack_samples(const int32_t* const* channel_values, unsigned char* out, unsigned channels, unsigned frames,
                  const output_format& format, sample_grid grid)
{
    channels &= 0xFF;
    switch (format.word) {
    case packed_word::byte8:
        interleave<1>(channel_values, out, channels, frames,
                      [](int32_t v) { return static_cast<uint32_t>(v) ^ 0x80u; });
        break;
    case packed_word::int16:
        if (channels == 2 && host_is_little_endian())
            interleave_stereo16(channel_values, out, frames);
        else
            interleave<2>(channel_values, out, channels, frames, [](int32_t v) { return static_cast<uint32_t>(v); });
        break;
    case packed_word::int32:
        if (format.bytes_per_sample == 3 && channels <= 2 && host_is_little_endian() && frames > 0) {
            pack24_le(channel_values, out, channels, frames);
            break;
        }
        if (format.bytes_per_sample == 3)
            interleave<3>(channel_values, out, channels, frames, [](int32_t v) { return static_cast<uint32_t>(v); });
        else
            interleave<4>(channel_values, out, channels, frames, [](int32_t v) { return static_cast<uint32_t>(v); });
        break;
    case packed_word::float32:
        if (grid == sample_grid::full) {
            // The quantiser left the floats' own bits in the slots.
            interleave<4>(channel_values, out, channels, frames,
                          [](int32_t v) { return file_float_bits(static_cast<uint32_t>(v)); });
            break;
        }
        interleave<4>(channel_values, out, channels, frames, [](int32_t v) { return grid_float_bits(v); });
        break;
    }
}

void pack_decoded16(const int32_t* const* channel_values, unsigned char* out, unsigned channels, unsigned frames)
{
    channels &= 0xFF;
    size_t done = 0;
#if defined(__SSE2__)
    // packssdw holds a 32-bit value to 16 bits exactly as decoded16_of
    // does, after the same arithmetic shift; the interleaving is unpacking.
    // Mono and stereo go eight frames at a time, the rest below.
    if (channels == 2) {
        const int32_t* left = channel_values[0];
        const int32_t* right = channel_values[1];
        for (; done + 8 <= frames; done += 8) {
            for (size_t h = done; h < done + 8; h += 4) {
                const __m128i l = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + h)), 9);
                const __m128i r = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + h)), 9);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * h),
                                 _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
            }
        }
    } else if (channels == 1) {
        const int32_t* mono = channel_values[0];
        for (; done + 8 <= frames; done += 8) {
            const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mono + done)), 9);
            const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mono + done + 4)), 9);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm_packs_epi32(a, b));
        }
    }
#endif
    if (done == frames)
        return;
    if (done == 0) {
        interleave<2>(channel_values, out, channels, frames,
                      [](int32_t v) { return static_cast<uint32_t>(decoded16_of(v)); });
        return;
    }
    const int32_t* rest[2] = {channel_values[0] + done, channels == 2 ? channel_values[1] + done : nullptr};
    interleave<2>(rest, out + 2 * channels * done, channels, static_cast<unsigned>(frames - done),
                  [](int32_t v) { return static_cast<uint32_t>(decoded16_of(v)); });
}
