// Playback through the sound device: one opening per input file, at most 32
// buffers queued, finished buffers handed back from the device's thread and
// released on the caller's.
#pragma once

#include <cstdint>

#include "platform/global_memory.h"
#include "platform/wave_out.h"

// The sample format a file is played in, whatever -b says: 16-bit PCM.
constexpr int playback_format_code = 2;

// Opens the device for PCM of bits_per_sample (the playback format's) and sets the process priority class
// (0 normal, 1 high, 2 realtime). Returns 0, or -1 after showing the reason.
int playback_open(double sample_rate, uint16_t bits_per_sample, uint16_t channels,
                  int priority_class);

// Queues a copy of byte_length bytes of interleaved samples, waiting while 32
// are queued. Returns byte_length, or -1 when the buffer was not queued
// (after showing the device's reason, when the device refused it).
int playback_write(const void* data, uint32_t byte_length);

// Waits until every queued buffer has been played, then closes the device.
// When stop is given and says true, before the wait or during it, playing
// stops at once instead: the device is reset, which hands every buffer back,
// and each is released before the close. Returns 0 when everything queued
// was played, 1 when a stop cut it short.
int playback_close(bool (*stop)() = nullptr);

// The device's completion function: pushes a finished buffer for the decode
// thread to release. Runs on the device's thread; other notices are ignored.
void playback_callback(wave_out_device* hwo, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                       uintptr_t dwParam2);

// Releases every finished buffer (decode thread only).
void playback_reclaim();

// The services the player works through. The real ones are used unless a
// test puts its own in their place.
struct playback_system {
    const wave_out_ops* device;                                 // the sound device
    const global_memory_ops* memory;                            // the buffers' memory
    void (*sleep_ms)(uint32_t ms);                              // waits in the throttle and the drain
    void (*show_error)(const char* text, const char* caption);  // the error box
    void (*set_priority)(int priority_class);                   // the process priority class
};

// The real services: the system's device and memory, a plain sleep, the
// message box and the process priority of the platform layer.
const playback_system* playback_system_default();

// Puts system in place of the real services; null brings the real ones back.
// Only while no device is open.
void playback_use_system(const playback_system* system);
