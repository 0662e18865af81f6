// The wave-out interface bound to ALSA's "default" PCM, so that a user's
// PulseAudio or PipeWire setup is honoured. A player thread of the device's
// own writes the queued buffers with snd_pcm_writei and hands each one back
// only once its last frame has been heard: snd_pcm_writei returns as soon as
// the samples are in ALSA's ring, and a buffer handed back then could be
// stopped, and the end of a file cut off, by the reset before the close.
#include "platform/wave_out.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The PCM every opening plays through.
constexpr const char* pcm_name = "default";

// Latency asked of ALSA: enough to ride out a slow block, short enough that
// the end of a file is heard soon after its last write.
constexpr unsigned latency_us = 250000;

// How long the player lets a stream that has not started yet wait for more
// samples before it starts it (a file shorter than the ring).
constexpr int start_grace_ms = 10;

// Longest wait between two looks at what has been heard.
constexpr int longest_look_ms = 50;

// The speaker order. The buffers come in the WAVE order, and ALSA's own
// order differs for 5 to 8 channels (5.1: FL, FR, RL, RR, FC, LFE). Each
// frame is rearranged into ALSA's default order for its channel count, which
// is what "default", plug, dmix and the sound servers' plugins assume for a
// stream that states no map. Setting the WAVE order as a channel map
// (snd_pcm_set_chmap) is no way out: only a device that can change its map
// takes one, and the file and null plugins, any plugin without a map of its
// own and the tests' clock device refuse it (ENXIO), leaving the speakers
// swapped.
//
// ALSA slot k plays WAVE slot from[k]:
//   5: FL, FR, RL, RR, FC                  from FL, FR, FC, RL, RR
//   6: FL, FR, RL, RR, FC, LFE             from FL, FR, FC, LFE, RL, RR
//   7: FL, FR, SL, SR, FC, LFE, RC         from FL, FR, FC, LFE, RC, SL, SR
//   8: FL, FR, RL, RR, FC, LFE, SL, SR     from FL, FR, FC, LFE, RL, RR, SL, SR
// 6.1 has no order of ALSA's own: its side pair takes 5.1's surround slots and
// the rear centre comes last, so a device that plays the first six channels
// as 5.1 puts each of them on its speaker. 1 to 4 channels are the same in
// both orders; 9 and more have no standard one and stay as they are.
constexpr unsigned char from_5[] = {0, 1, 3, 4, 2};
constexpr unsigned char from_6[] = {0, 1, 4, 5, 2, 3};
constexpr unsigned char from_7[] = {0, 1, 5, 6, 2, 3, 4};
constexpr unsigned char from_8[] = {0, 1, 4, 5, 2, 3, 6, 7};

// The rearrangement for a channel count, indexed by it; null: none.
constexpr const unsigned char* alsa_from_wave[] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   from_5,  from_6,  from_7,  from_8};

const unsigned char* alsa_order(unsigned channels)
{
    return channels < sizeof alsa_from_wave / sizeof alsa_from_wave[0] ? alsa_from_wave[channels] : nullptr;
}

// A buffer whose samples are all in ALSA's ring, with the position (in frames
// written since the opening) just past its last frame.
struct ring_entry {
    wave_header* header;  // the buffer
    uint64_t end;         // frames written up to and including it
};

}  // namespace

struct wave_out_device {
    snd_pcm_t* pcm = nullptr;             // the open PCM
    unsigned frame_bytes = 0;             // bytes per frame
    unsigned channels = 0;                // samples per frame
    unsigned sample_bytes = 0;            // bytes per sample
    const unsigned char* order = nullptr; // alsa_order's rearrangement; null: frames go as they are
    std::vector<char> ordered;            // one chunk rearranged into ALSA's order
    unsigned rate = 0;                    // frames per second
    snd_pcm_uframes_t chunk_frames = 0;   // frames per write: one period
    wave_out_callback callback = nullptr; // the owner's completion function
    uintptr_t instance = 0;               // its instance data

    // Shared between the caller and the player thread, under mutex.
    std::mutex mutex;
    std::condition_variable wake;         // tells the player there is something to do
    std::condition_variable settled;      // tells the caller a reset is done
    std::deque<wave_header*> incoming;    // written and not yet taken by the player
    uint32_t outstanding = 0;             // written and not yet handed back
    bool stopping = false;                // the close asks the player to end
    bool broken = false;                  // the PCM failed for good; writes are refused
    std::atomic<bool> reset_wanted{false};  // set under mutex; read between chunks without it

    // The player thread's own.
    std::thread player;                   // the thread
    wave_header* current = nullptr;       // the buffer being written
    std::deque<ring_entry> in_ring;       // written to ALSA, not yet heard, oldest first
    uint64_t frames_written = 0;          // frames given to ALSA since the opening
    bool start_armed = false;             // a stream that has not started gets its grace once
};

namespace {

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own diagnostics on standard error; the user is told the
// reason in the program's words instead.
void quiet_alsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_error); });
}

// Result code for a failed snd_pcm_open.
uint32_t open_result(int err)
{
    switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return wave_out_bad_device_id;
    case EBUSY:
    case EAGAIN:
        return wave_out_allocated;
    case ENOMEM:
        return wave_out_no_memory;
    default:
        return wave_out_error;
    }
}

// Result code for a PCM that opened but would not take the format.
uint32_t format_result(int err)
{
    switch (-err) {
    case EBUSY:
        return wave_out_allocated;
    case ENOMEM:
        return wave_out_no_memory;
    case ENODEV:
    case ENXIO:
        return wave_out_bad_device_id;
    default:
        return wave_out_bad_format;
    }
}

// Gives one buffer back to its owner. The count goes down before the notice,
// so that an owner who has seen every buffer come back may close at once.
void hand_back(wave_out_device* d, wave_header* h)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        --d->outstanding;
        h->dwFlags = (h->dwFlags & ~wave_header_in_queue) | wave_header_done;
    }
    d->callback(d, wave_out_notice_done, d->instance, reinterpret_cast<uintptr_t>(h), 0);
}

// Hands back every buffer in the ring whose last frame has been heard.
void report_heard(wave_out_device* d)
{
    if (d->in_ring.empty())
        return;
    snd_pcm_sframes_t delay = 0;
    uint64_t heard = d->frames_written;
    // An error here means the ring ran dry (or the PCM is stopped): all that
    // was written has been played.
    if (snd_pcm_delay(d->pcm, &delay) == 0 && delay > 0)
        heard -= static_cast<uint64_t>(delay) < heard ? static_cast<uint64_t>(delay) : heard;
    while (!d->in_ring.empty() && d->in_ring.front().end <= heard) {
        wave_header* h = d->in_ring.front().header;
        d->in_ring.pop_front();
        hand_back(d, h);
    }
}

// Milliseconds until the oldest buffer in the ring will have been heard.
int ms_until_heard(wave_out_device* d)
{
    snd_pcm_sframes_t delay = 0;
    if (d->in_ring.empty() || snd_pcm_delay(d->pcm, &delay) != 0 || delay <= 0)
        return 1;
    const uint64_t heard = d->frames_written - static_cast<uint64_t>(delay);
    const uint64_t frames = d->in_ring.front().end > heard ? d->in_ring.front().end - heard : 0;
    const uint64_t ms = frames * 1000 / d->rate + 1;
    return ms < static_cast<uint64_t>(longest_look_ms) ? static_cast<int>(ms) : longest_look_ms;
}

// Everything the device holds, in the order it was written.
std::deque<wave_header*> take_all(wave_out_device* d)
{
    std::deque<wave_header*> all;
    for (const ring_entry& e : d->in_ring)
        all.push_back(e.header);
    d->in_ring.clear();
    if (d->current)
        all.push_back(d->current);
    d->current = nullptr;
    std::lock_guard<std::mutex> lock(d->mutex);
    all.insert(all.end(), d->incoming.begin(), d->incoming.end());
    d->incoming.clear();
    return all;
}

// The PCM cannot go on (a device unplugged): every buffer comes back at once,
// so that nobody waits for a sound that will never be played.
void fail(wave_out_device* d)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->broken = true;
    }
    for (wave_header* h : take_all(d))
        hand_back(d, h);
}

// The reset, carried out on the player thread, which alone touches the PCM
// while the device is open.
void reset_on_player(wave_out_device* d)
{
    snd_pcm_drop(d->pcm);
    snd_pcm_prepare(d->pcm);
    d->start_armed = false;
    for (wave_header* h : take_all(d))
        hand_back(d, h);
}

// The frames at p as ALSA takes them: rearranged into d->ordered where the
// speaker orders differ, p itself where they agree.
const char* in_alsa_order(wave_out_device* d, const char* p, snd_pcm_uframes_t frames)
{
    if (!d->order)
        return p;
    const unsigned width = d->sample_bytes;
    char* out = d->ordered.data();
    for (snd_pcm_uframes_t j = 0; j < frames; ++j, p += d->frame_bytes) {
        for (unsigned k = 0; k < d->channels; ++k) {
            const char* sample = p + d->order[k] * width;
            for (unsigned b = 0; b < width; ++b)
                *out++ = sample[b];
        }
    }
    return d->ordered.data();
}

// Writes the current buffer into the ring. Leaves it current when a reset
// comes in between.
void play_current(wave_out_device* d)
{
    wave_header* h = d->current;
    const char* p = h->lpData;
    snd_pcm_uframes_t frames = h->dwBufferLength / d->frame_bytes;
    d->start_armed = false;
    while (frames > 0) {
        if (d->reset_wanted.load())
            return;
        const snd_pcm_uframes_t n = frames < d->chunk_frames ? frames : d->chunk_frames;
        const snd_pcm_sframes_t r = snd_pcm_writei(d->pcm, in_alsa_order(d, p, n), n);
        if (r > 0) {
            p += static_cast<size_t>(r) * d->frame_bytes;
            frames -= static_cast<snd_pcm_uframes_t>(r);
            d->frames_written += static_cast<uint64_t>(r);
            report_heard(d);
        } else if (r == 0 || r == -EAGAIN) {
            snd_pcm_wait(d->pcm, 100);
        } else if (snd_pcm_recover(d->pcm, static_cast<int>(r), 1) < 0) {
            // An underrun or a suspend is recovered from; anything else ends
            // this opening's playing.
            fail(d);
            return;
        }
    }
    d->in_ring.push_back({h, d->frames_written});
    d->current = nullptr;
    report_heard(d);
}

// Nothing new to write but buffers still unheard: starts a stream that has
// not started (its samples are fewer than ALSA waits for), hands back what has
// been heard, and says how long to wait before the next look.
int settle_ring(wave_out_device* d)
{
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) {
        if (!d->start_armed) {
            d->start_armed = true;
            return start_grace_ms;
        }
        d->start_armed = false;
        const int err = snd_pcm_start(d->pcm);
        if (err < 0 && snd_pcm_recover(d->pcm, err, 1) < 0) {
            fail(d);
            return 0;
        }
    }
    report_heard(d);
    return d->in_ring.empty() ? 0 : ms_until_heard(d);
}

void player_main(wave_out_device* d)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    for (;;) {
        if (d->reset_wanted.load()) {
            lock.unlock();
            reset_on_player(d);
            lock.lock();
            d->reset_wanted.store(false);
            d->settled.notify_all();
            continue;
        }
        if (d->stopping)
            return;
        if (!d->incoming.empty()) {
            d->current = d->incoming.front();
            d->incoming.pop_front();
            lock.unlock();
            play_current(d);
            lock.lock();
            continue;
        }
        const auto something_to_do = [d] {
            return d->stopping || d->reset_wanted.load() || !d->incoming.empty();
        };
        if (!d->in_ring.empty()) {
            lock.unlock();
            const int wait_ms = settle_ring(d);
            lock.lock();
            if (wait_ms > 0)
                d->wake.wait_for(lock, std::chrono::milliseconds(wait_ms), something_to_do);
            continue;
        }
        d->wake.wait(lock, something_to_do);
    }
}

uint32_t alsa_get_num_devs()
{
    quiet_alsa();
    int card = -1, cards = 0;
    while (snd_card_next(&card) == 0 && card >= 0)
        ++cards;
    if (cards > 0)
        return static_cast<uint32_t>(cards);
    // No sound card: the default device may still be a sound server or a
    // plugin. It counts when it can be opened, or when it exists but is busy.
    snd_pcm_t* pcm = nullptr;
    const int err = snd_pcm_open(&pcm, pcm_name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == 0) {
        snd_pcm_close(pcm);
        return 1;
    }
    return open_result(err) == wave_out_bad_device_id ? 0 : 1;
}

uint32_t alsa_open(wave_out_device** device, const wave_format_ex* format, wave_out_callback callback,
                   uintptr_t instance)
{
    if (!device || !format || !callback)
        return wave_out_invalid_parameter;
    *device = nullptr;
    quiet_alsa();

    snd_pcm_format_t sample_format;
    if (format->wBitsPerSample == 8)
        sample_format = SND_PCM_FORMAT_U8;
    else if (format->wBitsPerSample == 16)
        sample_format = SND_PCM_FORMAT_S16;  // the buffers hold host-order samples
    else
        return wave_out_bad_format;
    const unsigned frame_bytes = format->nChannels * (format->wBitsPerSample / 8u);
    if (format->wFormatTag != 1 || format->nChannels == 0 || format->nSamplesPerSec == 0 ||
        format->nBlockAlign != frame_bytes)
        return wave_out_bad_format;

    if (snd_config_update() < 0)
        return wave_out_no_driver;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a device in use is reported instead of waited
    // for; the writes block.
    int err = snd_pcm_open(&pcm, pcm_name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return open_result(err);
    err = snd_pcm_nonblock(pcm, 0);
    if (err == 0)
        err = snd_pcm_set_params(pcm, sample_format, SND_PCM_ACCESS_RW_INTERLEAVED, format->nChannels,
                                 format->nSamplesPerSec, 1, latency_us);
    if (err < 0) {
        snd_pcm_close(pcm);
        return format_result(err);
    }
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    if (snd_pcm_get_params(pcm, &buffer_frames, &period_frames) < 0 || period_frames == 0)
        period_frames = 1024;

    wave_out_device* d = nullptr;
    try {
        d = new wave_out_device;
        // Room for one chunk, the most written at once.
        if (alsa_order(format->nChannels))
            d->ordered.resize(static_cast<size_t>(period_frames) * frame_bytes);
    } catch (...) {
        delete d;
        snd_pcm_close(pcm);
        return wave_out_no_memory;
    }
    d->pcm = pcm;
    d->frame_bytes = frame_bytes;
    d->channels = format->nChannels;
    d->sample_bytes = format->wBitsPerSample / 8u;
    d->order = alsa_order(format->nChannels);
    d->rate = format->nSamplesPerSec;
    d->chunk_frames = period_frames;
    d->callback = callback;
    d->instance = instance;
    callback(d, wave_out_notice_open, instance, 0, 0);
    try {
        d->player = std::thread(player_main, d);
    } catch (...) {
        snd_pcm_close(pcm);
        delete d;
        return wave_out_no_memory;
    }
    *device = d;
    return wave_out_ok;
}

uint32_t alsa_reset(wave_out_device* d)
{
    if (!d)
        return wave_out_invalid_handle;
    std::unique_lock<std::mutex> lock(d->mutex);
    d->reset_wanted.store(true);
    d->wake.notify_all();
    d->settled.wait(lock, [d] { return !d->reset_wanted.load(); });
    return wave_out_ok;
}

uint32_t alsa_prepare(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    if (!d)
        return wave_out_invalid_handle;
    if (!h || header_size < sizeof(wave_header))
        return wave_out_invalid_parameter;
    h->dwFlags |= wave_header_prepared;
    return wave_out_ok;
}

uint32_t alsa_write(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    if (!d)
        return wave_out_invalid_handle;
    if (!h || header_size < sizeof(wave_header))
        return wave_out_invalid_parameter;
    if (!(h->dwFlags & wave_header_prepared))
        return wave_out_unprepared;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (h->dwFlags & wave_header_in_queue)
        return wave_out_still_playing;
    if (d->broken)
        return wave_out_error;
    try {
        d->incoming.push_back(h);
    } catch (...) {
        return wave_out_no_memory;
    }
    h->dwFlags = (h->dwFlags & ~wave_header_done) | wave_header_in_queue;
    ++d->outstanding;
    d->wake.notify_all();
    return wave_out_ok;
}

uint32_t alsa_unprepare(wave_out_device* d, wave_header* h, uint32_t header_size)
{
    if (!d)
        return wave_out_invalid_handle;
    if (!h || header_size < sizeof(wave_header))
        return wave_out_invalid_parameter;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (h->dwFlags & wave_header_in_queue)
        return wave_out_still_playing;
    h->dwFlags &= ~wave_header_prepared;
    return wave_out_ok;
}

uint32_t alsa_close(wave_out_device* d)
{
    if (!d)
        return wave_out_invalid_handle;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->outstanding > 0)
            return wave_out_still_playing;
        d->stopping = true;
        d->wake.notify_all();
    }
    d->player.join();
    // Every buffer handed back has been heard already; a stream still running
    // is drained all the same rather than cut.
    if (!d->broken && snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING)
        snd_pcm_drain(d->pcm);
    snd_pcm_close(d->pcm);
    d->callback(d, wave_out_notice_close, d->instance, 0, 0);
    delete d;
    return wave_out_ok;
}

const wave_out_ops alsa_ops = {alsa_get_num_devs, alsa_open,      alsa_reset, alsa_prepare,
                               alsa_write,        alsa_unprepare, alsa_close};

}  // namespace

const wave_out_ops* wave_out_system() { return &alsa_ops; }
