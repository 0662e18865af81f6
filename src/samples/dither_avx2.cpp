// The dither block entry with the plain path in AVX2 lanes, eight samples
// at a time, for processors that have AVX2 (cpu_level_avx2); the shaped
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

// The plain path's constants in AVX2 lanes (plain_constants).
struct plain_vectors {
    __m256d amplitude;
    __m256d factor;
    __m256d lowest;
    __m256d highest;
    __m256d base;
    __m256i shift;    // in each 64-bit lane
    __m256i shift_up; // 32 less shift, in each 64-bit lane
    __m256i bias;
    __m256i lower;    // the range of an output value, in each 32-bit lane
    __m256i upper;
    __m256i top16;    // decoded16_of's range
    __m256i bottom16;
    __m256i parted;   // the order of eight slots that puts the even ones first
};

plain_vectors vectors_of(const plain_constants& c, const output_steps& o)
{
    return {_mm256_set1_pd(c.amplitude),
            _mm256_set1_pd(c.factor),
            _mm256_set1_pd(c.lowest),
            _mm256_set1_pd(c.highest),
            _mm256_set1_pd(c.base),
            _mm256_set1_epi64x(c.shift),
            _mm256_set1_epi64x(32 - c.shift),
            _mm256_set1_epi32(static_cast<int32_t>(c.bias)),
            _mm256_set1_epi32(static_cast<int32_t>(o.lower_limit)),
            _mm256_set1_epi32(static_cast<int32_t>(o.upper_limit)),
            _mm256_set1_epi32(32767),
            _mm256_set1_epi32(-32768),
            _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)};
}

// Whether the quotient can be held to the range after the division, in
// 32-bit lanes, instead of y before it: so where every y of the block has
// |y| < 2^33, which keeps S = y + base in [2^52, 2^53), and the quotient
// fits in 32 bits. |y| <= |r| + |trunc| + |x|, with |r| at most 2^31 times
// the amplitude, any trunc (last_random's too) at most 2^31, and |x| at most
// 2^15 times |factor| for narrowed values (decoded16_of's range) or 2^31
// for others.
bool quotient_fits(const plain_constants& c, const output_steps& o)
{
    const double most_s = o.narrow ? 32768.0 : 2147483648.0;
    const double factor = c.factor < 0 ? -c.factor : c.factor;
    const double amplitude = c.amplitude < 0 ? -c.amplitude : c.amplitude;
    const double most_y = 2147483648.0 * amplitude + 2147483648.0 + most_s * factor;
    const double most_quotient = most_y / static_cast<double>(int64_t(1) << c.shift);
    return most_y < 8589934592.0 && most_quotient < 1073741824.0;
}

// Values of eight of the n steps of noise_words, steps 8g + 1 to 8g + 8,
// step i being (a >> (n - i)) ^ (b >> i) in the low 32 bits: the odd steps
// (the even samples 0, 2, 4, 6 of the eight) in the low half, the even ones
// in the high half. The first of two vectors takes steps {1, 3, 2, 4} of the
// eight in its lanes and the second {5, 7, 6, 8}, so that one in-lane
// shuffle of their low halves puts them so.
template <int n, int g>
inline __m256i noise_eight(__m256i a, __m256i b)
{
    constexpr int i = 8 * g + 1;
    const __m256i a_first = _mm256_set_epi64x(n - i - 3, n - i - 1, n - i - 2, n - i);
    const __m256i b_first = _mm256_set_epi64x(i + 3, i + 1, i + 2, i);
    const __m256i a_second = _mm256_set_epi64x(n - i - 7, n - i - 5, n - i - 6, n - i - 4);
    const __m256i b_second = _mm256_set_epi64x(i + 7, i + 5, i + 6, i + 4);
    const __m256i first = _mm256_xor_si256(_mm256_srlv_epi64(a, a_first), _mm256_srlv_epi64(b, b_first));
    const __m256i second = _mm256_xor_si256(_mm256_srlv_epi64(a, a_second), _mm256_srlv_epi64(b, b_second));
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second),
                                                 _MM_SHUFFLE(2, 0, 2, 0)));
}

// Eight samples at s: their output values in place, from their random
// values (noise_eight's order). The even samples go through the double steps
// in one vector and the odd ones in another, so that the truncated random
// value before each odd sample is the even vector's in the same lane, and
// only the even samples' need moving up a lane. before holds trunc of the
// random value before the eight in its first lane, and receives theirs so
// for the next eight. trunc is taken as a double: for these values
// (|r| < 2^31) it is the integer's value, and where it is -0 rather than 0
// the difference r - trunc is the same, r being +0 then.
//
// Narrowed, the slots' values are Tremor's, each taken as decoded16_of's
// (shifted down by 9 and held to 16 bits) as it is read. With hold_y, y is
// held to the range before the division; without, the quotient after it,
// which gives the same values where quotient_fits().
template <bool narrow, bool hold_y>
inline void plain_eight(int32_t* s, __m256i values, __m256d& before, const plain_vectors& k)
{
    // The even slots' values in the low half, the odd ones' in the high.
    __m256i in = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), k.parted);
    if (narrow)
        in = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(in, 9), k.top16), k.bottom16);

    const __m256d r_even = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(values)), k.amplitude);
    const __m256d r_odd = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1)), k.amplitude);
    const __m256d t_even = _mm256_round_pd(r_even, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // trunc of the odd lanes 3, 0, 1, 2: lane 0 is the next eight's.
    const __m256d moved = _mm256_permute4x64_pd(_mm256_round_pd(r_odd, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                                _MM_SHUFFLE(2, 1, 0, 3));
    const __m256d d_even = _mm256_sub_pd(r_even, _mm256_blend_pd(moved, before, 1));
    const __m256d d_odd = _mm256_sub_pd(r_odd, t_even);
    before = moved;

    const __m256d x_even = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(in)), k.factor);
    const __m256d x_odd = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(in, 1)), k.factor);
    __m256d y_even = _mm256_add_pd(d_even, x_even);
    __m256d y_odd = _mm256_add_pd(d_odd, x_odd);
    if (hold_y) {
        y_even = _mm256_min_pd(_mm256_max_pd(y_even, k.lowest), k.highest);
        y_odd = _mm256_min_pd(_mm256_max_pd(y_odd, k.lowest), k.highest);
    }
    // The grid values: the even samples' shifted into the low halves of
    // their 64-bit lanes and the odd ones' into the high halves, where they
    // go into place between them.
    const __m256i q_even = _mm256_srlv_epi64(_mm256_castpd_si256(_mm256_add_pd(y_even, k.base)), k.shift);
    const __m256i q_odd = _mm256_sllv_epi64(_mm256_castpd_si256(_mm256_add_pd(y_odd, k.base)), k.shift_up);
    __m256i out = _mm256_sub_epi32(_mm256_blend_epi32(q_even, q_odd, 0xAA), k.bias);
    if (!hold_y)
        out = _mm256_max_epi32(_mm256_min_epi32(out, k.upper), k.lower);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s), out);
}

// The n steps of the generator's words for n / 8 groups of eight samples
// from s.
template <int n, bool narrow, bool hold_y>
inline void plain_steps(int32_t* s, uint32_t& a, uint32_t& b, __m256d& before, const plain_vectors& k)
{
    const noise_words w = noise_take<n>(a, b);
    const __m256i wa = _mm256_set1_epi64x(static_cast<int64_t>(w.a));
    const __m256i wb = _mm256_set1_epi64x(static_cast<int64_t>(w.b));
    plain_eight<narrow, hold_y>(s, noise_eight<n, 0>(wa, wb), before, k);
    if constexpr (n >= 16)
        plain_eight<narrow, hold_y>(s + 8, noise_eight<n, 1>(wa, wb), before, k);
    if constexpr (n >= 24)
        plain_eight<narrow, hold_y>(s + 16, noise_eight<n, 2>(wa, wb), before, k);
}

// The plain path for one channel: 24 steps of the generator at a time (the
// most its word-wide form takes that is a multiple of eight), then 16 or 8
// more; the rest goes the portable way.
template <bool narrow, bool hold_y>
void plain_run(dither_state& state, int channel, int frames, int32_t* s, const output_steps& o,
               const plain_vectors& k)
{
    uint32_t a = state.noise_reg_a;
    uint32_t b = state.noise_reg_b;
    __m256d before = _mm256_set1_pd(static_cast<double>(state.last_random[channel]));
    int i = 0;
    for (; i + 24 <= frames; i += 24)
        plain_steps<24, narrow, hold_y>(s + i, a, b, before, k);
    if (i + 16 <= frames) {
        plain_steps<16, narrow, hold_y>(s + i, a, b, before, k);
        i += 16;
    }
    if (i + 8 <= frames) {
        plain_steps<8, narrow, hold_y>(s + i, a, b, before, k);
        i += 8;
    }
    state.noise_reg_a = a;
    state.noise_reg_b = b;
    state.last_random[channel] = static_cast<int32_t>(_mm256_cvtsd_f64(before));
    if (i < frames)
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
    plain_constants c;
    if (!plain_constants_for(*state, o, &c)) {
        for (int ch = 0; ch < channels; ++ch)
            plain_run_portable(state, ch, samples[ch], frames, o);
        return;
    }
    const plain_vectors k = vectors_of(c, o);
    const bool fits = quotient_fits(c, o);
    for (int ch = 0; ch < channels; ++ch) {
        if (!o.narrow)
            plain_run<false, true>(*state, ch, frames, samples[ch], o, k);
        else if (fits)
            plain_run<true, false>(*state, ch, frames, samples[ch], o, k);
        else
            plain_run<true, true>(*state, ch, frames, samples[ch], o, k);
    }
}
