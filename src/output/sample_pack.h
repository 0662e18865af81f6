// Interleaving of a block's per-channel output values straight into the
// bytes of the WAV file (little-endian, in the WAVE speaker order): the last
// step of the per-sample path, which writes into the room the writer hands
// out (riff_writer_room).
#pragma once

#include <cstddef>
#include <cstdint>

#include "samples/output_format.h"

// Value j of decoded channel c becomes sample j * channels + s of out, s
// being the channel's WAVE slot (channel_order_wave_slots; c itself where
// the orders agree or none is standard), in format's layout: 1 byte with its
// top bit inverted (unsigned 8-bit), the low 2, 3 or 4 bytes of the value
// least significant first, or the float value * 2^-31. For the float format
// after quantise_block() on the full grid, give grid full: the values then
// are the floats' bits, and the floats are copied as they are. out must hold
// channels * frames * format.bytes_per_sample bytes.
void pack_samples(const int32_t* const* channel_values, unsigned char* out, unsigned channels, unsigned frames,
                  const output_format& format, sample_grid grid = sample_grid::decoded16);

// Tremor's values packed as 16-bit samples are packed, each the value
// decoded16_of (samples/output_format.h) gives: for output that is the
// decoded 16-bit values as they are.
void pack_decoded16(const int32_t* const* channel_values, unsigned char* out, unsigned channels,
                    unsigned frames);
