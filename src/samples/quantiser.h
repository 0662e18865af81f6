// The per-sample conversion of a decoded block into values of an output
// format: scale, round or dither, divide, limit; or the float path.
#pragma once

#include <cstdint>

#include "samples/output_format.h"

struct dither_state;

// Turns every value of the block, channel after channel, into a value of
// format, in place. Values come in as -32768..32767. With dither given (the
// run's state, which runs on), an integer format is dithered; null rounds.
// The float format is never dithered.
void quantise_block(int32_t* const* block, int frames, int channels, const output_format& format,
                    double scale, dither_state* dither);
