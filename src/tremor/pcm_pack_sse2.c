/* ov_read's packing with SSE2: packssdw saturates a 32-bit value to 16 bits
   exactly as CLIP_TO_15 holds it, and the arithmetic shift is the same; the
   interleaving is unpacking. Mono and stereo go eight frames at a time, the
   rest of them and other layouts through the portable form (dsp.c). */
#include <emmintrin.h>

#include "dsp.h"

void tremor_pack16_sse2(ogg_int32_t** pcm, int channels, long frames, short* out)
{
    long j = 0;
    if (channels == 2) {
        const ogg_int32_t* left = pcm[0];
        const ogg_int32_t* right = pcm[1];
        for (; j + 8 <= frames; j += 8) {
            for (int h = 0; h < 8; h += 4) {
                const __m128i l = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(left + j + h)), 9);
                const __m128i r = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(right + j + h)), 9);
                const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
                _mm_storeu_si128((__m128i*)(out + 2 * (j + h)), packed);
            }
        }
    } else if (channels == 1) {
        const ogg_int32_t* mono = pcm[0];
        for (; j + 8 <= frames; j += 8) {
            const __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(mono + j)), 9);
            const __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(mono + j + 4)), 9);
            _mm_storeu_si128((__m128i*)(out + j), _mm_packs_epi32(a, b));
        }
    }
    if (j < frames) {
        ogg_int32_t* rest[256];
        for (int c = 0; c < channels; c++)
            rest[c] = pcm[c] + j;
        tremor_pack16_portable(rest, channels, frames - j, out + j * channels);
    }
}
