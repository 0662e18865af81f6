// The dither block entry with the plain path in AVX2 lanes, four samples at
// a time, for processors that have AVX2 (cpu_level_avx2); the shaped
// path is dither_block_sse2()'s. The plain path's steps are those of
// plain_run_portable(), in the same IEEE operations and order, with the grid
// values formed as plain_constants describes, so the output and the state
// left behind are the same (the tests compare them).
//
// This file is compiled for AVX2: it calls no inline function of another
// file, so that no AVX2 copy of one can stand in for the others' at link
// time (dither_noise.h's have internal linkage).
#include <immintrin.h>

#include "samples/dither_steps.h"

namespace {

// The plain path's constants in four lanes (plain_constants).
struct plain_vectors {
    __m256d amplitude;
    __m256d factor;
    __m256d lowest;
    __m256d highest;
    __m256d base;
    __m128i shift;
    __m256i bias;
};

// Shift counts that give the values of steps 1 to 16 of noise_words: step i
// is (a >> (16 - i)) ^ (b >> i) in the low 32 bits. The lanes of the first
// of a pair of vectors take steps {1, 2, 5, 6} of eight and the second
// {3, 4, 7, 8}, so that one in-lane shuffle puts the eight in order.
alignas(32) const int64_t noise_shifts[2][4][4] = {
    {{15, 14, 11, 10}, {1, 2, 5, 6}, {13, 12, 9, 8}, {3, 4, 7, 8}},
    {{7, 6, 3, 2}, {9, 10, 13, 14}, {5, 4, 1, 0}, {11, 12, 15, 16}},
};

// Values of eight steps (half 0: steps 1-8, half 1: 9-16), in order.
inline __m256i noise_eight(__m256i a, __m256i b, int half)
{
    const __m256i* s = reinterpret_cast<const __m256i*>(noise_shifts[half]);
    const __m256i first = _mm256_xor_si256(_mm256_srlv_epi64(a, _mm256_load_si256(s)),
                                           _mm256_srlv_epi64(b, _mm256_load_si256(s + 1)));
    const __m256i second = _mm256_xor_si256(_mm256_srlv_epi64(a, _mm256_load_si256(s + 2)),
                                            _mm256_srlv_epi64(b, _mm256_load_si256(s + 3)));
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                                 _MM_SHUFFLE(2, 0, 2, 0)));
}

// Four samples of the plain path from their random values, each grid value
// shifted into the low half of its 64-bit lane. before holds trunc of the
// random value before them in its first lane (and the rest of theirs
// moved up a lane), and receives theirs so for the next four. trunc is
// taken as a double: for these values (|r| < 2^31) it is the integer's
// value, and where it is -0 rather than 0 the difference r - trunc is
// the same, r being +0 then.
inline __m256i plain_four(const int32_t* s, __m128i values, __m256d& before, const plain_vectors& k)
{
    const __m256d r = _mm256_mul_pd(_mm256_cvtepi32_pd(values), k.amplitude);
    // trunc of lanes 3, 0, 1, 2: lane 0 is the next four's.
    const __m256d moved = _mm256_permute4x64_pd(_mm256_round_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                                _MM_SHUFFLE(2, 1, 0, 3));
    const __m256d d = _mm256_sub_pd(r, _mm256_blend_pd(moved, before, 1));
    before = moved;
    const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                    k.factor);
    const __m256d y = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(d, x), k.lowest), k.highest);
    return _mm256_srl_epi64(_mm256_castpd_si256(_mm256_add_pd(y, k.base)), k.shift);
}

// Eight samples at s: their output values in place.
inline void plain_eight(int32_t* s, __m256i values, __m256d& before, const plain_vectors& k)
{
    const __m256i q0 = plain_four(s, _mm256_castsi256_si128(values), before, k);
    const __m256i q1 = plain_four(s + 4, _mm256_extracti128_si256(values, 1), before, k);
    const __m256i mixed = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(q0), _mm256_castsi256_ps(q1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i out = _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), _mm256_sub_epi32(out, k.bias));
}

// The plain path for one channel, sixteen samples at a time; the rest goes
// the portable way.
void plain_run(dither_state& state, int channel, int frames, int32_t* s, const output_steps& o)
{
    plain_constants c;
    if (!plain_constants_for(state, o, &c)) {
        plain_run_portable(&state, channel, s, frames, o);
        return;
    }
    const plain_vectors k{_mm256_set1_pd(c.amplitude), _mm256_set1_pd(c.factor), _mm256_set1_pd(c.lowest),
                          _mm256_set1_pd(c.highest),   _mm256_set1_pd(c.base),   _mm_cvtsi32_si128(c.shift),
                          _mm256_set1_epi32(static_cast<int32_t>(c.bias))};
    uint32_t a = state.noise_reg_a;
    uint32_t b = state.noise_reg_b;
    __m256d before = _mm256_set1_pd(static_cast<double>(state.last_random[channel]));
    int i = 0;
    for (; i + 16 <= frames; i += 16) {
        const noise_words w = noise_take16(a, b);
        const __m256i wa = _mm256_set1_epi64x(static_cast<int64_t>(w.a));
        const __m256i wb = _mm256_set1_epi64x(static_cast<int64_t>(w.b));
        plain_eight(s + i, noise_eight(wa, wb, 0), before, k);
        plain_eight(s + i + 8, noise_eight(wa, wb, 1), before, k);
    }
    state.noise_reg_a = a;
    state.noise_reg_b = b;
    state.last_random[channel] = static_cast<int32_t>(_mm256_cvtsd_f64(before));
    plain_run_portable(&state, channel, s + i, frames - i, o);
}

}  // namespace

void dither_block_avx2(dither_state* state, int32_t* const* samples, int channels, int frames,
                       const output_steps& o)
{
    if (state->dither_type != 0) {
        dither_block_sse2(state, samples, channels, frames, o);
        return;
    }
    for (int c = 0; c < channels; ++c)
        plain_run(*state, c, frames, samples[c], o);
}
