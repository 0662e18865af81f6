// A sound device for the playback tests, as an ALSA plugin: it plays in real
// time by the clock, like a sound card, and on stopping or closing appends to
// a file the frames that had been heard by then, so that anything written but
// cut off before it was played is missing from the file. Used as
//   pcm_type.quillo_clock { lib "/path/libasound_module_pcm_quillo_clock.so" }
//   pcm.!default { type quillo_clock; file "/path/heard.raw" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// How often a writer waiting for room looks again.
constexpr long tick_ns = 2 * 1000 * 1000;

struct clock_device {
    snd_pcm_ioplug_t io = {};  // ALSA's side of the plugin
    std::string path;          // where heard frames are appended
    int timer_fd = -1;         // wakes waiting writers every tick
    bool running = false;      // started and not stopped
    std::chrono::steady_clock::time_point started;  // when it started
    std::string written;       // frames given to the device since it was prepared
    std::string heard;         // frames heard in this opening
};

unsigned frame_bytes(const snd_pcm_ioplug_t* io) { return io->channels * 2; }

// Frames heard since the start: the clock's, never more than were written.
uint64_t heard_frames(const clock_device* d, bool* ran_dry)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d->started).count();
    const uint64_t by_clock = static_cast<uint64_t>(seconds * d->io.rate);
    const uint64_t written = d->written.size() / frame_bytes(&d->io);
    *ran_dry = by_clock > written;
    return *ran_dry ? written : by_clock;
}

// The device stops: what was heard is kept, the rest is lost.
void stop_playing(clock_device* d)
{
    if (!d->running)
        return;
    bool ran_dry = false;
    const uint64_t frames = heard_frames(d, &ran_dry);
    d->heard.append(d->written, 0, frames * frame_bytes(&d->io));
    d->written.clear();
    d->running = false;
}

int clock_start(snd_pcm_ioplug_t* io)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    d->started = std::chrono::steady_clock::now();
    d->running = true;
    return 0;
}

int clock_stop(snd_pcm_ioplug_t* io)
{
    stop_playing(static_cast<clock_device*>(io->private_data));
    return 0;
}

snd_pcm_sframes_t clock_pointer(snd_pcm_ioplug_t* io)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    if (!d->running)
        return 0;
    bool ran_dry = false;
    const uint64_t frames = heard_frames(d, &ran_dry);
    if (ran_dry) {
        // An underrun: everything written has been heard.
        stop_playing(d);
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(frames % io->buffer_size);
}

snd_pcm_sframes_t clock_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                 snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    const char* base = static_cast<const char*>(areas[0].addr) + areas[0].first / 8 + offset * areas[0].step / 8;
    d->written.append(base, size * frame_bytes(io));
    return static_cast<snd_pcm_sframes_t>(size);
}

int clock_prepare(snd_pcm_ioplug_t* io)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    stop_playing(d);
    d->written.clear();
    return 0;
}

int clock_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    uint64_t ticks;
    if (read(d->timer_fd, &ticks, sizeof ticks) < 0) {
        // Nothing pending: the writer looks again anyway.
    }
    (void)pfd;
    (void)nfds;
    *revents = POLLOUT;
    return 0;
}

int clock_close(snd_pcm_ioplug_t* io)
{
    auto* d = static_cast<clock_device*>(io->private_data);
    stop_playing(d);
    if (FILE* f = std::fopen(d->path.c_str(), "ab")) {
        std::fwrite(d->heard.data(), 1, d->heard.size(), f);
        std::fclose(f);
    }
    close(d->timer_fd);
    delete d;
    return 0;
}

const snd_pcm_ioplug_callback_t clock_callbacks = [] {
    snd_pcm_ioplug_callback_t c = {};
    c.start = clock_start;
    c.stop = clock_stop;
    c.pointer = clock_pointer;
    c.transfer = clock_transfer;
    c.prepare = clock_prepare;
    c.poll_revents = clock_poll_revents;
    c.close = clock_close;
    return c;
}();

int set_constraints(snd_pcm_ioplug_t* io)
{
    static const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16};
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses);
    if (err == 0)
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (err == 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 255);
    if (err == 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 1000, 384000);
    if (err == 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (err == 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    return err;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(quillo_clock)
{
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    std::string path;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0)
            continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0)
            continue;
        const char* value = nullptr;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(entry, &value) == 0) {
            path = value;
            continue;
        }
        return -EINVAL;
    }
    if (path.empty())
        return -EINVAL;

    auto* d = new clock_device;
    d->path = path;
    d->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->timer_fd < 0) {
        delete d;
        return -errno;
    }
    struct itimerspec every = {};
    every.it_interval.tv_nsec = tick_ns;
    every.it_value.tv_nsec = tick_ns;
    timerfd_settime(d->timer_fd, 0, &every, nullptr);

    d->io.version = SND_PCM_IOPLUG_VERSION;
    d->io.name = "Quillo test clock device";
    d->io.poll_fd = d->timer_fd;
    d->io.poll_events = POLLIN;
    d->io.callback = &clock_callbacks;
    d->io.private_data = d;
    int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
    if (err < 0) {
        close(d->timer_fd);
        delete d;
        return err;
    }
    err = set_constraints(&d->io);
    if (err < 0) {
        snd_pcm_ioplug_delete(&d->io);
        return err;
    }
    *pcmp = d->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(quillo_clock);

}  // extern "C"
