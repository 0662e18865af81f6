/* The loops of dsp.h with AVX2. Coupling as in dsp_sse2.c, eight values at
   a time. The products are Tremor's 32x32->64-bit signed multiplies
   (vpmuldq on the even lanes, and on the odd lanes moved down), of which
   MULT31 keeps the high word shifted left once and MULT31_SHIFT15 bits 15
   to 46. */
#include <immintrin.h>

#include "dsp.h"

#define load(p) _mm256_loadu_si256((const __m256i*)(p))
#define store(p, v) _mm256_storeu_si256((__m256i*)(p), (v))

void tremor_couple_avx2(ogg_int32_t* mag, ogg_int32_t* ang, long n)
{
    const __m256i zero = _mm256_setzero_si256();
    long j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i m = load(mag + j), a = load(ang + j);
        const __m256i m_positive = _mm256_cmpgt_epi32(m, zero);
        const __m256i a_positive = _mm256_cmpgt_epi32(a, zero);
        const __m256i d = _mm256_sub_epi32(_mm256_xor_si256(a, m_positive), m_positive);
        store(mag + j, _mm256_blendv_epi8(_mm256_sub_epi32(m, d), m, a_positive));
        store(ang + j, _mm256_blendv_epi8(m, _mm256_add_epi32(m, d), a_positive));
    }
    tremor_couple_portable(mag + j, ang + j, n - j);
}

/* Floor 1's line: Tremor steps along it with Bresenham's error term, which
   after k steps has carried floor(k * ady / adx) times; that quotient is
   computed for eight positions at once by multiplying with a rounded-up
   reciprocal m = ceil(2^s / adx), exact for every numerator below 2^28
   (s = 28 + ceil(log2 adx): the error term of m times a numerator stays
   below 2^s). Positions past the line are held inside the table. */
void tremor_line_factors_avx2(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady,
                              int adx, const ogg_int32_t* table)
{
    int bits = 0;
    while ((1 << bits) < adx)
        bits++;
    const int s = 28 + bits;
    const unsigned long long m = ((1ull << s) + (unsigned)adx - 1) / (unsigned)adx;
    const __m256i reciprocal = _mm256_set1_epi64x((long long)m);
    const __m128i shift = _mm_cvtsi32_si128(s);
    const __m256i step_ady = _mm256_set1_epi32(ady), step_base = _mm256_set1_epi32(base);
    const __m256i start = _mm256_set1_epi32(y0), sign = _mm256_set1_epi32(falling ? -1 : 0);
    const __m256i low = _mm256_setzero_si256(), high = _mm256_set1_epi32(255);
    __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = x0; x < end; x += 8, k = _mm256_add_epi32(k, _mm256_set1_epi32(8))) {
        const __m256i num = _mm256_mullo_epi32(k, step_ady);
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(num, reciprocal), shift);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(num, 32), reciprocal), shift);
        const __m256i carried = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
        __m256i y = _mm256_add_epi32(start, _mm256_mullo_epi32(k, step_base));
        y = _mm256_add_epi32(y, _mm256_sub_epi32(_mm256_xor_si256(carried, sign), sign));
        y = _mm256_min_epi32(_mm256_max_epi32(y, low), high);
        store(factor + x, _mm256_i32gather_epi32((const int*)table, y, 4));
    }
}

/* The 64-bit products of the even lanes and of the odd lanes. */
static inline void products(__m256i x, __m256i y, __m256i* even, __m256i* odd)
{
    *even = _mm256_mul_epi32(x, y);
    *odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32));
}

static inline __m256i mult31(__m256i x, __m256i y)
{
    __m256i even, odd;
    products(x, y, &even, &odd);
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
    return _mm256_slli_epi32(high, 1);
}

void tremor_scale15_avx2(ogg_int32_t* d, const ogg_int32_t* factor, long n)
{
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i even, odd;
        products(load(d + i), load(factor + i), &even, &odd);
        store(d + i, _mm256_blend_epi32(_mm256_srli_epi64(even, 15), _mm256_slli_epi64(odd, 17), 0xaa));
    }
    tremor_scale15_portable(d + i, factor + i, n - i);
}

void tremor_window31_avx2(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed)
{
    long i = 0;
    if (w_reversed) {
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        for (; i + 8 <= n; i += 8) {
            const __m256i wv = _mm256_permutevar8x32_epi32(load(w + n - 8 - i), reverse);
            store(d + i, mult31(load(d + i), wv));
        }
        tremor_window31_portable(d + i, w, n - i, 1);
    } else {
        for (; i + 8 <= n; i += 8)
            store(d + i, mult31(load(d + i), load(w + i)));
        tremor_window31_portable(d + i, w + i, n - i, 0);
    }
}
