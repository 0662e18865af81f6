// The dither block entry in SSE2 lanes, for every x86-64 (and x86 with
// SSE2). The same steps as dither_apply(), arranged for speed: the generator
// runs sixteen steps at a time; the plain path takes four samples at a time
// and forms its grid values without a branch (plain_constants); two channels
// whose counters agree modulo 16 go through the shaped path side by side in
// the two lanes of SSE2 registers, each lane with its own copy of the
// generator started where that channel's values begin. Every value is formed
// by the same IEEE operations in the same order as in dither_apply(), so the
// output and the state left behind are those of dither_block_portable() (the
// tests compare the two).
#include <emmintrin.h>

#include "samples/dither_steps.h"
#include "samples/rounding.h"

namespace {

// The generator registers, copied out of the state for a run.
struct noise_regs {
    uint32_t a;  // shifted left
    uint32_t b;  // shifted right
};

// The constants of the double-domain rounding, in both lanes.
//
// round_to_int64() forms S = y + (round_magic + round_offset) and returns
// S - round_magic. While |y| < 2^32, S lies in [2^52, 2^53), where the
// doubles are the integers and the low mantissa bits of S are its low bits
// as an integer; round_magic is a multiple of every output step. Clearing
// those bits of S with quant_mask and then taking away round_magic therefore
// gives round_to_int64() AND quant_mask exactly, as a double; times
// 2^-shift it is the quotient of the quantiser's division, exactly, and the
// range limits hold as doubles. A lane with a larger |y| goes the integer way.
struct lane_constants {
    __m128d base;      // round_magic + round_offset
    __m128d magic;     // round_magic
    __m128d mask;      // quant_mask as a bit pattern
    __m128d sign;      // the sign bit
    __m128d y_limit;   // 2^32
    __m128d to_step;   // 2^-shift
    __m128d lower;     // range limits
    __m128d upper;
    __m128d scale;     // the run's scale
    __m128d grid;      // the block's grid factor
    double round_offset;  // the scalar rounding constants, for the integer way
    int64_t quant_mask;
};

lane_constants make_lane_constants(const dither_state& state, const output_steps& o)
{
    lane_constants k;
    k.round_offset = state.round_offset;
    k.quant_mask = state.quant_mask;
    k.base = _mm_set1_pd(round_magic + state.round_offset);
    k.magic = _mm_set1_pd(round_magic);
    k.mask = _mm_castsi128_pd(_mm_set1_epi64x(state.quant_mask));
    k.sign = _mm_set1_pd(-0.0);
    k.y_limit = _mm_set1_pd(4294967296.0);
    k.to_step = _mm_set1_pd(1.0 / static_cast<double>(int64_t(1) << o.shift));
    k.lower = _mm_set1_pd(static_cast<double>(o.lower_limit));
    k.upper = _mm_set1_pd(static_cast<double>(o.upper_limit));
    k.scale = _mm_set1_pd(o.scale);
    k.grid = _mm_set1_pd(o.grid);
    return k;
}

// x of two decoded values: (s * grid) * scale, in two lanes.
inline __m128d scaled_lanes(int32_t s0, int32_t s1, const lane_constants& k)
{
    const __m128i s = _mm_unpacklo_epi32(_mm_cvtsi32_si128(s0), _mm_cvtsi32_si128(s1));
    return _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(s), k.grid), k.scale);
}

// Grid value q of y and the output values of the two lanes; false when a
// lane is out of the double-domain range.
inline bool grid_lanes(__m128d y, const lane_constants& k, __m128d* q, __m128i* out)
{
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(k.sign, y), k.y_limit)) != 3)
        return false;
    *q = _mm_sub_pd(_mm_and_pd(_mm_add_pd(y, k.base), k.mask), k.magic);
    const __m128d held = _mm_min_pd(_mm_max_pd(_mm_mul_pd(*q, k.to_step), k.lower), k.upper);
    *out = _mm_cvttpd_epi32(held);
    return true;
}

// The same the integer way, lane by lane.
void grid_lanes_integer(__m128d y, const lane_constants& k, const output_steps& o, __m128d* q, __m128i* out)
{
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, y);
    const int64_t v0 = round_to_int64(lanes[0], k.round_offset) & k.quant_mask;
    const int64_t v1 = round_to_int64(lanes[1], k.round_offset) & k.quant_mask;
    *q = _mm_set_pd(static_cast<double>(v1), static_cast<double>(v0));
    *out = _mm_set_epi32(0, 0, to_output(v1, o), to_output(v0, o));
}

// Generator values 2k + 1 and 2k + 2 of the next sixteen steps, in the low
// halves of two 64-bit lanes. With A = a:fa (a above its sixteen feedback
// bits) and B = fb:b, step i leaves register a as the low 32 bits of
// A >> (16 - i) and register b as those of B >> i, so each pair of values is
// two shifts and an exclusive or.
template <int k>
inline __m128i noise_pair(__m128i aa, __m128i bb)
{
    return _mm_xor_si128(_mm_srli_epi64(aa, 15 - 2 * k), _mm_srli_epi64(bb, 2 * k + 1));
}

// The two values of a pair as int32 in the low half.
inline __m128i pair_values(__m128i pair)
{
    return _mm_shuffle_epi32(pair, _MM_SHUFFLE(3, 1, 2, 0));
}

// Lane setup for noise_pair(): the next sixteen steps of one generator.
inline void noise_lanes16(noise_regs& g, __m128i* aa, __m128i* bb)
{
    const noise_words w = noise_take16(g.a, g.b);
    *aa = _mm_set_epi64x(static_cast<int64_t>(w.a << 1), static_cast<int64_t>(w.a));
    *bb = _mm_set_epi64x(static_cast<int64_t>(w.b >> 1), static_cast<int64_t>(w.b));
}

// The plain path's constants in both lanes (plain_constants).
struct plain_lanes {
    __m128d amplitude;
    __m128d factor;
    __m128d lowest;
    __m128d highest;
    __m128d base;
    __m128i shift;
    __m128i bias;
};

// Output values of four samples of the plain path, from their random values
// (two pairs, as noise_pair() gives them) and their decoded values at s.
// truncated holds trunc of the random value before them in lane 1, and
// receives that of the last of them.
inline void plain_four(int32_t* s, __m128i pair0, __m128i pair1, __m128d& truncated, const plain_lanes& k)
{
    const __m128i values = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(pair0), _mm_castsi128_ps(pair1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i v = h == 0 ? values : _mm_unpackhi_epi64(values, values);
        const __m128i x_in = h == 0 ? in : _mm_unpackhi_epi64(in, in);
        const __m128d r = _mm_mul_pd(_mm_cvtepi32_pd(v), k.amplitude);
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(r));
        const __m128d d = _mm_sub_pd(r, _mm_shuffle_pd(truncated, t, 1));
        truncated = t;
        const __m128d x = _mm_mul_pd(_mm_cvtepi32_pd(x_in), k.factor);
        const __m128d y = _mm_min_pd(_mm_max_pd(_mm_add_pd(d, x), k.lowest), k.highest);
        q[h] = _mm_srl_epi64(_mm_castpd_si128(_mm_add_pd(y, k.base)), k.shift);
    }
    const __m128i out = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(q[0]), _mm_castsi128_ps(q[1]), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_sub_epi32(out, k.bias));
}

// The plain path for one channel, sixteen samples at a time; the rest goes
// the portable way. Nothing here waits on the audio: the value added to
// sample i is r[i] - trunc(r[i - 1]).
void plain_run(dither_state& state, int channel, int frames, int32_t* s, const output_steps& o)
{
    plain_constants c;
    if (!plain_constants_for(state, o, &c)) {
        plain_run_portable(&state, channel, s, frames, o);
        return;
    }
    const plain_lanes k{_mm_set1_pd(c.amplitude), _mm_set1_pd(c.factor),     _mm_set1_pd(c.lowest),
                        _mm_set1_pd(c.highest),   _mm_set1_pd(c.base),       _mm_cvtsi32_si128(c.shift),
                        _mm_set1_epi32(static_cast<int32_t>(c.bias))};
    noise_regs g{state.noise_reg_a, state.noise_reg_b};
    // Lane 1 holds trunc of the previous random value.
    __m128d truncated = _mm_set1_pd(static_cast<double>(state.last_random[channel]));
    int i = 0;
    for (; i + 16 <= frames; i += 16) {
        __m128i aa, bb;
        noise_lanes16(g, &aa, &bb);
        plain_four(s + i, noise_pair<0>(aa, bb), noise_pair<1>(aa, bb), truncated, k);
        plain_four(s + i + 4, noise_pair<2>(aa, bb), noise_pair<3>(aa, bb), truncated, k);
        plain_four(s + i + 8, noise_pair<4>(aa, bb), noise_pair<5>(aa, bb), truncated, k);
        plain_four(s + i + 12, noise_pair<6>(aa, bb), noise_pair<7>(aa, bb), truncated, k);
    }
    alignas(16) double last[2];
    _mm_store_pd(last, truncated);
    state.noise_reg_a = g.a;
    state.noise_reg_b = g.b;
    state.last_random[channel] = static_cast<int32_t>(last[1]);
    plain_run_portable(&state, channel, s + i, frames - i, o);
}

// h[0]*c[0] + ... + h[15]*c[15] in index order, in each lane; the products
// of single-precision values are exact.
inline __m128d dot16_lanes(const __m128d* h, const __m128d* c)
{
    __m128d sum = _mm_mul_pd(h[0], c[0]);
    for (int j = 1; j < 16; ++j)
        sum = _mm_add_pd(sum, _mm_mul_pd(h[j], c[j]));
    return sum;
}

// Double to single precision and back, in each lane.
inline __m128d to_float_lanes(__m128d v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// r of the shaped path for n samples (fewer than 8), step by step: two
// generator values each, their sum exact; with one channel, lane 1 repeats
// lane 0.
void draw_lanes(noise_regs* gen, int count, double amplitude, double (*r)[2], int n)
{
    for (int lane = 0; lane < count; ++lane) {
        for (int i = 0; i < n; ++i) {
            const double first = noise_step(gen[lane].a, gen[lane].b);
            const double second = noise_step(gen[lane].a, gen[lane].b);
            r[i][lane] = (first + second) * amplitude;
        }
    }
    if (count == 1) {
        for (int i = 0; i < n; ++i)
            r[i][1] = r[i][0];
    }
}

// r of sample k of eight, both lanes: the sum of the lane's pair k of
// generator values, times the amplitude.
template <int k>
inline void draw_pair(double (*r)[2], __m128i a0, __m128i b0, __m128i a1, __m128i b1,
                      __m128d amplitude)
{
    const __m128d v0 = _mm_cvtepi32_pd(pair_values(noise_pair<k>(a0, b0)));
    const __m128d v1 = _mm_cvtepi32_pd(pair_values(noise_pair<k>(a1, b1)));
    const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(v0, v1), _mm_unpackhi_pd(v0, v1));
    _mm_store_pd(r[k], _mm_mul_pd(sum, amplitude));
}

// r of eight samples of both lanes.
inline void draw_lanes8(noise_regs* gen, int count, double amplitude, double (*r)[2])
{
    __m128i a0, b0, a1, b1;
    noise_lanes16(gen[0], &a0, &b0);
    if (count == 2) {
        noise_lanes16(gen[1], &a1, &b1);
    } else {
        a1 = a0;
        b1 = b0;
    }
    const __m128d amp = _mm_set1_pd(amplitude);
    draw_pair<0>(r, a0, b0, a1, b1, amp);
    draw_pair<1>(r, a0, b0, a1, b1, amp);
    draw_pair<2>(r, a0, b0, a1, b1, amp);
    draw_pair<3>(r, a0, b0, a1, b1, amp);
    draw_pair<4>(r, a0, b0, a1, b1, amp);
    draw_pair<5>(r, a0, b0, a1, b1, amp);
    draw_pair<6>(r, a0, b0, a1, b1, amp);
    draw_pair<7>(r, a0, b0, a1, b1, amp);
}

// The shaped path for channels first and first + 1 in the two lanes, side by
// side; with count 1, lane 1 repeats lane 0 and only channel first is kept.
// Both counters start at position modulo 16, so the lanes share the slot
// written and the coefficient window at every sample. The histories are held
// as doubles with single-precision values, which gives the same products as
// the floats.
void shaped_run_lanes(dither_state& state, int first, int count, int position, int frames,
                      int32_t* const* samples, const output_steps& o)
{
    const int second = first + count - 1;
    __m128d error[16];
    __m128d dither[16];
    for (int j = 0; j < 16; ++j) {
        error[j] = _mm_set_pd(state.error_history[second][j], state.error_history[first][j]);
        dither[j] = _mm_set_pd(state.dither_history[second][j], state.dither_history[first][j]);
    }
    // The second channel's values follow the first channel's in the
    // generator's sequence.
    noise_regs gen[2];
    gen[0] = noise_regs{state.noise_reg_a, state.noise_reg_b};
    gen[1] = gen[0];
    if (count == 2)
        noise_skip(gen[1].a, gen[1].b, 2 * static_cast<int64_t>(frames));

    const double amplitude = state.amplitude;
    const lane_constants k = make_lane_constants(state, o);
    int32_t* s0 = samples[first];
    int32_t* s1 = samples[second];

    for (int i0 = 0; i0 < frames; i0 += 8) {
        const int n = frames - i0 < 8 ? frames - i0 : 8;
        alignas(16) double r[8][2];
        if (n == 8)
            draw_lanes8(gen, count, amplitude, r);
        else
            draw_lanes(gen, count, amplitude, r, n);

        for (int i = 0; i < n; ++i) {
            if (position > 31)
                position = 0;
            const __m128d* window = reinterpret_cast<const __m128d*>(state.window_pairs[position]);
            const int w = 15 - (position & 15);
            const int at = i0 + i;

            const __m128d p = dot16_lanes(dither, window);
            const __m128d b = _mm_sub_pd(_mm_load_pd(r[i]), p);
            dither[w] = to_float_lanes(b);
            const __m128d v = _mm_add_pd(b, scaled_lanes(s0[at], s1[at], k));
            const __m128d y = _mm_add_pd(dot16_lanes(error, window), v);
            __m128d q;
            __m128i out;
            if (!grid_lanes(y, k, &q, &out))
                grid_lanes_integer(y, k, o, &q, &out);
            error[w] = to_float_lanes(_mm_sub_pd(v, q));
            s0[at] = _mm_cvtsi128_si32(out);
            s1[at] = _mm_cvtsi128_si32(_mm_shuffle_epi32(out, 1));
            ++position;
        }
    }

    state.noise_reg_a = gen[count - 1].a;
    state.noise_reg_b = gen[count - 1].b;
    for (int j = 0; j < 16; ++j) {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, error[j]);
        state.error_history[first][j] = static_cast<float>(lanes[0]);
        state.error_history[second][j] = static_cast<float>(lanes[1]);
        _mm_store_pd(lanes, dither[j]);
        state.dither_history[first][j] = static_cast<float>(lanes[0]);
        state.dither_history[second][j] = static_cast<float>(lanes[1]);
    }
}

}  // namespace

void dither_block_sse2(dither_state* state_ptr, int32_t* const* samples, int channels, int frames,
                       const output_steps& given)
{
    // The lanes take the decoded16 values themselves: Tremor's are narrowed
    // first.
    output_steps o = given;
    if (o.narrow) {
        for (int c = 0; c < channels; ++c)
            narrow_to_decoded16(samples[c], static_cast<size_t>(frames));
        o.narrow = false;
    }
    dither_state& state = *state_ptr;
    int position = 0;
    if (state.dither_type == 0) {
        for (int c = 0; c < channels; ++c)
            plain_run(state, c, frames, samples[c], o);
        return;
    }
    // Two channels share the lanes when their counters agree modulo 16,
    // which holds for every pair when the block length is a multiple of 16.
    const int step = frames % 16 == 0 ? 2 : 1;
    for (int c = 0; c < channels; c += step) {
        const int count = channels - c < step ? channels - c : step;
        shaped_run_lanes(state, c, count, position, frames, samples, o);
        position = (position + count * frames) % 32;
    }
}
