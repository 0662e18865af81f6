// The inside of the dither module: its constant tables, the steps
// dither_apply() is built from, the ways of running a whole block (the
// portable one, SSE2, AVX2 and AVX-512) and the table that holds the one
// dither_quantise_block() runs. Only the module and its tests include this.
#pragma once

#include <cstdint>

#include "platform/cpu_level.h"
#include "samples/dither.h"
#include "samples/dither_noise.h"
#include "samples/output_format.h"

// Peak-to-peak width of one rectangular random value, in hundredths of an
// output step, indexed by bits - type - 11 clamped to 0..9.
extern const uint8_t amplitude_table[10];

// None, Light, Medium, Heavy: 16 coefficients each, stored three times in a
// row so that 16 entries from any start 0..31 read without wrapping.
extern const float (&shaping_sets)[4][48];

// One generator step of the state: the next random value.
int32_t noise_next(dither_state* state);

// One random value times a.
double noise_rect(dither_state* state, double a);

// The sum of two random values, times a.
double noise_tri(dither_state* state, double a);

// row[0]*coef[0] + ... + row[15]*coef[15], summed in double in index order.
double dot16(const float* row, const float* coef);

// The quantiser's steps around dither_apply(): the scaling of a decoded
// value, and the division of the grid value by the output step (a shift,
// exact on the grid) and the range limits.
struct output_steps {
    int shift;            // log2 of the output step
    int64_t lower_limit;  // range of an output value
    int64_t upper_limit;
    double scale;         // the run's scale: x = (s * grid) * scale
    double grid = grid_factor(sample_grid::decoded16);  // the block's grid factor
    bool narrow = false;  // the values are Tremor's own: s is each one's decoded16_of value
};

inline int32_t to_output(int64_t v, const output_steps& o)
{
    int64_t q = v >> o.shift;
    if (q > o.upper_limit)
        q = o.upper_limit;
    else if (q < o.lower_limit)
        q = o.lower_limit;
    return static_cast<int32_t>(q);
}

// s * grid is exact (a power of two), so x is the product rounded once.
// v is the slot's value: s itself, or Tremor's value that s is made of.
inline double scaled(int32_t v, const output_steps& o)
{
    const int32_t s = o.narrow ? decoded16_of(v) : v;
    return (static_cast<double>(s) * o.grid) * o.scale;
}

// The plain path for one channel's frames values at s, from the state's
// generator and last_random, which it moves on: the steps of dither_apply()
// with the generator taken 24 steps at a time.
void plain_run_portable(dither_state* state, int channel, int32_t* s, int frames, const output_steps& o);

// The constants of the plain path's vector form. There the grid value is
// formed without a branch: y is first held to [lower_limit, upper_limit]
// times the output step. Rounding, clearing the low bits and the division
// never decrease, and they give lower_limit and upper_limit at those two
// points, so holding y first and the quotient afterwards give the same
// value. Held, |y| <= 2^31, so S = y + round_magic + round_offset lies in
// [2^52, 2^53), where a double's low bits are those of the integer it is:
// the quotient is S's bit pattern shifted right by the step's log2, less
// that of round_magic, in the low 32 bits.
struct plain_constants {
    double factor;    // x = s * factor: grid * scale, the same product rounded once
    double lowest;    // lower_limit and upper_limit times the output step
    double highest;
    double base;      // round_magic + round_offset
    int shift;        // log2 of the output step
    uint32_t bias;    // the low 32 bits of round_magic's pattern shifted right by shift
    double amplitude; // the state's
};

// The constants for the state and steps; false where the vector form does
// not hold (a scale so large that grid * scale is not finite, where s = 0
// would give 0 * inf, or a state set up for another word length), and the
// block goes through plain_run_portable().
bool plain_constants_for(const dither_state& state, const output_steps& o, plain_constants* k);

// The block entry sample by sample, as the quantiser would call
// dither_apply() (the plain path through plain_run_portable()): the
// readable definition, and the path of builds without SSE2.
void dither_block_portable(dither_state* state, int32_t* const* samples, int channels, int frames,
                           const output_steps& o);

#if QUILLO_DITHER_SSE2
// The same values and state, two samples at a time in SSE2 lanes
// (dither_sse2.cpp).
void dither_block_sse2(dither_state* state, int32_t* const* samples, int channels, int frames,
                       const output_steps& o);
#endif

#if QUILLO_DITHER_AVX2
// The same again, the plain path four samples at a time in AVX2 lanes and
// the shaped path as dither_block_sse2() (dither_avx2.cpp). Only for a
// processor of level cpu_level_avx2 or above.
void dither_block_avx2(dither_state* state, int32_t* const* samples, int channels, int frames,
                       const output_steps& o);
#endif

#if QUILLO_DITHER_AVX512
// The same again with the plain path eight samples at a time in AVX-512
// lanes (dither_avx512.cpp). Only for a processor of level cpu_level_avx512
// (AVX-512F and VBMI2, the processors that run it at full speed).
void dither_block_avx512(dither_state* state, int32_t* const* samples, int channels, int frames,
                         const output_steps& o);
#endif

// The dither's kernels for one SIMD level, as Tremor's dsp.h table holds
// its own: filled once, so that no call chooses.
struct dither_dsp_table {
    cpu_level level;   // portable, sse2, avx2 or avx512
    const char* name;  // cpu_level_name(level)
    // The block entry: dither_block_portable() or a vector form of it.
    void (*block)(dither_state* state, int32_t* const* samples, int channels, int frames,
                  const output_steps& o);
};

// The table in force: the portable entry until the module's initialiser has
// run (before main), then the level's of cpu_level_wanted(): the best this
// build and processor have, or a lower one named by QUILLO_SIMD.
extern dither_dsp_table dither_dsp;

// Fills a table with the entry of `level`, or of the highest level under it
// that this build and processor have; returns the level filled.
cpu_level dither_dsp_fill(dither_dsp_table* dsp, cpu_level level);
