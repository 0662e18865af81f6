// The dither block entry with the plain path in AVX-512 lanes, eight
// samples at a time, for processors that have AVX-512F and run it at full
// speed (cpu_level_avx512); the shaped path is dither_block_sse2()'s. The
// plain path's steps are those of plain_run_portable(), in the same IEEE
// operations and order, with the grid values formed as plain_constants
// describes, so the output and the state left behind are the same (the tests
// compare them). The steps are those of the AVX2 form, with AVX-512's
// narrowing moves, lane shifts and truncation in place of its shuffles.
//
// This file is compiled for AVX-512F: it calls no inline function of
// another file, so that no AVX-512 copy of one can stand in for the others'
// at link time (dither_noise.h's have internal linkage).
#include <immintrin.h>

#include "samples/dither_steps.h"

namespace {

// The plain path's constants in eight lanes (plain_constants).
struct plain_vectors {
    __m512d amplitude;
    __m512d factor;
    __m512d lowest;
    __m512d highest;
    __m512d base;
    __m128i shift;
    __m256i bias;
    __m256i top16;    // decoded16_of's range
    __m256i bottom16;
};

plain_vectors vectors_of(const plain_constants& c)
{
    return {_mm512_set1_pd(c.amplitude), _mm512_set1_pd(c.factor), _mm512_set1_pd(c.lowest),
            _mm512_set1_pd(c.highest),   _mm512_set1_pd(c.base),   _mm_cvtsi32_si128(c.shift),
            _mm256_set1_epi32(static_cast<int32_t>(c.bias)), _mm256_set1_epi32(32767),
            _mm256_set1_epi32(-32768)};
}

// Values of eight steps, in order: steps 8g + 1 to 8g + 8 of the n steps
// of noise_words, step i being (a >> (n - i)) ^ (b >> i) in the low 32
// bits.
template <int n, int g>
inline __m256i noise_eight(__m512i a, __m512i b)
{
    constexpr int i = 8 * g + 1;
    const __m512i sa = _mm512_set_epi64(n - i - 7, n - i - 6, n - i - 5, n - i - 4, n - i - 3, n - i - 2,
                                        n - i - 1, n - i);
    const __m512i sb = _mm512_set_epi64(i + 7, i + 6, i + 5, i + 4, i + 3, i + 2, i + 1, i);
    return _mm512_cvtepi64_epi32(_mm512_xor_si512(_mm512_srlv_epi64(a, sa), _mm512_srlv_epi64(b, sb)));
}

// Eight samples at s: their output values in place. Narrowed, the slots'
// values are Tremor's, each taken as decoded16_of's (shifted down by 9 and
// held to 16 bits) as it is read. before holds trunc of the random value
// before them in its last lane, and receives theirs. trunc is taken as a
// double: for these values (|r| < 2^31) it is the integer's value, and where
// it is -0 rather than 0 the difference r - trunc is the same, r being +0
// then.
template <bool narrow>
inline void plain_eight(int32_t* s, __m256i values, __m512d& before, const plain_vectors& k)
{
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (narrow)
        in = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(in, 9), k.top16), k.bottom16);
    const __m512d r = _mm512_mul_pd(_mm512_cvtepi32_pd(values), k.amplitude);
    const __m512d t = _mm512_roundscale_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // trunc of the value before each: the last lane of before, then lanes 0-6.
    const __m512d previous =
        _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(t), _mm512_castpd_si512(before), 7));
    before = t;
    const __m512d d = _mm512_sub_pd(r, previous);
    const __m512d x = _mm512_mul_pd(_mm512_cvtepi32_pd(in), k.factor);
    const __m512d y = _mm512_min_pd(_mm512_max_pd(_mm512_add_pd(d, x), k.lowest), k.highest);
    const __m512i q = _mm512_srl_epi64(_mm512_castpd_si512(_mm512_add_pd(y, k.base)), k.shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), _mm256_sub_epi32(_mm512_cvtepi64_epi32(q), k.bias));
}

// The plain path for one channel, eight samples at a time; the rest goes the
// portable way.
template <bool narrow>
void plain_run(dither_state& state, int channel, int frames, int32_t* s, const output_steps& o,
               const plain_vectors& k)
{
    uint32_t a = state.noise_reg_a;
    uint32_t b = state.noise_reg_b;
    __m512d before = _mm512_set1_pd(static_cast<double>(state.last_random[channel]));
    // 24 steps of the generator at a time, the most its word-wide form
    // takes that is a multiple of eight; then 16 or 8 more.
    int i = 0;
    for (; i + 24 <= frames; i += 24) {
        const noise_words w = noise_take<24>(a, b);
        const __m512i wa = _mm512_set1_epi64(static_cast<int64_t>(w.a));
        const __m512i wb = _mm512_set1_epi64(static_cast<int64_t>(w.b));
        plain_eight<narrow>(s + i, noise_eight<24, 0>(wa, wb), before, k);
        plain_eight<narrow>(s + i + 8, noise_eight<24, 1>(wa, wb), before, k);
        plain_eight<narrow>(s + i + 16, noise_eight<24, 2>(wa, wb), before, k);
    }
    if (i + 16 <= frames) {
        const noise_words w = noise_take<16>(a, b);
        const __m512i wa = _mm512_set1_epi64(static_cast<int64_t>(w.a));
        const __m512i wb = _mm512_set1_epi64(static_cast<int64_t>(w.b));
        plain_eight<narrow>(s + i, noise_eight<16, 0>(wa, wb), before, k);
        plain_eight<narrow>(s + i + 8, noise_eight<16, 1>(wa, wb), before, k);
        i += 16;
    }
    if (i + 8 <= frames) {
        const noise_words w = noise_take<8>(a, b);
        plain_eight<narrow>(s + i, noise_eight<8, 0>(_mm512_set1_epi64(static_cast<int64_t>(w.a)),
                                                     _mm512_set1_epi64(static_cast<int64_t>(w.b))),
                            before, k);
        i += 8;
    }
    state.noise_reg_a = a;
    state.noise_reg_b = b;
    // The last lane: the top half's last.
    const __m256d top = _mm512_extractf64x4_pd(before, 1);
    state.last_random[channel] = static_cast<int32_t>(_mm256_cvtsd_f64(_mm256_permute4x64_pd(top, 3)));
    if (i < frames)
        plain_run_portable(&state, channel, s + i, frames - i, o);
}

}  // namespace

void dither_block_avx512(dither_state* state, int32_t* const* samples, int channels, int frames,
                         const output_steps& o)
{
    if (state->dither_type != 0) {
        dither_block_sse2(state, samples, channels, frames, o);
        return;
    }
    plain_constants c;
    if (!plain_constants_for(*state, o, &c)) {
        for (int ch = 0; ch < channels; ++ch)
            plain_run_portable(state, ch, samples[ch], frames, o);
        return;
    }
    const plain_vectors k = vectors_of(c);
    for (int ch = 0; ch < channels; ++ch) {
        if (o.narrow)
            plain_run<true>(*state, ch, frames, samples[ch], o, k);
        else
            plain_run<false>(*state, ch, frames, samples[ch], o, k);
    }
}
