// The wave-out interface bound to the Windows wave mapper. The records and
// codes of wave_out.h are the system's own in layout and value, so headers
// are handed to the system as they are; only the completion function goes
// through a small record of ours, since the system calls it with its own
// calling convention and handle.
#include "platform/wave_out.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstddef>
#include <new>

static_assert(sizeof(wave_header) == sizeof(WAVEHDR), "wave_header must be laid out as WAVEHDR");
static_assert(offsetof(wave_header, lpData) == offsetof(WAVEHDR, lpData), "lpData");
static_assert(offsetof(wave_header, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength), "dwBufferLength");
static_assert(offsetof(wave_header, dwBytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded), "dwBytesRecorded");
static_assert(offsetof(wave_header, dwUser) == offsetof(WAVEHDR, dwUser), "dwUser");
static_assert(offsetof(wave_header, dwFlags) == offsetof(WAVEHDR, dwFlags), "dwFlags");
static_assert(offsetof(wave_header, dwLoops) == offsetof(WAVEHDR, dwLoops), "dwLoops");
static_assert(offsetof(wave_header, lpNext) == offsetof(WAVEHDR, lpNext), "lpNext");
static_assert(offsetof(wave_header, reserved) == offsetof(WAVEHDR, reserved), "reserved");

static_assert(wave_out_bad_device_id == MMSYSERR_BADDEVICEID && wave_out_allocated == MMSYSERR_ALLOCATED &&
                  wave_out_no_driver == MMSYSERR_NODRIVER && wave_out_no_memory == MMSYSERR_NOMEM &&
                  wave_out_bad_format == WAVERR_BADFORMAT && wave_out_sync == WAVERR_SYNC &&
                  wave_out_still_playing == WAVERR_STILLPLAYING && wave_out_unprepared == WAVERR_UNPREPARED,
              "result codes must be the system's");
static_assert(wave_out_notice_open == WOM_OPEN && wave_out_notice_close == WOM_CLOSE &&
                  wave_out_notice_done == WOM_DONE,
              "notices must be the system's");
static_assert(wave_header_done == WHDR_DONE && wave_header_prepared == WHDR_PREPARED &&
                  wave_header_in_queue == WHDR_INQUEUE,
              "header flags must be the system's");

struct wave_out_device {
    HWAVEOUT handle = nullptr;             // the open wave mapper
    wave_out_callback callback = nullptr;  // the owner's completion function
    uintptr_t instance = 0;                // its instance data
};

namespace {

// Called by the driver; passes the notice on with our handle. The header in a
// done notice is the owner's own wave_header.
void CALLBACK system_callback(HWAVEOUT, UINT notice, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2)
{
    auto* d = reinterpret_cast<wave_out_device*>(instance);
    d->callback(d, notice, d->instance, param1, param2);
}

WAVEHDR* system_header(wave_header* h) { return reinterpret_cast<WAVEHDR*>(h); }

uint32_t windows_get_num_devs() { return waveOutGetNumDevs(); }

uint32_t windows_open(wave_out_device** device, const wave_format_ex* format, wave_out_callback callback,
                      uintptr_t instance)
{
    if (!device || !format || !callback)
        return MMSYSERR_INVALPARAM;
    *device = nullptr;
    auto* d = new (std::nothrow) wave_out_device;
    if (!d)
        return MMSYSERR_NOMEM;
    d->callback = callback;
    d->instance = instance;

    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = format->wFormatTag;
    wfx.nChannels = format->nChannels;
    wfx.nSamplesPerSec = format->nSamplesPerSec;
    wfx.nAvgBytesPerSec = format->nAvgBytesPerSec;
    wfx.nBlockAlign = format->nBlockAlign;
    wfx.wBitsPerSample = format->wBitsPerSample;
    wfx.cbSize = format->cbSize;
    // The open notice may come before waveOutOpen returns: d is complete by
    // then, all but its handle.
    const MMRESULT r = waveOutOpen(&d->handle, WAVE_MAPPER, &wfx, reinterpret_cast<DWORD_PTR>(system_callback),
                                   reinterpret_cast<DWORD_PTR>(d), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
        delete d;
        return r;
    }
    *device = d;
    return MMSYSERR_NOERROR;
}

uint32_t windows_reset(wave_out_device* d) { return d ? waveOutReset(d->handle) : MMSYSERR_INVALHANDLE; }

uint32_t windows_prepare(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    return d ? waveOutPrepareHeader(d->handle, system_header(h), header_size) : MMSYSERR_INVALHANDLE;
}

uint32_t windows_write(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    return d ? waveOutWrite(d->handle, system_header(h), header_size) : MMSYSERR_INVALHANDLE;
}

uint32_t windows_unprepare(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    return d ? waveOutUnprepareHeader(d->handle, system_header(h), header_size) : MMSYSERR_INVALHANDLE;
}

uint32_t windows_close(wave_out_device* d)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    // The close notice comes during waveOutClose; d goes only after it.
    const MMRESULT r = waveOutClose(d->handle);
    if (r == MMSYSERR_NOERROR)
        delete d;
    return r;
}

const wave_out_ops windows_ops = {windows_get_num_devs, windows_open,      windows_reset, windows_prepare,
                                  windows_write,        windows_unprepare, windows_close};

}  // namespace

const wave_out_ops* wave_out_system() { return &windows_ops; }
