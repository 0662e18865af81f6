// The player: one device at a time, up to 32 buffers queued on it. The device
// hands finished buffers back through playback_callback on a thread of its
// own, which only pushes them onto a stack; everything else (unpreparing,
// unlocking, freeing) happens on the decode thread, in playback_reclaim.
#include "output/playback.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "build_info.h"
#include "platform/message_box.h"
#include "platform/process_priority.h"

namespace {

// The caption of every error box.
constexpr const char* playback_error_caption = " \n\n" QUILLO_BANNER ": Error Message . . .";

// Most buffers on the device at once.
constexpr int max_queued = 32;

// Pause of the throttle while the queue is full. About a quarter of one
// 4096-frame block at 44.1 kHz, so the device never runs short for it.
constexpr uint32_t throttle_ms = 26;

// The one player of the process.
struct player {
    wave_out_device* playback_device = nullptr;   // the open device; null when none is open
    std::mutex playback_lock;                     // guards the three fields below
    wave_header* finished_headers[max_queued] = {};  // played, not yet released; a stack
    std::atomic<int32_t> finished_count{0};       // entries in finished_headers
    uint32_t queued_count = 0;                    // written and not yet released, 0 to 32
};

// The lock lives as long as the program rather than from open to close: the
// callback touches it only between the first write and the close's drain, so
// the two are alike to everything that uses it.
player the_player;

void plain_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void set_process_priority(int priority_class)
{
    // A refusal leaves the priority as it was; playing goes on.
    process_priority_set(priority_class);
}

const playback_system* active_system = nullptr;

const playback_system& sys() { return active_system ? *active_system : *playback_system_default(); }

void show_error(const char* text) { sys().show_error(text, playback_error_caption); }

// The text shown for a refusal of the device's.
const char* device_error_text(uint32_t result)
{
    switch (result) {
    case wave_out_bad_device_id:
        return "The specified device is out of range.";
    case wave_out_allocated:
        return "Device is already open.";
    case wave_out_no_driver:
        return "There is no audio driver in this system.";
    case wave_out_no_memory:
        return "Unable to allocate sound memory.";
    case wave_out_bad_format:
        return "This audio format is not supported.";
    case wave_out_sync:
        return "The device is synchronous.";
    default:
        return "Unknown media error.";
    }
}

// The text shown when the device refuses a buffer while playing.
const char* play_error_text(uint32_t result)
{
    return result == wave_out_error ? "The sound device stopped playing." : device_error_text(result);
}

// The rate to the nearest whole number, halves going up; a rate no device can
// have becomes 0, which the device refuses as a format.
uint32_t rounded_rate(double sample_rate)
{
    const double r = sample_rate + 0.5;
    if (!(r >= 0.0) || r >= 4294967296.0)
        return 0;
    return static_cast<uint32_t>(r);
}

wave_format_ex make_format(double sample_rate, uint16_t bits_per_sample, uint16_t channels)
{
    wave_format_ex f = {};
    f.wFormatTag = 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rounded_rate(sample_rate);
    f.nBlockAlign = static_cast<uint16_t>(channels * ((bits_per_sample + 7) / 8));
    f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
    f.wBitsPerSample = bits_per_sample;
    f.cbSize = 0;
    return f;
}

void release_block(global_handle block)
{
    sys().memory->unlock(block);
    sys().memory->free(block);
}

// Releases both blocks of a buffer, each found again from its locked address.
void release_buffer(wave_header* header)
{
    const global_memory_ops* memory = sys().memory;
    release_block(memory->handle(header->lpData));
    release_block(memory->handle(header));
}

}  // namespace

const playback_system* playback_system_default()
{
    static const playback_system real = {wave_out_system(), global_memory_system(), plain_sleep,
                                         message_box_warning, set_process_priority};
    return &real;
}

void playback_use_system(const playback_system* system) { active_system = system; }

int playback_open(double sample_rate, uint16_t bits_per_sample, uint16_t channels, int priority_class)
{
    player& p = the_player;
    const wave_out_ops* device = sys().device;
    if (device->get_num_devs() == 0) {
        show_error("No audio device present.");
        return -1;
    }
    const wave_format_ex format = make_format(sample_rate, bits_per_sample, channels);
    const uint32_t result = device->open(&p.playback_device, &format, playback_callback, 0);
    if (result != wave_out_ok) {
        p.playback_device = nullptr;
        show_error(device_error_text(result));
        return -1;
    }
    // Nothing is queued yet; the reset leaves the device in a known state.
    device->reset(p.playback_device);
    p.finished_count.store(0);
    p.queued_count = 0;
    sys().set_priority(priority_class);
    return 0;
}

void playback_callback(wave_out_device*, uint32_t uMsg, uintptr_t, uintptr_t dwParam1, uintptr_t)
{
    if (uMsg != wave_out_notice_done)
        return;
    player& p = the_player;
    std::lock_guard<std::mutex> lock(p.playback_lock);
    const int32_t top = p.finished_count.load();
    // Every finished buffer was counted as queued, so the stack cannot be
    // full; the test only keeps a faulty device from writing past it.
    if (top < max_queued) {
        p.finished_headers[top] = reinterpret_cast<wave_header*>(dwParam1);
        p.finished_count.store(top + 1);
    }
}

void playback_reclaim()
{
    player& p = the_player;
    // Read without the lock: an entry seen here stays until this thread takes it.
    while (p.finished_count.load() > 0) {
        wave_header* header;
        {
            std::lock_guard<std::mutex> lock(p.playback_lock);
            const int32_t top = p.finished_count.load() - 1;
            p.finished_count.store(top);
            header = p.finished_headers[top];
            --p.queued_count;
        }
        sys().device->unprepare(p.playback_device, header, sizeof(wave_header));
        release_buffer(header);
    }
}

int playback_write(const void* data, uint32_t byte_length)
{
    player& p = the_player;
    if (!p.playback_device)
        return -1;
    for (;;) {
        playback_reclaim();
        if (p.queued_count < static_cast<uint32_t>(max_queued))
            break;
        sys().sleep_ms(throttle_ms);
    }

    const global_memory_ops* memory = sys().memory;
    const global_handle data_block = memory->alloc(global_moveable, byte_length);
    void* samples = data_block ? memory->lock(data_block) : nullptr;
    if (!samples) {
        if (data_block)
            memory->free(data_block);
        show_error("GlobalAlloc failed.");
        return -1;
    }
    if (byte_length > 0)
        std::memcpy(samples, data, byte_length);

    const global_handle header_block = memory->alloc(global_moveable | global_zero_init, sizeof(wave_header));
    void* header_memory = header_block ? memory->lock(header_block) : nullptr;
    if (!header_memory) {
        if (header_block)
            memory->free(header_block);
        release_block(data_block);
        return -1;
    }
    wave_header* header = new (header_memory) wave_header{};
    header->lpData = static_cast<char*>(samples);
    header->dwBufferLength = byte_length;

    // A device that fails part way says why; the caller stops playing the file.
    const wave_out_ops* device = sys().device;
    const uint32_t prepared = device->prepare(p.playback_device, header, sizeof(wave_header));
    if (prepared != wave_out_ok) {
        release_buffer(header);
        show_error(play_error_text(prepared));
        return -1;
    }
    const uint32_t written = device->write(p.playback_device, header, sizeof(wave_header));
    if (written != wave_out_ok) {
        device->unprepare(p.playback_device, header, sizeof(wave_header));
        release_buffer(header);
        show_error(play_error_text(written));
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(p.playback_lock);
        ++p.queued_count;
    }
    return static_cast<int>(byte_length);
}

int playback_close(bool (*stop)())
{
    player& p = the_player;
    int result = 0;
    if (p.playback_device) {
        // One millisecond per buffer still queued before each look.
        playback_reclaim();
        uint32_t n = p.queued_count;
        while (n > 0) {
            if (stop && stop()) {
                result = 1;
                break;
            }
            sys().sleep_ms(n);
            playback_reclaim();
            n = p.queued_count;
        }
        // The reset hands back whatever is still queued. A system may give
        // the done notices after it returns, so the buffers are waited for.
        sys().device->reset(p.playback_device);
        playback_reclaim();
        while (p.queued_count > 0) {
            sys().sleep_ms(1);
            playback_reclaim();
        }
        sys().device->close(p.playback_device);
        p.playback_device = nullptr;
    }
    p.queued_count = 0;
    return result;
}
