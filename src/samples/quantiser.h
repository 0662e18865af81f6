// The per-sample conversion of a decoded block into values of an output
// format: scale, round or dither, divide, limit; or the float path.
#pragma once

#include <cstdint>

#include "samples/output_format.h"

struct dither_state;

// Turns every value of the block, channel after channel, into a value of
// format, in place. The values come in on grid: ov_read's 16-bit values
// (-32768..32767) for decoded16, Tremor's own values (full scale 2^24, any
// 32-bit value) for full. With dither given (the run's state, which runs
// on), an integer format is dithered; null rounds. The float format is
// never dithered: from decoded16 the slots receive values on the 32-bit
// grid, which pack_samples() turns into floats; from full they receive the
// bits of the floats themselves (v / 2^24 times the scale, not held at full
// scale), which pack_samples() given the same grid copies. With narrow, on
// the decoded16 grid, the slots hold Tremor's own values instead, and each
// is taken as its decoded16_of value: the same output as narrowing the
// block first (narrow_to_decoded16), which the plain dither does as it reads
// each value.
void quantise_block(int32_t* const* block, int frames, int channels, const output_format& format,
                    double scale, dither_state* dither, sample_grid grid = sample_grid::decoded16,
                    bool narrow = false);
