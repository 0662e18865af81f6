/*
 * Derives the integer formats' constants from their word length at compile time and serves them by
 * format code, and narrows Tremor's values to 16 bits in place, eight at a time under SSE2.
 */
#include "samples/output_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr output_format integer_row(int code, int bits, packed_word word)
{
    // For 16 bits: shift 16, divisor 65536, rounding offset 32767.5, limits -32768 and 32767.
    const int shift = 32 - bits;
    const int64_t divisor = int64_t(1) << shift;
    return {code,
            bits,
            bits / 8,
            false,
            divisor,
            shift,
            static_cast<double>(divisor - 1) / 2.0,
            -(int64_t(1) << (bits - 1)),
            (int64_t(1) << (bits - 1)) - 1,
            word,
            1};
}

// Codes 1 to 5. The float format takes none of the integer constants.
constexpr output_format format_table[5] = {
    integer_row(1, 8, packed_word::byte8),
    integer_row(2, 16, packed_word::int16),
    integer_row(3, 24, packed_word::int32),
    integer_row(4, 32, packed_word::int32),
    {5, 32, 4, true, 0, 0, 0.0, 0, 0, packed_word::float32, 3},
};

}  // namespace

const output_format* output_format_lookup(int format_code)
{
    if (format_code < 1 || format_code > 5)
        return nullptr;
    // Relies on the rows standing in code order; the row is static, so the pointer stays valid.
    return &format_table[format_code - 1];
}

void narrow_to_decoded16(int32_t* values, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Held to 16 bits by packssdw, then widened again with their sign.
    for (; i + 8 <= count; i += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(values + i);
        const __m128i a = _mm_srai_epi32(_mm_loadu_si128(at), 9);
        const __m128i b = _mm_srai_epi32(_mm_loadu_si128(at + 1), 9);
        const __m128i held = _mm_packs_epi32(a, b);
        // Pairing each 16-bit value with itself puts a copy in the lane's upper half, so the
        // arithmetic shift extends its sign: 0xFFFEFFFE becomes -2.
        _mm_storeu_si128(at, _mm_srai_epi32(_mm_unpacklo_epi16(held, held), 16));
        _mm_storeu_si128(at + 1, _mm_srai_epi32(_mm_unpackhi_epi16(held, held), 16));
    }
#endif
    // Takes the up to seven values left over, or the whole array without SSE2.
    for (; i < count; ++i)
        values[i] = decoded16_of(values[i]);
}
