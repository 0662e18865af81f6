// The per-file decode session driven directly, as the fuzz target drives it:
// from bytes in memory it writes what the program writes for the same file,
// and however it ends, it leaves no file, decoder or descriptor behind.
#include "decode/decode_session.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "output/playback.h"
#include "memory_source.h"
#include "samples/dither.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::open_descriptors;
using test_support::parse_wav;
using test_support::read_file;
using test_support::run_quillo;
using test_support::temp_dir;

// A run of the program's own: options, dither state and a console that
// keeps what was said.
struct test_run {
    decode_options options;
    std::unique_ptr<dither_state> dither{new dither_state};
    decode_run run;
    FILE* console = std::tmpfile();
    explicit test_run(const decode_options& o) : options(o)
    {
        dither_init(dither.get(), options_format(options).bits_per_sample, options_dither_type(options));
        run.options = &options;
        run.dither = dither.get();
        run.console = console;
    }
    ~test_run() { std::fclose(console); }
    std::string said() const
    {
        std::string text;
        std::rewind(console);
        for (int c; (c = std::fgetc(console)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }
};

// The program's decode of one file, over bytes in memory.
decode_status decode_from_memory(const test_run& t, const std::string& bytes, const std::string& out,
                                 bool seekable)
{
    memory_source source;
    source.data = reinterpret_cast<const uint8_t*>(bytes.data());
    source.size = bytes.size();
    const ov_callbacks callbacks = memory_callbacks(seekable);
    decode_input input;
    input.name = "in.ogg";
    input.source = &source;
    input.callbacks = &callbacks;
    input.output = out.c_str();
    return decode_file(t.run, input);
}

decode_input named(const std::string& path)
{
    decode_input input;
    input.name = path.c_str();
    return input;
}

struct memory_case {
    const char* name;
    std::vector<std::string> args;  // the program's options
    bool seekable;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

class from_memory : public testing::TestWithParam<memory_case> {};

TEST_P(from_memory, writes_what_the_program_writes)
{
    const memory_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "2", "--signal", "noise", "--link", "--seconds", "1"}));
    std::vector<std::string> args = c.args;
    args.push_back(ogg);
    ASSERT_EQ(run_quillo(args).status, 0);
    const std::string want = read_file(dir.file("in.wav"));

    decode_options options;
    int first_operand = 0;
    std::vector<std::string> argv = {"quillo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv)
        pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    ASSERT_EQ(parse_options(static_cast<int>(argv.size()), pointers.data(), &options, &first_operand),
              parse_result::run);
    test_run t(options);
    const std::string out = dir.file("memory.wav");
    EXPECT_EQ(decode_from_memory(t, read_file(ogg), out, c.seekable), decode_status::decoded) << t.said();
    const std::string got = read_file(out);
    if (c.seekable) {
        EXPECT_TRUE(got == want);
    } else {
        // A pipe has no length to state before the end; the samples are the same.
        EXPECT_TRUE(parse_wav(got).data == parse_wav(want).data);
        EXPECT_EQ(parse_wav(got).data_size, parse_wav(want).data_size);
    }
    EXPECT_NE(t.said().find(" Decoding: in.ogg\n"), std::string::npos) << t.said();
    if (!c.seekable) {
        // A pipe's length cannot be measured: it shows as 0, and so does the
        // percentage until the end.
        EXPECT_NE(t.said().find(" Decoded length: 0 samples = 0:00 mins.\n"), std::string::npos) << t.said();
        EXPECT_NE(t.said().find("   0% decoded.\r"), std::string::npos) << t.said();
        EXPECT_EQ(t.said().find("100% decoded."), std::string::npos) << t.said();
    }
}

INSTANTIATE_TEST_SUITE_P(settings, from_memory,
                         testing::Values(memory_case{"s16", {}, true}, memory_case{"s24_heavy", {"-b", "3", "-d", "4"}, true},
                                         memory_case{"float_pipe", {"-b", "5"}, false},
                                         memory_case{"u8_dither_pipe", {"-b", "1", "-d", "1"}, false}),
                         [](const testing::TestParamInfo<memory_case>& i) { return i.param.name; });

// A stop request (an interrupt) is looked at before each block: the WAV
// ends after the blocks written, its header states exactly them, none
// included (not "not stated"), and the console says how much of the whole it
// is.
struct stop_case {
    const char* name;
    int blocks_before_stop;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

int stop_countdown = 0;
bool stop_when_counted_down() { return stop_countdown-- <= 0; }

class stop_request : public testing::TestWithParam<stop_case> {};

TEST_P(stop_request, ends_the_wav_after_the_blocks_written)
{
    const stop_case& c = GetParam();
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "2", "--signal", "noise"}));
    const test_support::decoded_audio ref = test_support::decode_with_tremor(ogg);
    ASSERT_TRUE(ref.ok);
    size_t frames = 0;
    for (int i = 0; i < c.blocks_before_stop; ++i)
        frames += ref.block_frames[static_cast<size_t>(i)];

    decode_options options;
    test_run t(options);
    t.run.stop_requested = stop_when_counted_down;
    stop_countdown = c.blocks_before_stop;
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(decode_from_memory(t, read_file(ogg), out, true), decode_status::interrupted) << t.said();

    const auto w = parse_wav(read_file(out));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data_size, frames * 4);
    EXPECT_EQ(w.riff_size, frames * 4 + 36);
    const std::vector<int16_t> first(ref.samples.begin(), ref.samples.begin() + static_cast<long>(frames * 2));
    EXPECT_TRUE(w.data == std::string(reinterpret_cast<const char*>(first.data()), first.size() * 2));
    const std::string said = t.said();
    std::string count = std::to_string(frames);
    if (count.size() > 3)
        count.insert(count.size() - 3, ",");
    const std::string line =
        "\n Interrupted: " + out + " is incomplete, 0:00 of 0:02 written (" + count + " of 88,200 frames).\n";
    ASSERT_GE(said.size(), line.size());
    EXPECT_EQ(said.substr(said.size() - line.size()), line);
}

INSTANTIATE_TEST_SUITE_P(moments, stop_request,
                         testing::Values(stop_case{"before_the_first_block", 0},
                                         stop_case{"after_three_blocks", 3}),
                         [](const testing::TestParamInfo<stop_case>& i) { return i.param.name; });

// Every way a decode can end early leaves nothing open: not the input, not
// the decoder, not the output.
TEST(decode_session, every_early_end_releases_everything)
{
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "1"}));
    const std::string bytes = read_file(ogg);
    decode_options options;
    test_run t(options);
    const int before = open_descriptors();

    // Not Ogg at all.
    EXPECT_EQ(decode_from_memory(t, "not an ogg file", dir.file("a.wav"), true), decode_status::failed);
    // An output that cannot be created.
    EXPECT_EQ(decode_from_memory(t, bytes, dir.file("missing/a.wav"), true), decode_status::failed);
    // An output that refuses the samples part way.
    EXPECT_EQ(decode_from_memory(t, bytes, "/dev/full", true), decode_status::failed);
    // A named input that does not exist, and one that is not Ogg.
    const std::string none = dir.file("none.ogg");
    EXPECT_EQ(decode_file(t.run, named(none)), decode_status::failed);
    const std::string text = dir.file("text.ogg");
    test_support::write_file(text, std::string(10000, 'x'));
    EXPECT_EQ(decode_file(t.run, named(text)), decode_status::failed);
    // A session that opened its input and its output and then just goes.
    {
        decode_session s;
        ASSERT_EQ(decode_session_open(&s, t.run, named(ogg)), step_result::done);
        ASSERT_EQ(decode_session_open_sink(&s, dir.file("b.wav").c_str()), step_result::done);
    }
    EXPECT_EQ(open_descriptors(), before);
    // The abandoned output is still a whole WAV header, with no samples.
    const auto w = parse_wav(read_file(dir.file("b.wav")));
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.data.size(), 0u);

    const std::string said = t.said();
    EXPECT_NE(said.find("does not appear to be an Ogg bitstream"), std::string::npos) << said;
    EXPECT_NE(said.find("Not able to open output file: " + dir.file("missing/a.wav")), std::string::npos) << said;
    EXPECT_NE(said.find("cannot write /dev/full"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot open " + dir.file("none.ogg")), std::string::npos) << said;
}

}  // namespace

namespace {

// A sound device that plays (hands every buffer back at once) until it has
// taken `plays` buffers, and then refuses every one.
struct breaking_device {
    wave_out_callback callback = nullptr;
    int plays = 0;
    int played = 0;
    std::vector<std::string> errors;
} breaking;

wave_out_device* breaking_handle() { return reinterpret_cast<wave_out_device*>(&breaking); }
uint32_t breaking_devices() { return 1; }
uint32_t breaking_open(wave_out_device** device, const wave_format_ex*, wave_out_callback callback, uintptr_t)
{
    breaking.callback = callback;
    *device = breaking_handle();
    return wave_out_ok;
}
uint32_t breaking_ok(wave_out_device*) { return wave_out_ok; }
uint32_t breaking_prepare(wave_out_device*, wave_header* h, uint32_t)
{
    h->dwFlags |= wave_header_prepared;
    return wave_out_ok;
}
uint32_t breaking_write(wave_out_device* device, wave_header* h, uint32_t)
{
    if (breaking.played >= breaking.plays)
        return wave_out_error;
    ++breaking.played;
    h->dwFlags |= wave_header_done;
    breaking.callback(device, wave_out_notice_done, 0, reinterpret_cast<uintptr_t>(h), 0);
    return wave_out_ok;
}
uint32_t breaking_unprepare(wave_out_device*, wave_header* h, uint32_t)
{
    h->dwFlags &= ~wave_header_prepared;
    return wave_out_ok;
}
void no_sleep(uint32_t) {}
void keep_error(const char* text, const char*) { breaking.errors.push_back(text); }
void no_priority(int) {}

// A sound device that breaks in the middle of a file fails that file, with
// the device's reason; the one before it, played whole, is decoded.
TEST(decode_session, a_device_that_fails_part_way_fails_the_file)
{
    static const wave_out_ops ops = {breaking_devices, breaking_open,      breaking_ok,       breaking_prepare,
                                     breaking_write,   breaking_unprepare, breaking_ok};
    static const playback_system fake = {&ops, global_memory_system(), no_sleep, keep_error, no_priority};
    temp_dir dir;
    const std::string ogg = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(ogg, {"--seconds", "2"}));
    decode_options options;
    options.play_audio = true;
    test_run t(options);
    playback_use_system(&fake);
    breaking = breaking_device{};
    breaking.plays = 1000;
    EXPECT_EQ(decode_file(t.run, named(ogg)), decode_status::decoded) << t.said();
    EXPECT_TRUE(breaking.errors.empty());
    breaking = breaking_device{};
    breaking.plays = 5;
    EXPECT_EQ(decode_file(t.run, named(ogg)), decode_status::failed) << t.said();
    playback_use_system(nullptr);
    EXPECT_EQ(breaking.played, 5);
    EXPECT_EQ(breaking.errors, std::vector<std::string>{"The sound device stopped playing."});
}

}  // namespace
