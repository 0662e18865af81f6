// The inside of the dither module: its constant tables, the steps
// dither_apply() is built from, and the two ways of running a whole block
// (the portable one and the SSE2 one) that dither_quantise_block() picks
// from. Only the module and its tests include this.
#pragma once

#include <cstdint>

#include "samples/dither.h"
#include "samples/output_format.h"

// Entry i is 1 when i has an odd number of one bits.
extern const uint8_t parity_table[256];

// Peak-to-peak width of one rectangular random value, in hundredths of an
// output step, indexed by bits - type - 11 clamped to 0..9.
extern const uint8_t amplitude_table[10];

// None, Light, Medium, Heavy: 16 coefficients each, stored three times in a
// row so that 16 entries from any start 0..31 read without wrapping.
extern const float (&shaping_sets)[4][48];

// One generator step of the two shift registers, one feeding bits in at the
// top and one at the bottom; each feedback bit is the parity of a few tapped
// bits.
inline int32_t noise_step(uint32_t& a, uint32_t& b)
{
    b = (b >> 1) | (uint32_t(parity_table[b & 0xF5]) << 31);
    a = (a << 1) | parity_table[(a >> 25) & 0x63];
    return static_cast<int32_t>(a ^ b);
}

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
    double scale;         // the run's scale: x = (s * 65536) * scale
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

inline double scaled(int32_t s, const output_steps& o)
{
    return static_cast<double>(s * 65536) * o.scale;
}

// The block entry sample by sample, as the quantiser would call
// dither_apply(): the readable definition, and the path of builds without
// SSE2.
void dither_block_portable(dither_state* state, int32_t* const* samples, int channels, int frames,
                           const output_steps& o);

#if QUILLO_DITHER_SSE2
// The same values and state, two samples at a time in SSE2 lanes
// (dither_sse2.cpp).
void dither_block_sse2(dither_state* state, int32_t* const* samples, int channels, int frames,
                       const output_steps& o);
#endif
