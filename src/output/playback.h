// Playback through the sound device: one opening per input file, at most 32
// buffers queued, finished buffers handed back from the device's thread and
// released on the caller's.
#pragma once

#include <cstdint>

// Opens the device for 16-bit PCM and sets the process priority class
// (0 normal, 1 high, 2 realtime). Returns 0, or -1 after showing the reason.
int playback_open(double sample_rate, uint16_t bits_per_sample, uint16_t channels,
                  int priority_class);

// Queues a copy of byte_length bytes of interleaved samples, waiting while 32
// are queued. Returns byte_length, or -1 when the buffer was not queued.
int playback_write(const void* data, uint32_t byte_length);

// Waits until every queued buffer has been played, then closes the device.
// Returns 0.
int playback_close();
