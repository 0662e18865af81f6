// The ALSA binding of the wave-out layer against a device that plays by the
// clock (the test plugin in tests/tools): buffers are played in the order
// written and come back from the layer's own thread, a reset hands back every
// queued buffer before it returns, the calls that need an idle buffer or
// device refuse with the codes the player expects, and frames given in the
// WAVE speaker order are heard in ALSA's.
#include "platform/wave_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speakers.h"
#include "test_support.h"

namespace {

using namespace test_support;

#ifdef QUILLO_CLOCK_DEVICE

// One HOME for the whole test program, set before ALSA first reads its
// configuration: "default" is the clock device, which appends what it heard
// to heard_path() when it is closed.
struct clock_home {
    temp_dir dir;
    clock_home()
    {
        write_file(dir.file(".asoundrc"), std::string("pcm_type.quillo_clock { lib \"") + QUILLO_CLOCK_DEVICE +
                                              "\" }\npcm.!default { type quillo_clock; file \"" +
                                              dir.file("heard") + "\" }\n");
        setenv("HOME", dir.path.c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("XDG_CONFIG_HOME");
    }
};

std::string heard_path()
{
    static clock_home home;
    return home.dir.file("heard");
}

// What came back through the completion function.
struct notices {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<wave_header*> done;     // headers, in the order handed back
    std::vector<std::thread::id> from;  // the thread of each
    int opens = 0, closes = 0;
};

void on_notice(wave_out_device*, uint32_t notice, uintptr_t instance, uintptr_t param1, uintptr_t)
{
    auto* n = reinterpret_cast<notices*>(instance);
    std::lock_guard<std::mutex> lock(n->mutex);
    if (notice == wave_out_notice_done) {
        n->done.push_back(reinterpret_cast<wave_header*>(param1));
        n->from.push_back(std::this_thread::get_id());
    } else if (notice == wave_out_notice_open) {
        ++n->opens;
    } else if (notice == wave_out_notice_close) {
        ++n->closes;
    }
    n->changed.notify_all();
}

// A buffer of frames stereo frames whose samples tell which buffer it is.
struct buffer {
    std::vector<int16_t> samples;
    wave_header header = {};
    buffer(int number, size_t frames) : samples(frames * 2)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(number * 1000 + static_cast<int>(i % 1000));
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    }
    std::string bytes() const
    {
        return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
    }
};

class wave_out_alsa_test : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(heard_path(), "");
        ops = wave_out_system();
        ASSERT_GE(ops->get_num_devs(), 1u);
        wave_format_ex format = {1, 2, 44100, 44100 * 4, 4, 16, 0};
        ASSERT_EQ(ops->open(&device, &format, on_notice, reinterpret_cast<uintptr_t>(&n)), wave_out_ok);
    }
    void TearDown() override
    {
        if (device) {
            ops->reset(device);
            for (buffer& b : buffers)
                ops->unprepare(device, &b.header, sizeof(wave_header));
            EXPECT_EQ(ops->close(device), wave_out_ok);
        }
    }

    void write_all()
    {
        for (buffer& b : buffers) {
            ASSERT_EQ(ops->prepare(device, &b.header, sizeof(wave_header)), wave_out_ok);
            ASSERT_EQ(ops->write(device, &b.header, sizeof(wave_header)), wave_out_ok);
        }
    }

    bool wait_for_done(size_t count)
    {
        std::unique_lock<std::mutex> lock(n.mutex);
        return n.changed.wait_for(lock, std::chrono::seconds(20), [&] { return n.done.size() >= count; });
    }

    const wave_out_ops* ops = nullptr;
    wave_out_device* device = nullptr;
    notices n;
    std::vector<buffer> buffers;
};

TEST_F(wave_out_alsa_test, buffers_are_played_in_order_and_each_comes_back_once)
{
    // Lengths that are no multiple of ALSA's period, 0.3 s in all.
    for (int i = 0; i < 6; ++i)
        buffers.emplace_back(i, 1500 + 97 * i);
    write_all();
    ASSERT_TRUE(wait_for_done(buffers.size()));
    ASSERT_EQ(n.done.size(), buffers.size());
    std::string expected;
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(n.done[i], &buffers[i].header) << "buffer " << i;
        EXPECT_NE(n.from[i], std::this_thread::get_id()) << "handed back on the caller's thread";
        EXPECT_TRUE(buffers[i].header.dwFlags & wave_header_done);
        EXPECT_FALSE(buffers[i].header.dwFlags & wave_header_in_queue);
        expected += buffers[i].bytes();
    }
    for (buffer& b : buffers)
        EXPECT_EQ(ops->unprepare(device, &b.header, sizeof(wave_header)), wave_out_ok);
    EXPECT_EQ(ops->close(device), wave_out_ok);
    device = nullptr;
    EXPECT_EQ(n.opens, 1);
    EXPECT_EQ(n.closes, 1);
    // Every buffer came back only once it had been heard, so stopping the
    // device at once lost nothing.
    EXPECT_TRUE(read_file(heard_path()) == expected) << "the device did not hear every frame";
}

TEST_F(wave_out_alsa_test, reset_hands_back_every_queued_buffer_before_it_returns)
{
    // Two seconds of buffers, reset at once.
    for (int i = 0; i < 20; ++i)
        buffers.emplace_back(i, 4410);
    write_all();
    EXPECT_EQ(ops->reset(device), wave_out_ok);
    {
        std::lock_guard<std::mutex> lock(n.mutex);
        ASSERT_EQ(n.done.size(), buffers.size());
        for (size_t i = 0; i < buffers.size(); ++i)
            EXPECT_EQ(n.done[i], &buffers[i].header) << "buffer " << i;
    }
    for (buffer& b : buffers)
        EXPECT_EQ(ops->unprepare(device, &b.header, sizeof(wave_header)), wave_out_ok);
    EXPECT_EQ(ops->close(device), wave_out_ok);
    device = nullptr;
}

TEST_F(wave_out_alsa_test, calls_on_a_busy_buffer_or_device_are_refused)
{
    buffers.emplace_back(0, 44100);  // one second
    buffers.emplace_back(1, 100);
    write_all();
    EXPECT_EQ(ops->unprepare(device, &buffers[0].header, sizeof(wave_header)), wave_out_still_playing);
    EXPECT_EQ(ops->write(device, &buffers[0].header, sizeof(wave_header)), wave_out_still_playing);
    EXPECT_EQ(ops->close(device), wave_out_still_playing);

    buffer unprepared(2, 100);
    EXPECT_EQ(ops->write(device, &unprepared.header, sizeof(wave_header)), wave_out_unprepared);
}

TEST_F(wave_out_alsa_test, a_format_it_cannot_play_is_refused)
{
    const wave_format_ex refused[] = {
        {1, 2, 44100, 44100 * 6, 6, 24, 0},  // 24-bit
        {3, 2, 44100, 44100 * 8, 8, 32, 0},  // float
        {1, 0, 44100, 0, 0, 16, 0},          // no channels
        {1, 2, 0, 0, 4, 16, 0},              // no rate
    };
    for (const wave_format_ex& format : refused) {
        wave_out_device* other = nullptr;
        EXPECT_EQ(ops->open(&other, &format, on_notice, reinterpret_cast<uintptr_t>(&n)), wave_out_bad_format)
            << format.wBitsPerSample << " bits, " << format.nChannels << " channels";
        EXPECT_EQ(other, nullptr);
    }
}

class wave_out_alsa_speaker_test : public testing::TestWithParam<int> {};

// Three buffers of tones, each channel's at its speaker's place in the WAVE
// order: the device hears exactly those frames with each channel moved to its
// place in ALSA's order, and the buffers are left as they were written.
TEST_P(wave_out_alsa_speaker_test, each_channel_is_heard_at_its_speaker_in_alsa_order)
{
    const int channels = GetParam();
    const size_t n = static_cast<size_t>(channels);
    write_file(heard_path(), "");
    const wave_out_ops* ops = wave_out_system();
    const uint16_t frame_bytes = static_cast<uint16_t>(2 * channels);
    const wave_format_ex format = {1, static_cast<uint16_t>(channels), 44100, 44100u * frame_bytes, frame_bytes,
                                   16, 0};
    notices seen;
    wave_out_device* device = nullptr;
    ASSERT_EQ(ops->open(&device, &format, on_notice, reinterpret_cast<uintptr_t>(&seen)), wave_out_ok);

    const std::vector<int16_t> frames = tone_frames(channels, 22050, speaker_order::wave);
    // Lengths that are no multiple of ALSA's period.
    const size_t lengths[] = {7001, 9000, 6049};
    std::vector<std::vector<int16_t>> pieces;
    std::vector<wave_header> headers(sizeof lengths / sizeof lengths[0]);
    size_t at = 0;
    for (size_t length : lengths) {
        pieces.emplace_back(frames.begin() + static_cast<long>(at * n),
                            frames.begin() + static_cast<long>((at + length) * n));
        at += length;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        headers[i] = {};
        headers[i].lpData = reinterpret_cast<char*>(pieces[i].data());
        headers[i].dwBufferLength = static_cast<uint32_t>(pieces[i].size() * sizeof(int16_t));
        ASSERT_EQ(ops->prepare(device, &headers[i], sizeof(wave_header)), wave_out_ok);
        ASSERT_EQ(ops->write(device, &headers[i], sizeof(wave_header)), wave_out_ok);
    }
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        const auto all_back = [&] { return seen.done.size() >= pieces.size(); };
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(20), all_back));
    }
    for (wave_header& h : headers)
        EXPECT_EQ(ops->unprepare(device, &h, sizeof(wave_header)), wave_out_ok);
    ASSERT_EQ(ops->close(device), wave_out_ok);

    at = 0;
    for (const std::vector<int16_t>& piece : pieces) {
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), frames.begin() + static_cast<long>(at)))
            << "a buffer was changed";
        at += piece.size();
    }
    const std::string heard = read_file(heard_path());
    const std::vector<int16_t> expected = reordered(frames, channels, speaker_order::wave, speaker_order::alsa);
    const std::string expected_bytes(reinterpret_cast<const char*>(expected.data()),
                                     expected.size() * sizeof(int16_t));
    EXPECT_TRUE(heard == expected_bytes)
        << "the device did not hear the frames in ALSA's order";
    EXPECT_TRUE(tones_in_order(wav_samples(heard, 2), channels, speaker_order::alsa));
}

INSTANTIATE_TEST_SUITE_P(channel_counts, wave_out_alsa_speaker_test, testing::Range(1, 10),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_channels";
                         });

#else

TEST(wave_out_alsa_test, needs_the_clock_device)
{
    GTEST_SKIP() << "built without ALSA's development files";
}

#endif

}  // namespace
