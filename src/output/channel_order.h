// The speaker order of the output: the decoder gives 3 to 8 channels in
// Vorbis I's order, WAV files and the sound device take the WAVE default
// speaker order. The packer reads the table here while it interleaves.
#pragma once

// The WAVE slot of each decoded channel of a stream of that many channels:
// decoded channel c goes to word slots[c] of a frame. Null where the two
// orders agree (1, 2 and 4 channels) or no order is standard (9 and more):
// channel c then stays at word c.
const unsigned char* channel_order_wave_slots(unsigned channels);
