// Dither and noise shaping for the integer output formats: plain dither from
// the program's own generator, or error feedback through a 16-tap filter.
// The run owns one dither_state: dither_init() once, then dither_apply() for
// one sample or dither_quantise_block() for a whole decoded block. The state
// runs on from block to block and from file to file.
#pragma once

#include <cstdint>
#include <vector>

#include "samples/output_format.h"

// A Vorbis stream has at most 255 channels; each has histories of its own.
constexpr int dither_max_channels = 255;

struct dither_state {
    int32_t dither_type = 0;          // as passed to dither_init, unclamped: 0 plain, else shaped
    const float* shaping_set = nullptr;  // 48 coefficients: c[0..15] three times over
    int64_t quant_mask = -65536;      // clears the bits below the output word
    double round_offset = 32767.5;    // half an output step less a half; 0 for 32 bits
    float amplitude = static_cast<float>(78 * 0.01 / 65536.0);  // scale of one random value
    float error_history[dither_max_channels][16] = {};   // fed-back quantisation errors, ring per channel
    float dither_history[dither_max_channels][16] = {};  // filtered random values, ring per channel
    int32_t last_random[dither_max_channels] = {};       // integer part of the previous plain random value
    uint32_t noise_reg_a = 1;         // generator register shifted left; 1 at program start
    uint32_t noise_reg_b = 1;         // generator register shifted right; 1 at program start
    alignas(16) double window_pairs[48][2] = {};  // the chosen set, each entry twice, for the vector path
};

// What dithering blocks of some channels changes in the state, taken so that
// the state can be put back to it: when the output stops at a block before
// the last one dithered, the next file's dither must start from there.
struct dither_mark {
    std::vector<float> histories;      // each channel's error, then dither row
    std::vector<int32_t> last_random;  // each channel's
    uint32_t noise_reg_a = 0;          // the generator
    uint32_t noise_reg_b = 0;
};

// Takes the state of channels 0 to channels - 1 and of the generator.
void dither_mark_take(const dither_state* state, int channels, dither_mark* mark);

// Puts the state back to a mark taken for the same channels.
void dither_mark_restore(dither_state* state, int channels, const dither_mark& mark);

// Sets up the state for the output word length (8, 16, 24 or 32) and the
// dither type (0 plain, 1 Light, 2 Medium, 3 Heavy; other values are clamped
// for the choice of filter and amplitude). Clears the histories; the
// generator and last_random run on.
void dither_init(dither_state* state, int bits, int type);

// Dithers one scaled sample x (full scale +-2^31) of channel at the caller's
// position counter (0 to 31). Returns the value on the output grid: its bits
// below the output word are clear.
int64_t dither_apply(dither_state* state, int channel, int position, double x);

// The quantiser's dithered conversion of a whole decoded block, in place:
// samples[c] holds the frames values of channel c (at most 255 channels) on
// grid (ov_read's 16-bit values or Tremor's own, see sample_grid) and
// receives its output values in format (an integer format). Gives the same
// values, and leaves the same state, as the quantiser's loop over
// dither_apply(): channel after channel, x = (s * grid factor) * scale, the
// position counter starting at 0 and running on from one channel into the
// next (wrapping from 31 to 0), the result divided by the format's step and
// held to its range. With narrow (decoded16 grid only) the values are
// Tremor's own, each taken as its decoded16_of value as it is read: the same
// as narrowing the block first (narrow_to_decoded16).
void dither_quantise_block(dither_state* state, int32_t* const* samples, int channels, int frames,
                           double scale, const output_format& format,
                           sample_grid grid = sample_grid::decoded16, bool narrow = false);

// "avx512", "avx2", "sse2" or "portable": the block entry's path, chosen once
// while the program starts from this build, the processor and the
// environment variable QUILLO_SIMD (a lower level than the processor's is
// taken, a higher one gives the processor's, another value counts as unset).
const char* dither_simd_path();
