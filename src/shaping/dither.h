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
