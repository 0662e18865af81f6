// The inside of the dither module: its process-wide state record, constant
// tables and the steps dither_apply() is built from. Only the module and its
// tests include this; the rest of the program uses dither.h.
#pragma once

#include <cstdint>

// A Vorbis stream has at most 255 channels; each has histories of its own.
constexpr int dither_max_channels = 255;

struct dither_state {
    int32_t dither_type;        // as passed to dither_init, unclamped: 0 plain, else shaped
    const float* shaping_set;   // 48 coefficients: c[0..15] three times over
    int64_t quant_mask;         // clears the bits below the output word
    double round_offset;        // half an output step less a half; 0 for 32 bits
    float amplitude;            // scale of one random value
    float error_history[dither_max_channels][16];   // fed-back quantisation errors, ring per channel
    float dither_history[dither_max_channels][16];  // filtered random values, ring per channel
    int32_t last_random[dither_max_channels];       // integer part of the previous plain random value
    uint32_t noise_reg_a;       // generator register shifted left; 1 at program start
    uint32_t noise_reg_b;       // generator register shifted right; 1 at program start
};

// Entry i is 1 when i has an odd number of one bits.
extern const uint8_t parity_table[256];

// Peak-to-peak width of one rectangular random value, in hundredths of an
// output step, indexed by bits - type - 11 clamped to 0..9.
extern const uint8_t amplitude_table[10];

// None, Light, Medium, Heavy: 16 coefficients each, stored three times in a
// row so that 16 entries from any start 0..31 read without wrapping.
extern const float (&shaping_sets)[4][48];

// The module's state, read-only.
const dither_state& dither_state_view();

// Puts the generator registers back to 1 and every last_random to 0, as at
// program start (dither_init clears the rest). For tests; the program never
// restarts its generator.
void dither_reset_generator();

// One generator step: the next random value.
int32_t noise_next();

// One random value times a.
double noise_rect(double a);

// The sum of two random values, times a.
double noise_tri(double a);

// row[0]*coef[0] + ... + row[15]*coef[15], summed in double in index order.
double dot16(const float* row, const float* coef);
