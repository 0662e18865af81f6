// Dither and noise shaping for the integer output formats: plain dither from
// the program's own generator, or error feedback through a 16-tap filter.
// dither_init() once per run; dither_apply() for every sample.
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

// Dithers frames samples of each of channel_count channels from
// first_channel, x[k] and out[k] belonging to channel first_channel + k. Gives
// the same values, and leaves the same state, as dither_apply() called for
// every sample of the first channel, then of the next, and so on, with the
// position counter starting at position and running on from one channel into
// the next, wrapping from 31 to 0.
void dither_apply_block(int first_channel, int channel_count, int position, int frames,
                        const double* const* x, int64_t* const* out);
