// Interleaving of a block's per-channel output values into the packed words
// of an output format, in host representation and in the WAVE speaker order.
#pragma once

#include <cstdint>

#include "samples/output_format.h"

// Value j of decoded channel c becomes word j * channels + s of dst, s being
// the channel's WAVE slot (channel_order_wave_slots; c itself where the orders
// agree or none is standard): 1 byte (code 1),
// int16 (code 2), int32 (codes 3 and 4) or float = value * 2^-31 (code 5).
// For code 5 after quantise_block() on the full grid, give grid full: the
// values then are the floats' bits, and the floats are copied as they are.
// dst must hold channels * frames words. Any other code leaves dst untouched.
// Returns dst.
void* pack_samples(int32_t* const* channel_values, void* dst, unsigned channels, unsigned frames,
                   unsigned format_code, sample_grid grid = sample_grid::decoded16);
