// Dither and noise shaping for the integer output formats: plain dither from
// the program's own generator, or error feedback through a 16-tap filter.
// dither_init() once per run; then dither_apply() for one sample, or
// dither_quantise_block() for a whole decoded block at once.
#pragma once

#include <cstdint>

// Sets up the process-wide state for the output word length (8, 16, 24 or
// 32) and the dither type (0 plain, 1 Light, 2 Medium, 3 Heavy; other values
// are clamped for the choice of filter and amplitude).
void dither_init(int bits, int type);

// Dithers one scaled sample x (full scale +-2^31) of channel at the caller's
// position counter (0 to 31). Returns the value on the output grid: its bits
// below the output word are clear.
int64_t dither_apply(int channel, int position, double x);

// The quantiser's dithered conversion of a whole decoded block, in place:
// samples[c] holds the frames values of channel c (-32768..32767; at most
// 255 channels, as in Vorbis) and receives its output values. Gives the same values, and leaves the same
// state, as the quantiser's loop over dither_apply(): channel after channel,
// x = (s * 65536) * scale, the position counter starting at 0 and running on
// from one channel into the next (wrapping from 31 to 0), the result shifted
// right by shift (the division by the output step) and held to
// [lower_limit, upper_limit].
void dither_quantise_block(int32_t* const* samples, int channels, int frames, double scale,
                           int shift, int64_t lower_limit, int64_t upper_limit);
