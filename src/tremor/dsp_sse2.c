/* Channel coupling with SSE2, branch-free. With d = -ang where mag > 0 and
   ang elsewhere, Tremor's four cases come to: where ang > 0, mag stays and
   ang becomes mag + d; elsewhere ang becomes mag and mag becomes mag - d.
   The sums wrap in 32 bits as Tremor's do. */
#include <emmintrin.h>

#include "dsp.h"

void tremor_couple_sse2(ogg_int32_t* mag, ogg_int32_t* ang, long n)
{
    const __m128i zero = _mm_setzero_si128();
    long j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128i m = _mm_loadu_si128((const __m128i*)(mag + j));
        const __m128i a = _mm_loadu_si128((const __m128i*)(ang + j));
        const __m128i m_positive = _mm_cmpgt_epi32(m, zero);
        const __m128i a_positive = _mm_cmpgt_epi32(a, zero);
        const __m128i d = _mm_sub_epi32(_mm_xor_si128(a, m_positive), m_positive);
        const __m128i new_m = _mm_or_si128(_mm_and_si128(a_positive, m),
                                           _mm_andnot_si128(a_positive, _mm_sub_epi32(m, d)));
        const __m128i new_a = _mm_or_si128(_mm_and_si128(a_positive, _mm_add_epi32(m, d)),
                                           _mm_andnot_si128(a_positive, m));
        _mm_storeu_si128((__m128i*)(mag + j), new_m);
        _mm_storeu_si128((__m128i*)(ang + j), new_a);
    }
    tremor_couple_portable(mag + j, ang + j, n - j);
}
