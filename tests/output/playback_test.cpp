// The player against a device of the test's own, which hands buffers back
// from another thread only when the test says so: the 32-buffer limit and its
// throttle, the draining close, buffers that fail, the playback format and the
// texts shown when the device cannot be opened.
#include "output/playback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"

namespace {

const std::string caption = " \n\n" QUILLO_BANNER ": Error Message . . .";

// Everything the fake services saw, and how they are to behave.
struct fake_world {
    // The device.
    uint32_t num_devs = 1;
    uint32_t open_result = wave_out_ok;
    uint32_t prepare_result = wave_out_ok;
    uint32_t write_result = wave_out_ok;
    wave_format_ex format = {};            // as given to the last open
    wave_out_callback callback = nullptr;  // as given to open
    bool open = false;
    int opens = 0, closes = 0, resets = 0;
    std::deque<wave_header*> queue;        // written and not yet handed back
    std::vector<std::string> played;       // the bytes of every buffer written, in order
    int prepared = 0;                      // prepared and not yet unprepared
    int max_written = 0;                   // most buffers written and not yet unprepared
    int written = 0;                       // written and not yet unprepared

    // The memory.
    int live_blocks = 0;
    int max_live_blocks = 0;
    int fail_alloc = -1;  // this allocation (0 first) fails
    int allocs = 0;

    // The rest.
    std::vector<uint32_t> sleeps;
    std::function<void(uint32_t)> on_sleep;
    std::vector<std::string> errors;
    std::vector<std::string> captions;
    std::vector<int> priorities;
};

fake_world* world = nullptr;

wave_out_device* fake_handle() { return reinterpret_cast<wave_out_device*>(world); }

// Hands back the n oldest queued buffers with done notices, from a thread of
// the device's own as a driver would.
void complete(size_t n)
{
    std::vector<wave_header*> done;
    for (size_t i = 0; i < n && !world->queue.empty(); ++i) {
        done.push_back(world->queue.front());
        world->queue.pop_front();
    }
    wave_out_callback callback = world->callback;
    wave_out_device* handle = fake_handle();
    std::thread driver([&] {
        for (wave_header* h : done) {
            h->dwFlags = (h->dwFlags & ~wave_header_in_queue) | wave_header_done;
            callback(handle, wave_out_notice_done, 0, reinterpret_cast<uintptr_t>(h), 0);
        }
    });
    driver.join();
}

uint32_t fake_get_num_devs() { return world->num_devs; }

uint32_t fake_open(wave_out_device** device, const wave_format_ex* format, wave_out_callback callback,
                   uintptr_t)
{
    world->format = *format;
    ++world->opens;
    if (world->open_result != wave_out_ok)
        return world->open_result;
    world->callback = callback;
    world->open = true;
    *device = fake_handle();
    // The open notice, which the player is to ignore.
    std::thread driver([&] { callback(*device, wave_out_notice_open, 0, 0, 0); });
    driver.join();
    return wave_out_ok;
}

uint32_t fake_reset(wave_out_device* device)
{
    EXPECT_EQ(device, fake_handle());
    ++world->resets;
    complete(world->queue.size());
    return wave_out_ok;
}

uint32_t fake_prepare(wave_out_device*, wave_header* h, uint32_t size)
{
    EXPECT_EQ(size, sizeof(wave_header));
    if (world->prepare_result != wave_out_ok)
        return world->prepare_result;
    h->dwFlags |= wave_header_prepared;
    ++world->prepared;
    return wave_out_ok;
}

uint32_t fake_write(wave_out_device*, wave_header* h, uint32_t)
{
    EXPECT_TRUE(h->dwFlags & wave_header_prepared);
    if (world->write_result != wave_out_ok)
        return world->write_result;
    h->dwFlags |= wave_header_in_queue;
    world->queue.push_back(h);
    world->played.emplace_back(h->lpData, h->dwBufferLength);
    ++world->written;
    if (world->written > world->max_written)
        world->max_written = world->written;
    return wave_out_ok;
}

uint32_t fake_unprepare(wave_out_device*, wave_header* h, uint32_t)
{
    EXPECT_FALSE(h->dwFlags & wave_header_in_queue) << "unprepared while still queued";
    if (h->dwFlags & wave_header_done)
        --world->written;
    h->dwFlags &= ~wave_header_prepared;
    --world->prepared;
    return wave_out_ok;
}

uint32_t fake_close(wave_out_device*)
{
    EXPECT_TRUE(world->queue.empty()) << "closed with buffers queued";
    ++world->closes;
    world->open = false;
    return wave_out_ok;
}

const wave_out_ops fake_device = {fake_get_num_devs, fake_open,  fake_reset, fake_prepare,
                                  fake_write,        fake_unprepare, fake_close};

// Memory: the system's own, counted, and failing when told to.
global_handle fake_alloc(unsigned flags, size_t bytes)
{
    if (world->allocs++ == world->fail_alloc)
        return nullptr;
    global_handle h = global_memory_system()->alloc(flags, bytes);
    if (h && ++world->live_blocks > world->max_live_blocks)
        world->max_live_blocks = world->live_blocks;
    return h;
}

void fake_free(global_handle h)
{
    --world->live_blocks;
    global_memory_system()->free(h);
}

global_memory_ops fake_memory()
{
    global_memory_ops ops = *global_memory_system();
    ops.alloc = fake_alloc;
    ops.free = fake_free;
    return ops;
}

void fake_sleep(uint32_t ms)
{
    world->sleeps.push_back(ms);
    if (world->on_sleep)
        world->on_sleep(ms);
}

void fake_show_error(const char* text, const char* cap)
{
    world->errors.push_back(text);
    world->captions.push_back(cap);
}

void fake_set_priority(int priority_class) { world->priorities.push_back(priority_class); }

class playback_test : public testing::Test {
protected:
    void SetUp() override
    {
        world = &w;
        memory = fake_memory();
        services = {&fake_device, &memory, fake_sleep, fake_show_error, fake_set_priority};
        playback_use_system(&services);
    }
    void TearDown() override
    {
        if (w.open) {
            w.on_sleep = [](uint32_t) { complete(world->queue.size()); };
            playback_close();
        }
        EXPECT_EQ(w.live_blocks, 0) << "buffers left behind";
        playback_use_system(nullptr);
        world = nullptr;
    }

    // A buffer of one block whose bytes tell which it is.
    static std::vector<char> block(int number, size_t bytes = 4096 * 4)
    {
        std::vector<char> b(bytes);
        for (size_t i = 0; i < bytes; ++i)
            b[i] = static_cast<char>(number * 7 + i);
        return b;
    }

    int write_block(int number, size_t bytes = 4096 * 4)
    {
        std::vector<char> b = block(number, bytes);
        const int r = playback_write(b.data(), static_cast<uint32_t>(b.size()));
        // The player keeps a copy: the caller's buffer goes at once.
        std::fill(b.begin(), b.end(), 0);
        return r;
    }

    fake_world w;
    global_memory_ops memory = {};
    playback_system services = {};
};

TEST_F(playback_test, the_33rd_write_waits_until_a_buffer_comes_back)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(write_block(i), 4096 * 4);
    EXPECT_TRUE(w.sleeps.empty());
    EXPECT_EQ(w.queue.size(), 32u);

    // The device finishes its oldest buffer only during the third pause.
    w.on_sleep = [&](uint32_t) {
        if (w.sleeps.size() == 3)
            complete(1);
    };
    EXPECT_EQ(write_block(32), 4096 * 4);
    EXPECT_EQ(w.sleeps, (std::vector<uint32_t>{26, 26, 26}));
    EXPECT_EQ(w.max_written, 32);
    ASSERT_EQ(w.played.size(), 33u);
    for (int i = 0; i < 33; ++i) {
        const std::vector<char> b = block(i);
        EXPECT_EQ(w.played[i], std::string(b.begin(), b.end())) << "buffer " << i;
    }
}

TEST_F(playback_test, at_most_32_buffers_are_ever_queued)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    // The device hands back one to three buffers at each pause.
    size_t turn = 0;
    w.on_sleep = [&](uint32_t) { complete(1 + turn++ % 3); };
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(write_block(i, 64 + i), 64 + i);
    EXPECT_EQ(w.max_written, 32);
    // Only fully released buffers leave room: memory never holds more than
    // 32 buffers (two blocks each) at a time.
    EXPECT_LE(w.max_live_blocks, 64);
    playback_close();
    ASSERT_EQ(w.played.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        const std::vector<char> b = block(i, 64 + i);
        ASSERT_EQ(w.played[i], std::string(b.begin(), b.end())) << "buffer " << i;
    }
}

TEST_F(playback_test, close_with_nothing_queued_does_not_sleep)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 0), 0);
    EXPECT_EQ(playback_close(), 0);
    EXPECT_TRUE(w.sleeps.empty());
    EXPECT_EQ(w.closes, 1);
    EXPECT_GE(w.resets, 2);  // at the open, and before the close
    EXPECT_EQ(w.priorities, std::vector<int>{0});
}

TEST_F(playback_test, close_with_five_queued_drains_one_millisecond_per_buffer)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write_block(i), 4096 * 4);
    // Two come back during the first pause, the rest during the second.
    w.on_sleep = [&](uint32_t) { complete(w.sleeps.size() == 1 ? 2 : 3); };
    const int resets_before = w.resets;
    EXPECT_EQ(playback_close(), 0);
    EXPECT_EQ(w.sleeps, (std::vector<uint32_t>{5, 3}));
    EXPECT_EQ(w.closes, 1);
    EXPECT_EQ(w.resets, resets_before + 1);
    EXPECT_EQ(w.prepared, 0);
    EXPECT_EQ(w.live_blocks, 0);
}

// A stop request (an interrupt) before or during the drain: the device is
// reset at once, every buffer comes back and is released, nothing more is
// waited for, and the close says it was cut short.
struct stop_case {
    const char* name;
    size_t stop_after_sleeps;  // pauses of the drain before the request comes
    std::vector<uint32_t> sleeps;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

const stop_case stop_cases[] = {
    {"before_the_drain", 0, {}},
    {"during_the_drain", 1, {5}},
};

class playback_stop_test : public playback_test, public testing::WithParamInterface<stop_case> {};

bool stop_wanted = false;
bool stop_requested() { return stop_wanted; }

TEST_P(playback_stop_test, resets_the_device_and_releases_every_buffer)
{
    const stop_case& c = GetParam();
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write_block(i), 4096 * 4);
    stop_wanted = c.stop_after_sleeps == 0;
    // The device plays one buffer during each pause; a drain that went on
    // would take five.
    w.on_sleep = [&](uint32_t) {
        complete(1);
        if (w.sleeps.size() >= c.stop_after_sleeps)
            stop_wanted = true;
    };
    const int resets_before = w.resets;
    EXPECT_EQ(playback_close(stop_requested), 1);
    stop_wanted = false;
    EXPECT_EQ(w.sleeps, c.sleeps);
    EXPECT_EQ(w.resets, resets_before + 1);
    EXPECT_EQ(w.closes, 1);
    EXPECT_TRUE(w.queue.empty());
    EXPECT_EQ(w.prepared, 0);
    EXPECT_EQ(w.live_blocks, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, playback_stop_test, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<stop_case>& i) { return i.param.name; });

TEST_F(playback_test, a_stop_request_after_everything_was_played_changes_nothing)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    ASSERT_EQ(write_block(0), 4096 * 4);
    complete(1);
    EXPECT_EQ(playback_close([] { return true; }), 0);
    EXPECT_EQ(w.closes, 1);
    EXPECT_EQ(w.live_blocks, 0);
}

TEST_F(playback_test, each_file_gets_its_own_opening_with_an_empty_queue)
{
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(write_block(i), 4096 * 4);
    w.on_sleep = [](uint32_t) { complete(world->queue.size()); };
    playback_close();
    w.sleeps.clear();
    ASSERT_EQ(playback_open(22050.0, 16, 1, 1), 0);
    playback_close();
    EXPECT_TRUE(w.sleeps.empty());
    EXPECT_EQ(w.opens, 2);
    EXPECT_EQ(w.closes, 2);
}

// A buffer that fails part of the way leaves no memory, no prepared header
// and no count behind, and playing goes on with the next one. A device that
// refuses it says why.
struct failure_case {
    const char* name;
    int fail_alloc;           // allocation that fails: 0 data, 1 header; -1 none
    uint32_t prepare_result;  // what the device's prepare returns
    uint32_t write_result;    // what the device's write returns
    const char* error;        // text shown, or null for none
};

const failure_case failure_cases[] = {
    {"data_allocation", 0, wave_out_ok, wave_out_ok, "GlobalAlloc failed."},
    {"header_allocation", 1, wave_out_ok, wave_out_ok, nullptr},
    {"prepare", -1, wave_out_no_memory, wave_out_ok, "Unable to allocate sound memory."},
    {"write", -1, wave_out_ok, wave_out_error, "The sound device stopped playing."},
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class playback_failure_test : public playback_test, public testing::WithParamInterface<failure_case> {};

TEST_P(playback_failure_test, leaves_nothing_behind)
{
    const failure_case& c = GetParam();
    ASSERT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    ASSERT_EQ(write_block(0), 4096 * 4);
    w.allocs = 0;
    w.fail_alloc = c.fail_alloc;
    w.prepare_result = c.prepare_result;
    w.write_result = c.write_result;

    EXPECT_EQ(write_block(1), -1);
    EXPECT_EQ(w.live_blocks, 2) << "only the first buffer's two blocks";
    EXPECT_EQ(w.prepared, 1);
    if (c.error) {
        EXPECT_EQ(w.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(w.captions, std::vector<std::string>{caption});
    } else {
        EXPECT_TRUE(w.errors.empty());
    }

    // The next block is queued as usual, and the close waits for two buffers
    // only: the failed one was never counted.
    w.fail_alloc = -1;
    w.prepare_result = w.write_result = wave_out_ok;
    ASSERT_EQ(write_block(2), 4096 * 4);
    w.on_sleep = [](uint32_t) { complete(world->queue.size()); };
    playback_close();
    EXPECT_EQ(w.sleeps, std::vector<uint32_t>{2});
    ASSERT_EQ(w.played.size(), 2u);
    const std::vector<char> b = block(2);
    EXPECT_EQ(w.played[1], std::string(b.begin(), b.end()));
}

INSTANTIATE_TEST_SUITE_P(cases, playback_failure_test, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case>& info) { return info.param.name; });

struct format_case {
    double sample_rate;
    uint16_t bits, channels;
    uint32_t samples_per_sec;
    uint16_t block_align;
    uint32_t avg_bytes_per_sec;
};

const format_case format_cases[] = {
    {44100.0, 16, 2, 44100, 4, 44100 * 4},
    {44100.0, 16, 1, 44100, 2, 44100 * 2},
    {48000.0, 16, 6, 48000, 12, 48000 * 12},
    {22050.5, 16, 2, 22051, 4, 22051 * 4},   // a half goes up
    {22050.49, 16, 2, 22050, 4, 22050 * 4},  // less than a half goes down
    {7999.7, 16, 1, 8000, 2, 8000 * 2},
    {8000.0, 8, 1, 8000, 1, 8000},
    {96000.0, 16, 255, 96000, 510, 96000u * 510},
};

void PrintTo(const format_case& c, std::ostream* os)
{
    *os << c.sample_rate << " Hz, " << c.bits << " bits, " << c.channels << " channels";
}

class playback_format_test : public playback_test, public testing::WithParamInterface<format_case> {};

TEST_P(playback_format_test, fields_given_to_the_device)
{
    const format_case& c = GetParam();
    ASSERT_EQ(playback_open(c.sample_rate, c.bits, c.channels, 1), 0);
    EXPECT_EQ(w.format.wFormatTag, 1);
    EXPECT_EQ(w.format.nChannels, c.channels);
    EXPECT_EQ(w.format.nSamplesPerSec, c.samples_per_sec);
    EXPECT_EQ(w.format.nBlockAlign, c.block_align);
    EXPECT_EQ(w.format.nAvgBytesPerSec, c.avg_bytes_per_sec);
    EXPECT_EQ(w.format.wBitsPerSample, c.bits);
    EXPECT_EQ(w.format.cbSize, 0);
    playback_close();
}

INSTANTIATE_TEST_SUITE_P(cases, playback_format_test, testing::ValuesIn(format_cases));

struct open_error_case {
    const char* name;
    uint32_t num_devs;
    uint32_t open_result;
    const char* text;
};

const open_error_case open_error_cases[] = {
    {"no_device", 0, wave_out_ok, "No audio device present."},
    {"bad_device_id", 1, 2, "The specified device is out of range."},
    {"allocated", 1, 4, "Device is already open."},
    {"no_driver", 1, 6, "There is no audio driver in this system."},
    {"no_memory", 1, 7, "Unable to allocate sound memory."},
    {"bad_format", 1, 32, "This audio format is not supported."},
    {"sync", 1, 35, "The device is synchronous."},
    {"error", 1, 1, "Unknown media error."},
    {"invalid_handle", 1, 5, "Unknown media error."},
    {"unlisted", 1, 1234, "Unknown media error."},
};

void PrintTo(const open_error_case& c, std::ostream* os) { *os << c.name; }

class playback_open_error_test : public playback_test, public testing::WithParamInterface<open_error_case> {};

TEST_P(playback_open_error_test, shows_the_text_and_fails)
{
    const open_error_case& c = GetParam();
    w.num_devs = c.num_devs;
    w.open_result = c.open_result;
    EXPECT_EQ(playback_open(44100.0, 16, 2, 1), -1);
    EXPECT_EQ(w.errors, std::vector<std::string>{c.text});
    EXPECT_EQ(w.captions, std::vector<std::string>{caption});
    EXPECT_TRUE(w.priorities.empty()) << "the priority is left as it was";
    EXPECT_EQ(w.opens, c.num_devs == 0 ? 0 : 1);

    // The next file opens the device afresh.
    w.num_devs = 1;
    w.open_result = wave_out_ok;
    EXPECT_EQ(playback_open(44100.0, 16, 2, 1), 0);
    playback_close();
}

INSTANTIATE_TEST_SUITE_P(cases, playback_open_error_test, testing::ValuesIn(open_error_cases),
                         [](const testing::TestParamInfo<open_error_case>& info) { return info.param.name; });

}  // namespace
