// forked: mdct.c mdct_backward 507d18339587892258e28efcd29173f236c86870035544e77e95c4ab536c12ec
// forked: mdct.c mdct_butterflies 5d18998da3f3e083f557ddac60d6f8230e605c8173cff71331a140ee51c1c087
// forked: mdct.c mdct_butterfly_generic 666c3075d3b0c2ed0813865209eebe2521439b585afc2de9bd8d3fc55da38f37
// forked: mdct.c mdct_butterfly_32 654fd83f72ccbcfb70db293b1cd39eb2bd486d1cfc8c8b4d510751dbee0a0be3
// forked: mdct.c mdct_butterfly_16 98c5c0f04677af7f497a95fe2fdebbd9d913c278bf496438720033fa19e3d897
// forked: mdct.c mdct_butterfly_8 ff80e35983e10d3fc3d33a4ca03cd0377d5b472380e3e47bb1500509ae009855
// forked: mdct.c mdct_bitreverse eed27cea7ba15a8677c2d41d6e40ae20afca36c34c72ed14d20ef86b0179f2e5
/* The inverse MDCT with AVX2, for processors that have it (the table of
   dsp.h holds it there): every step of Tremor's mdct_backward, the
   butterflies and the bit reversal included, in vectors (the functions
   recorded above). It gives Tremor's bytes because it does Tremor's
   arithmetic: every product is the same 32x32->64-bit signed multiply of
   which the high word is kept (vpmuldq does it for four lanes at once),
   each shifted and summed in 32 bits with the same wrap-around, and the
   twiddle factors are the very table values, or the very interpolations of
   them, that Tremor's loops step through; they are only laid out beforehand
   in the order the vector lanes use them. Tremor's bitrev12 and tables are
   used as they are. */
#define mdct_backward tremor_mdct_backward_in_avx2_unit
#include "mdct.c"
#undef mdct_backward

#include <immintrin.h>

#include "dsp.h"

/* Block sizes 2^6 .. 2^13 (64 .. 8192), the range Tremor's transform covers. */
enum { log2_min = 6, log2_max = 13, log2_count = log2_max + 1 };

/* --- tables ----------------------------------------------------------------
   Each is built once per process on first use. A flag per table: 0 not
   built, 1 being built by one thread (others wait), 2 ready. */

/* The twiddles of the butterfly stages, per step 4 .. 256 (log2 2 .. 8): the
   (sin, cos) pairs Tremor's four loops take, in groups of four per
   iteration, each group in lane order (the lanes run opposite to the order
   of use). Rising: loops one and three; falling: loops two and four. */
static ogg_int32_t butterfly_rising[9][512];
static ogg_int32_t butterfly_falling[9][512];
static int butterfly_ready;

/* The tables of a block of n: the pre-rotation's two halves (n/8 pairs
   each), the post-rotation (n/4 pairs), and for the bit reversal the read
   offsets and twiddles of its n/8 pairs; 3n/2 ints in all, kept at offset
   3(n - 64)/2 of one store (64 + 128 + ... + n/2 = n - 64). */
static ogg_int32_t rotation_store[3 * ((1 << (log2_max + 1)) - 64) / 2];
static int rotation_ready[log2_count];

static int begin_building(int* flag)
{
    if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) == 2)
        return 0;
    int expected = 0;
    if (__atomic_compare_exchange_n(flag, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 1;
    while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 2)
        _mm_pause();
    return 0;
}

static void done_building(int* flag) { __atomic_store_n(flag, 2, __ATOMIC_RELEASE); }

/* Puts the pair of use number `use` (0, 1, 2, ...) into its group of four,
   lanes in the given direction. */
static void put_pair(ogg_int32_t* table, int use, int reversed, ogg_int32_t a, ogg_int32_t b)
{
    const int group = use / 4, lane = reversed ? 3 - use % 4 : use % 4;
    table[group * 8 + lane * 2] = a;
    table[group * 8 + lane * 2 + 1] = b;
}

static void build_butterfly_tables(void)
{
    if (!begin_building(&butterfly_ready))
        return;
    for (int log2_step = 2; log2_step <= 8; ++log2_step) {
        const int step = 1 << log2_step;
        for (int use = 0; use < 1024 / step; ++use) {
            const int rising = use * step, falling = 1024 - use * step;
            put_pair(butterfly_rising[log2_step], use, 1, sincos_lookup0[rising], sincos_lookup0[rising + 1]);
            put_pair(butterfly_falling[log2_step], use, 1, sincos_lookup0[falling], sincos_lookup0[falling + 1]);
        }
    }
    done_building(&butterfly_ready);
}

/* The post-rotation's pair j for a block of n, as Tremor's three cases
   compute it: table entries at a stride for the smaller blocks, the sum of
   halves of both tables for 4096, and quarter-way interpolations between
   them for 8192. */
static void post_pair(int n, int j, ogg_int32_t* t, ogg_int32_t* v)
{
    const int step = 4096 / n;
    if (step >= 2) {
        const ogg_int32_t* table = step >= 4 ? sincos_lookup0 + step / 2 : sincos_lookup1;
        *t = table[j * step];
        *v = table[j * step + 1];
    } else if (step == 1) {
        const int k = j / 2;
        const ogg_int32_t* a = sincos_lookup0 + 2 * (k + (j & 1));
        const ogg_int32_t* b = sincos_lookup1 + 2 * k;
        *t = (a[0] >> 1) + (b[0] >> 1);
        *v = (a[1] >> 1) + (b[1] >> 1);
    } else {
        const int i = j / 4, r = j % 4;
        const ogg_int32_t* from = r < 2 ? sincos_lookup0 + 2 * i : sincos_lookup1 + 2 * i;
        const ogg_int32_t* to = r < 2 ? sincos_lookup1 + 2 * i : sincos_lookup0 + 2 * (i + 1);
        const ogg_int32_t q0 = (to[0] - from[0]) >> 2, q1 = (to[1] - from[1]) >> 2;
        if (r % 2 == 0) {
            *t = from[0] + q0;
            *v = from[1] + q1;
        } else {
            *t = to[0] - q0;
            *v = to[1] - q1;
        }
    }
}

static const ogg_int32_t* rotation_tables(int n, int log2_n)
{
    ogg_int32_t* store = rotation_store + 3 * (n - 64) / 2;
    if (!begin_building(&rotation_ready[log2_n]))
        return store;
    const int step = 16384 / n, half = n / 16;
    ogg_int32_t* pre_odd = store;
    ogg_int32_t* pre_even = store + n / 4;
    ogg_int32_t* post = store + n / 2;
    /* The pre-rotation's first half runs up the table, its second down it
       with sine and cosine changing places; the even half starts one step
       in. */
    for (int p = 0; p < n / 8; ++p) {
        if (p < half) {
            const int a = p * step, b = (p + 1) * step;
            put_pair(pre_odd, p, 1, sincos_lookup0[a], sincos_lookup0[a + 1]);
            put_pair(pre_even, p, 0, sincos_lookup0[b], sincos_lookup0[b + 1]);
        } else {
            const int q = p - half;
            const int a = 1024 - q * step, b = 1024 - (q + 1) * step;
            put_pair(pre_odd, p, 1, sincos_lookup0[a + 1], sincos_lookup0[a]);
            put_pair(pre_even, p, 0, sincos_lookup0[b + 1], sincos_lookup0[b]);
        }
    }
    for (int j = 0; j < n / 4; ++j)
        post_pair(n, j, &post[2 * j], &post[2 * j + 1]);
    /* The bit reversal's pair j reads the pairs at these offsets into the
       upper half, with Tremor's bitrev12 of j; its twiddles run up the
       table in the first half (cosine first), down it in the second. */
    const int shift = 13 - log2_n, reverse_step = 2 << shift;
    ogg_int32_t* reverse_offsets = store + n;
    ogg_int32_t* reverse_twiddles = store + n + n / 4;
    const ogg_int32_t* t = reverse_step >= 4 ? sincos_lookup0 + (reverse_step >> 1) : sincos_lookup1;
    for (int j = 0; j < n / 8; ++j) {
        const int r = bitrev12(j);
        reverse_offsets[2 * j] = ((r ^ 0xfff) >> shift) - 1;
        reverse_offsets[2 * j + 1] = r >> shift;
        if (j < n / 16) {
            reverse_twiddles[2 * j] = t[j * reverse_step + 1];
            reverse_twiddles[2 * j + 1] = t[j * reverse_step];
        } else {
            const int at = 1024 - (j - n / 16 + 1) * reverse_step;
            reverse_twiddles[2 * j] = t[at];
            reverse_twiddles[2 * j + 1] = t[at + 1];
        }
    }
    done_building(&rotation_ready[log2_n]);
    return store;
}

/* --- arithmetic --------------------------------------------------------------
   Lanes hold pairs: the even 32-bit lane of each 64-bit lane is the first
   value of a pair. vpmuldq multiplies the even lanes into 64-bit products;
   adding or subtracting two products as 32-bit lanes gives, in the odd
   lanes, the sum or difference of their high words, which is what
   MULT32(a,b) +- MULT32(c,d) is. */

/* The four products of a pair vector r (first values p, second q) with the
   twiddles tv (first t0, second t1). */
typedef struct {
    __m256i p_t0, p_t1, q_t0, q_t1;
} products;

static inline products multiply(__m256i r, __m256i tv)
{
    const __m256i q = _mm256_srli_epi64(r, 32);
    const __m256i t1 = _mm256_srli_epi64(tv, 32);
    products m;
    m.p_t0 = _mm256_mul_epi32(r, tv);
    m.p_t1 = _mm256_mul_epi32(r, t1);
    m.q_t0 = _mm256_mul_epi32(q, tv);
    m.q_t1 = _mm256_mul_epi32(q, t1);
    return m;
}

/* Pairs (first, second) from the high words in the odd lanes of two sums;
   MULT31 is MULT32 shifted left once, and the shift can follow the sum. */
static inline __m256i pairs31(__m256i first, __m256i second)
{
    const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(first, 32), second, 0xaa);
    return _mm256_slli_epi32(r, 1);
}

#define load(p) _mm256_loadu_si256((const __m256i*)(p))
#define store(p, v) _mm256_storeu_si256((__m256i*)(p), (v))

/* --- butterflies ------------------------------------------------------------- */

static void butterfly_generic_avx2(DATA_TYPE* x, int points, int step)
{
    const int log2_step = __builtin_ctz((unsigned)step);
    const ogg_int32_t* rising = butterfly_rising[log2_step];
    const ogg_int32_t* falling = butterfly_falling[log2_step];
    const int count = 256 / step;
    DATA_TYPE* x1 = x + points - 8;
    DATA_TYPE* x2 = x + (points >> 1) - 8;

    for (int i = 0; i < count; ++i, x1 -= 8, x2 -= 8) {
        const __m256i a = load(x1), b = load(x2);
        store(x1, _mm256_add_epi32(a, b));
        const __m256i r = _mm256_blend_epi32(_mm256_sub_epi32(a, b), _mm256_sub_epi32(b, a), 0xaa);
        const products m = multiply(r, load(rising + 8 * i));
        store(x2, pairs31(_mm256_add_epi32(m.q_t0, m.p_t1), _mm256_sub_epi32(m.p_t0, m.q_t1)));
    }
    for (int i = 0; i < count; ++i, x1 -= 8, x2 -= 8) {
        const __m256i a = load(x1), b = load(x2);
        store(x1, _mm256_add_epi32(a, b));
        const products m = multiply(_mm256_sub_epi32(a, b), load(falling + 8 * i));
        store(x2, pairs31(_mm256_sub_epi32(m.p_t0, m.q_t1), _mm256_add_epi32(m.q_t0, m.p_t1)));
    }
    for (int i = 0; i < count; ++i, x1 -= 8, x2 -= 8) {
        const __m256i a = load(x1), b = load(x2);
        store(x1, _mm256_add_epi32(a, b));
        const products m = multiply(_mm256_sub_epi32(b, a), load(rising + 8 * i));
        store(x2, pairs31(_mm256_add_epi32(m.p_t0, m.q_t1), _mm256_sub_epi32(m.q_t0, m.p_t1)));
    }
    for (int i = 0; i < count; ++i, x1 -= 8, x2 -= 8) {
        const __m256i a = load(x1), b = load(x2);
        store(x1, _mm256_add_epi32(a, b));
        const __m256i r = _mm256_blend_epi32(_mm256_sub_epi32(a, b), _mm256_sub_epi32(b, a), 0xaa);
        const products m = multiply(r, load(falling + 8 * i));
        store(x2, pairs31(_mm256_sub_epi32(m.q_t0, m.p_t1), _mm256_add_epi32(m.p_t0, m.q_t1)));
    }
}

/* The last three stages, Tremor's mdct_butterfly_32 with its 16- and
   8-point parts, on one block of 32 held in four vectors. Each pair of
   lanes has its own formula there (a rotation by one of the constant
   twiddles, a product of a sum or difference with cos(pi/4), a copy, a
   swap): all are computed and the lanes blended. */

static inline __m256i mult31_all(__m256i x, __m256i c)
{
    const __m256i even = _mm256_mul_epi32(x, c);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(c, 32));
    return _mm256_slli_epi32(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa), 1);
}

#define swap_pairs(v) _mm256_shuffle_epi32((v), _MM_SHUFFLE(2, 3, 0, 1))

/* Two 8-point butterflies, on a and on b. */
static inline void butterfly_8x2(__m256i* a, __m256i* b)
{
    const __m256i low = _mm256_permute2x128_si256(*a, *b, 0x20);
    const __m256i high = _mm256_permute2x128_si256(*a, *b, 0x31);
    const __m256i p = _mm256_add_epi32(high, low);
    const __m256i m = _mm256_sub_epi32(high, low);
    const __m256i m23 = _mm256_shuffle_epi32(m, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i m10 = _mm256_shuffle_epi32(m, _MM_SHUFFLE(0, 1, 0, 1));
    const __m256i out_low = _mm256_blend_epi32(_mm256_add_epi32(m23, m10), _mm256_sub_epi32(m23, m10), 0x66);
    const __m256i p23 = _mm256_shuffle_epi32(p, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i p01 = _mm256_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256i out_high = _mm256_blend_epi32(_mm256_sub_epi32(p23, p01), _mm256_add_epi32(p23, p01), 0xcc);
    *a = _mm256_permute2x128_si256(out_low, out_high, 0x20);
    *b = _mm256_permute2x128_si256(out_low, out_high, 0x31);
}

/* A 16-point butterfly on (a, b) = x[0, 8), x[8, 16). */
static inline void butterfly_16(__m256i* a, __m256i* b, __m256i c2)
{
    const __m256i down = _mm256_sub_epi32(*a, *b); /* x[k] - x[k + 8] */
    const __m256i up = _mm256_sub_epi32(*b, *a);   /* x[k + 8] - x[k] */
    *b = _mm256_add_epi32(*b, *a);
    /* Pair 0 from down: (r0 + r1, r1 - r0); pair 2 from up: (r0 - r1, r0 + r1). */
    const __m256i r = _mm256_blend_epi32(down, up, 0xf0);
    const __m256i rs = swap_pairs(r);
    const __m256i sums = _mm256_add_epi32(r, rs), diffs = _mm256_sub_epi32(r, rs);
    const __m256i s = _mm256_blend_epi32(_mm256_blend_epi32(sums, diffs, 0x02), _mm256_blend_epi32(diffs, sums, 0x20),
                                         0xf0);
    const __m256i rotated = mult31_all(s, c2);
    /* Pair 1: (down[3], up[2]); pair 3: up as it is. */
    const __m256i swapped = swap_pairs(_mm256_blend_epi32(up, down, 0xaa));
    *a = _mm256_blend_epi32(_mm256_blend_epi32(rotated, swapped, 0x0c), up, 0xc0);
    butterfly_8x2(a, b);
}

static void butterfly_32_avx2(DATA_TYPE* x, const __m256i c2, const __m256i rising, const __m256i falling)
{
    const __m256i l0 = load(x), l1 = load(x + 8), u0 = load(x + 16), u1 = load(x + 24);
    __m256i h0 = _mm256_add_epi32(u0, l0), h1 = _mm256_add_epi32(u1, l1);
    const __m256i down0 = _mm256_sub_epi32(l0, u0), up0 = _mm256_sub_epi32(u0, l0);
    const __m256i up1 = _mm256_sub_epi32(u1, l1);

    /* x[8, 16): pairs 8 and 12 turned by XNPROD31, 10 a product of
       (r0 - r1, r0 + r1), 14 the difference itself. */
    __m256i n1;
    {
        const products m = multiply(up1, falling);
        const __m256i turned = pairs31(_mm256_sub_epi32(m.p_t0, m.q_t1), _mm256_add_epi32(m.q_t0, m.p_t1));
        const __m256i rs = swap_pairs(up1);
        const __m256i s = _mm256_blend_epi32(_mm256_sub_epi32(up1, rs), _mm256_add_epi32(up1, rs), 0xaa);
        n1 = _mm256_blend_epi32(_mm256_blend_epi32(turned, mult31_all(s, c2), 0x0c), up1, 0xc0);
    }
    /* x[0, 8): pairs 0 and 4 turned by XPROD31, 2 a product of
       (r0 + r1, r1 - r0), 6 swapped: (down[7], up[6]). */
    __m256i n0;
    {
        const products m = multiply(down0, rising);
        const __m256i turned = pairs31(_mm256_add_epi32(m.p_t0, m.q_t1), _mm256_sub_epi32(m.q_t0, m.p_t1));
        const __m256i rs = swap_pairs(down0);
        const __m256i s = _mm256_blend_epi32(_mm256_add_epi32(down0, rs), _mm256_sub_epi32(down0, rs), 0xaa);
        const __m256i swapped = swap_pairs(_mm256_blend_epi32(up0, down0, 0xaa));
        n0 = _mm256_blend_epi32(_mm256_blend_epi32(turned, mult31_all(s, c2), 0x0c), swapped, 0xc0);
    }
    butterfly_16(&n0, &n1, c2);
    butterfly_16(&h0, &h1, c2);
    store(x, n0);
    store(x + 8, n1);
    store(x + 16, h0);
    store(x + 24, h1);
}

static void butterflies_avx2(DATA_TYPE* x, int points, int shift)
{
    for (int i = 0; i < 7 - shift; ++i)
        for (int j = 0; j < (1 << i); ++j)
            butterfly_generic_avx2(x + (points >> i) * j, points >> i, 4 << (i + shift));
    /* The constant twiddles of the 32-point stage, as (t, v) pairs. */
    const __m256i c2 = _mm256_set1_epi32(cPI2_8);
    const __m256i rising = _mm256_setr_epi32(cPI1_8, cPI3_8, 0, 0, cPI3_8, cPI1_8, 0, 0);
    const __m256i falling = _mm256_setr_epi32(cPI3_8, cPI1_8, 0, 0, cPI1_8, cPI3_8, 0, 0);
    for (int j = 0; j < points; j += 32)
        butterfly_32_avx2(x + j, c2, rising, falling);
}

/* --- bit reversal --------------------------------------------------------------
   Tremor's mdct_bitreverse four pairs at a time: pair j takes the two pairs
   of the upper half at its offsets, and gives out[2j, 2j + 2) and
   out[n2 - 2j - 2, n2 - 2j), with XPROD32 (no shift) for its rotation. */

static inline __m256i load_pairs(const DATA_TYPE* x, const ogg_int32_t* offsets)
{
    long long a, b, c, d;
    memcpy(&a, x + offsets[0], 8);
    memcpy(&b, x + offsets[2], 8);
    memcpy(&c, x + offsets[4], 8);
    memcpy(&d, x + offsets[6], 8);
    return _mm256_set_epi64x(d, c, b, a);
}

static void bitreverse_avx2(DATA_TYPE* out, int n, const ogg_int32_t* offsets, const ogg_int32_t* twiddles)
{
    const int n2 = n >> 1;
    const DATA_TYPE* x = out + n2;
    for (int j = 0; j < n / 8; j += 4) {
        const __m256i v0 = load_pairs(x, offsets + 2 * j);
        const __m256i v1 = load_pairs(x, offsets + 2 * j + 1);
        const __m256i sum = _mm256_add_epi32(v0, v1);      /* even: r0 */
        const __m256i rising = _mm256_sub_epi32(v1, v0);   /* odd: r1 */
        const __m256i falling = _mm256_sub_epi32(v0, v1);
        const __m256i r = _mm256_blend_epi32(sum, rising, 0xaa);
        const products m = multiply(r, load(twiddles + 2 * j));
        const __m256i r2 = _mm256_add_epi32(m.p_t0, m.q_t1);
        const __m256i r3 = _mm256_sub_epi32(m.q_t0, m.p_t1);
        const __m256i rot = _mm256_blend_epi32(_mm256_srli_epi64(r2, 32), r3, 0xaa);
        /* (x0[1] + x1[1]) >> 1 first, (x0[0] - x1[0]) >> 1 second. */
        const __m256i half = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_srai_epi32(sum, 1), 32),
                                                _mm256_slli_epi64(_mm256_srai_epi32(falling, 1), 32), 0xaa);
        store(out + 2 * j, _mm256_add_epi32(half, rot));
        const __m256i low = _mm256_blend_epi32(_mm256_sub_epi32(half, rot), _mm256_sub_epi32(rot, half), 0xaa);
        store(out + n2 - 2 * j - 8, _mm256_permute4x64_epi64(low, 0x1b));
    }
}

/* --- the transform ------------------------------------------------------------ */

void tremor_mdct_backward_avx2(int n, DATA_TYPE* in, DATA_TYPE* out)
{
    const int n2 = n >> 1, n4 = n >> 2;
    const int log2_n = __builtin_ctz((unsigned)n);
    const int shift = 13 - log2_n;
    build_butterfly_tables();
    const ogg_int32_t* tables = rotation_tables(n, log2_n);
    const ogg_int32_t* pre_odd = tables;
    const ogg_int32_t* pre_even = tables + n / 4;
    const ogg_int32_t* post = tables + n / 2;

    /* Pre-rotation, four pairs at a time. The odd spectral values go to
       out[n2, n2 + n4) from the top down, the even ones to out[n2 + n4, n)
       from the bottom up; only in[0, n2) is read, so in may be out. */
    const __m256i odd_pick = _mm256_setr_epi32(1, 1, 5, 5, 3, 3, 7, 7);
    const __m256i even_pick = _mm256_setr_epi32(6, 6, 2, 2, 4, 4, 0, 0);
    for (int g = 0; g < n / 32; ++g) {
        const __m256i low = load(in + n2 - 16 - 16 * g), high = load(in + n2 - 8 - 16 * g);
        {
            const __m256i w0 = _mm256_permutevar8x32_epi32(low, odd_pick);
            const __m256i w1 = _mm256_permutevar8x32_epi32(high, odd_pick);
            const __m256i a = _mm256_permute2x128_si256(w0, w1, 0x20);
            const __m256i b = _mm256_permute2x128_si256(w0, w1, 0x31);
            const __m256i tv = load(pre_odd + 8 * g);
            const __m256i v = _mm256_srli_epi64(tv, 32);
            const __m256i x = _mm256_add_epi32(_mm256_mul_epi32(a, tv), _mm256_mul_epi32(b, v));
            const __m256i y = _mm256_sub_epi32(_mm256_mul_epi32(b, tv), _mm256_mul_epi32(a, v));
            store(out + n2 + n4 - 8 - 8 * g, pairs31(x, y));
        }
        {
            const __m256i w1 = _mm256_permutevar8x32_epi32(high, even_pick);
            const __m256i w0 = _mm256_permutevar8x32_epi32(low, even_pick);
            const __m256i a = _mm256_permute2x128_si256(w1, w0, 0x20);
            const __m256i b = _mm256_permute2x128_si256(w1, w0, 0x31);
            const __m256i tv = load(pre_even + 8 * g);
            const __m256i v = _mm256_srli_epi64(tv, 32);
            const __m256i x = _mm256_sub_epi32(_mm256_mul_epi32(a, tv), _mm256_mul_epi32(b, v));
            const __m256i y = _mm256_add_epi32(_mm256_mul_epi32(b, tv), _mm256_mul_epi32(a, v));
            store(out + n2 + n4 + 8 * g, pairs31(x, y));
        }
    }

    butterflies_avx2(out + n2, n2, shift);
    bitreverse_avx2(out, n, tables + n, tables + n + n / 4);

    /* Post-rotation, eight pairs at a time: pair j of out[0, n2) gives
       out[n2 + n4 - 1 - j] and out[n2 + n4 + j]. */
    const __m256i zero = _mm256_setzero_si256();
    const __m256i down = _mm256_setr_epi32(6, 4, 2, 0, 7, 5, 3, 1);
    const __m256i up = _mm256_setr_epi32(1, 3, 5, 7, 0, 2, 4, 6);
    for (int i = 0; i < n / 32; ++i) {
        __m256i x[2], y[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i in_pairs = load(out + 16 * i + 8 * h);
            const __m256i a = in_pairs;
            const __m256i b = _mm256_srli_epi64(_mm256_sub_epi32(zero, in_pairs), 32);
            const __m256i tv = load(post + 16 * i + 8 * h);
            const __m256i v = _mm256_srli_epi64(tv, 32);
            x[h] = _mm256_add_epi32(_mm256_mul_epi32(a, tv), _mm256_mul_epi32(b, v));
            y[h] = _mm256_sub_epi32(_mm256_mul_epi32(b, tv), _mm256_mul_epi32(a, v));
        }
        const __m256i xs = _mm256_blend_epi32(_mm256_srli_epi64(x[1], 32), x[0], 0xaa);
        const __m256i ys = _mm256_blend_epi32(_mm256_srli_epi64(y[1], 32), y[0], 0xaa);
        store(out + n2 + n4 - 8 - 8 * i, _mm256_slli_epi32(_mm256_permutevar8x32_epi32(xs, down), 1));
        store(out + n2 + n4 + 8 * i, _mm256_slli_epi32(_mm256_permutevar8x32_epi32(ys, up), 1));
    }

    /* The mirror copies: out[0, n4) repeats out[n2, n2 + n4), out[n4, n2) is
       that quarter backwards and negated, and out[n2, n2 + n4) becomes the
       top quarter backwards. */
    for (int i = 0; i < n4; ++i)
        out[i] = out[n2 + i];
    for (int i = 0; i < n4; ++i)
        out[n4 + i] = -out[n2 + n4 - 1 - i];
    for (int i = 0; i < n4; ++i)
        out[n2 + n4 - 1 - i] = out[n2 + n4 + i];
}
