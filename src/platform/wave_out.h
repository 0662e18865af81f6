// The sound device as the player sees it: a small wave-out interface with the
// operations, records and result codes of the Windows one, bound to winmm on
// Windows and to ALSA's "default" device elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of every operation; the values are those of Windows'
// MMSYSERR_* and WAVERR_* so that one table of texts serves both.
enum : uint32_t {
    wave_out_ok = 0,                 // MMSYSERR_NOERROR
    wave_out_error = 1,              // MMSYSERR_ERROR: anything not listed
    wave_out_bad_device_id = 2,      // MMSYSERR_BADDEVICEID: the device named does not exist
    wave_out_allocated = 4,          // MMSYSERR_ALLOCATED: the device is in use
    wave_out_invalid_handle = 5,     // MMSYSERR_INVALHANDLE
    wave_out_no_driver = 6,          // MMSYSERR_NODRIVER: no sound system at all
    wave_out_no_memory = 7,          // MMSYSERR_NOMEM
    wave_out_invalid_parameter = 11, // MMSYSERR_INVALPARAM
    wave_out_bad_format = 32,        // WAVERR_BADFORMAT: the device cannot play this format
    wave_out_still_playing = 33,     // WAVERR_STILLPLAYING: buffers are still queued
    wave_out_unprepared = 34,        // WAVERR_UNPREPARED: the header was not prepared
    wave_out_sync = 35,              // WAVERR_SYNC: the device is synchronous
};

// Notices given to the completion function (Windows' WOM_OPEN, WOM_CLOSE, WOM_DONE).
enum : uint32_t {
    wave_out_notice_open = 955,
    wave_out_notice_close = 956,
    wave_out_notice_done = 957,  // parameter 1 is the finished buffer's wave_header
};

// Bits of wave_header::dwFlags (Windows' WHDR_*).
enum : uint32_t {
    wave_header_done = 0x01,      // handed back by the device
    wave_header_prepared = 0x02,  // prepared and not yet unprepared
    wave_header_in_queue = 0x10,  // written and not yet handed back
};

// The playback format (Windows' WAVEFORMATEX, field for field).
struct wave_format_ex {
    uint16_t wFormatTag;       // 1: PCM
    uint16_t nChannels;        // interleaved channels
    uint32_t nSamplesPerSec;   // frames per second
    uint32_t nAvgBytesPerSec;  // nBlockAlign * nSamplesPerSec
    uint16_t nBlockAlign;      // bytes per frame
    uint16_t wBitsPerSample;   // bits per sample
    uint16_t cbSize;           // extra format bytes: 0
};

// One buffer given to the device (Windows' WAVEHDR, with its layout, so that
// the Windows binding can hand it to the system as it is).
struct wave_header {
    char* lpData;               // the samples
    uint32_t dwBufferLength;    // their length in bytes
    uint32_t dwBytesRecorded;   // unused for playback
    uintptr_t dwUser;           // free for the owner
    uint32_t dwFlags;           // wave_header_* bits, kept by the device
    uint32_t dwLoops;           // unused: no loops
    wave_header* lpNext;        // reserved for the device
    uintptr_t reserved;         // reserved for the device
};

// An open device; what it holds is the binding's own.
struct wave_out_device;

// The completion function: device, notice, the instance data given to open,
// and the notice's two parameters. Called from a thread of the device.
using wave_out_callback = void (*)(wave_out_device* device, uint32_t notice, uintptr_t instance,
                                   uintptr_t param1, uintptr_t param2);

// The operations, as a table so that tests can put a device of their own in
// place of the system's.
struct wave_out_ops {
    // Number of playback devices; 0 when there is none at all.
    uint32_t (*get_num_devs)();
    // Opens the system's preferred device for format; *device receives the
    // handle. callback gets every notice with instance.
    uint32_t (*open)(wave_out_device** device, const wave_format_ex* format,
                     wave_out_callback callback, uintptr_t instance);
    // Stops playback and hands every queued buffer back (each with a done
    // notice) before it returns.
    uint32_t (*reset)(wave_out_device* device);
    // Makes a header ready to be written.
    uint32_t (*prepare)(wave_out_device* device, wave_header* header, uint32_t header_size);
    // Queues a prepared buffer behind the others; buffers are played in the
    // order written, each handed back with a done notice once it is played.
    // Its frames hold their channels in the WAVE speaker order, as the
    // Windows wave mapper takes them; a binding whose system orders them
    // otherwise rearranges them, leaving the buffer as it is.
    uint32_t (*write)(wave_out_device* device, wave_header* header, uint32_t header_size);
    // Undoes prepare on a buffer that has been handed back.
    uint32_t (*unprepare)(wave_out_device* device, wave_header* header, uint32_t header_size);
    // Closes the device; wave_out_still_playing while buffers are queued.
    uint32_t (*close)(wave_out_device* device);
};

// The system's device: ALSA's "default" PCM, or the Windows wave mapper.
const wave_out_ops* wave_out_system();
