// Playing through ALSA with no sound card: a HOME of the test's own holds an
// .asoundrc that points the "default" device at ALSA's file plugin over its
// null plugin, so the bytes the program plays land in a file. They must be
// exactly the samples that decoding gives, to the last frame, each channel
// at its speaker's place in ALSA's order; and a default device that does not
// exist must be reported for every file, with the run going on and ending
// with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "speakers.h"
#include "test_support.h"

namespace {

using namespace test_support;

// The samples as the device is given them: 16-bit, host order.
std::string host_bytes(const std::vector<int16_t>& samples)
{
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
}

class playback_e2e_test : public testing::Test {
protected:
    // Writes HOME/.asoundrc with this "default" device.
    void set_default_device(const std::string& definition)
    {
        write_file(tmp.file(".asoundrc"), "pcm.!default " + definition + "\n");
    }

    // The file plugin over the null plugin; the output is played into
    // captured(), through a pipe that appends so every opening adds to it.
    void capture_to_file(const char* format = "raw", bool append = false)
    {
        const std::string target = append ? "|cat >> " + tmp.file("played") : tmp.file("played");
        set_default_device(std::string("{ type file; slave.pcm \"null\"; file \"") + target +
                           "\"; format \"" + format + "\" }");
    }

#ifdef QUILLO_CLOCK_DEVICE
    // The test's clock device, which plays as a sound card does and keeps
    // only what it had played when it was stopped.
    void capture_in_real_time()
    {
        write_file(tmp.file(".asoundrc"), std::string("pcm_type.quillo_clock { lib \"") + QUILLO_CLOCK_DEVICE +
                                              "\" }\npcm.!default { type quillo_clock; file \"" +
                                              tmp.file("played") + "\" }\n");
    }
#endif

    std::string captured() const { return read_file(tmp.file("played")); }

    run_result play(const std::vector<std::string>& args, run_settings settings = {})
    {
        settings.env = {"HOME=" + tmp.path};
        settings.unset_env = {"ALSA_CONFIG_PATH", "ALSA_CARD", "ALSA_PCM_CARD", "ALSA_PCM_DEVICE",
                              "XDG_CONFIG_HOME"};
        settings.timeout_seconds = 60;
        return run_quillo(args, settings);
    }

    std::string fixture(const std::string& name, const std::vector<std::string>& options)
    {
        const std::string path = tmp.file(name);
        EXPECT_TRUE(make_fixture(path, options));
        return path;
    }

    temp_dir tmp;
};

// The captured bytes begin with exactly the decoded samples, and whatever
// follows them (a device may pad a period) is silence.
void expect_played(const std::string& played, const std::string& expected, const std::string& what)
{
    ASSERT_GE(played.size(), expected.size()) << what << ": the end was cut off";
    EXPECT_TRUE(played.compare(0, expected.size(), expected) == 0) << what << ": the samples differ";
    EXPECT_EQ(played.find_first_not_of('\0', expected.size()), std::string::npos)
        << what << ": more than silence after the end";
}

struct play_case {
    const char* name;
    std::vector<std::string> fixture_options;
    std::vector<std::string> quillo_options;
};

// Lengths that end in a partial block, so the last block shows whether it
// was played.
const play_case play_cases[] = {
    {"stereo", {"--frames", "44100", "--signal", "noise"}, {"-p"}},
    {"mono_22050", {"--channels", "1", "--rate", "22050", "--frames", "12345"}, {"--play"}},
    {"loud_normal_priority", {"--frames", "9000", "--signal", "fullscale"}, {"-p", "-c", "0"}},
    {"six_channels_realtime", {"--channels", "6", "--frames", "5000"}, {"-p", "--class", "2"}},
};

void PrintTo(const play_case& c, std::ostream* os) { *os << c.name; }

class playback_e2e_play_test : public playback_e2e_test, public testing::WithParamInterface<play_case> {};

TEST_P(playback_e2e_play_test, plays_exactly_what_decoding_gives)
{
    const play_case& c = GetParam();
    const std::string ogg = fixture("in.ogg", c.fixture_options);
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    capture_to_file();

    std::vector<std::string> args = c.quillo_options;
    args.push_back(ogg);
    const run_result r = play(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err.find("Error Message"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Decoding: " + ogg + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Played 0:00 mins.\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Done decoding all input files."), std::string::npos) << r.err;
    // Each channel moved to its speaker's place in ALSA's order.
    const std::vector<int16_t> in_alsa_order =
        reordered(expected.samples, expected.channels, speaker_order::vorbis, speaker_order::alsa);
    expect_played(captured(), host_bytes(in_alsa_order), c.name);
}

INSTANTIATE_TEST_SUITE_P(cases, playback_e2e_play_test, testing::ValuesIn(play_cases),
                         [](const testing::TestParamInfo<play_case>& info) { return info.param.name; });

// Surround files whose channels carry tones of their own: each tone is heard
// at its speaker's place in ALSA's order, by the file plugin and by a device
// that plays in real time.
struct speaker_case {
    const char* name;
    int channels;
    bool clock_device;  // the test's clock device instead of the file plugin
};

void PrintTo(const speaker_case& c, std::ostream* os) { *os << c.name; }

const speaker_case speaker_cases[] = {
    {"three_channels", 3, false}, {"five_channels", 5, false},  {"six_channels", 6, false},
    {"seven_channels", 7, false}, {"eight_channels", 8, false},
#ifdef QUILLO_CLOCK_DEVICE
    {"three_channels_in_real_time", 3, true}, {"six_channels_in_real_time", 6, true},
    {"seven_channels_in_real_time", 7, true}, {"eight_channels_in_real_time", 8, true},
#endif
};

class playback_e2e_speaker_test : public playback_e2e_test, public testing::WithParamInterface<speaker_case> {};

TEST_P(playback_e2e_speaker_test, every_tone_is_played_at_its_speaker_in_alsa_order)
{
    const speaker_case& c = GetParam();
    const std::string ogg = fixture("in.ogg", tone_fixture_options(c.channels, 22050));
#ifdef QUILLO_CLOCK_DEVICE
    if (c.clock_device)
        capture_in_real_time();
    else
#endif
        capture_to_file();
    const run_result r = play({"-p", ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string played = captured();
    ASSERT_GE(played.size(), 22050u * 2 * c.channels) << "the end was cut off";
    EXPECT_TRUE(tones_in_order(wav_samples(played, 2), c.channels, speaker_order::alsa));
}

INSTANTIATE_TEST_SUITE_P(cases, playback_e2e_speaker_test, testing::ValuesIn(speaker_cases),
                         [](const testing::TestParamInfo<speaker_case>& info) { return info.param.name; });

TEST_F(playback_e2e_test, the_device_is_opened_with_the_stream_format)
{
    // The file plugin's WAV form records what the device was opened with.
    const std::string ogg = fixture("in.ogg", {"--channels", "1", "--rate", "32000", "--frames", "7000"});
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    capture_to_file("wav");
    const run_result r = play({"-p", ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    const wav_file wav = parse_wav(captured());
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.format_tag, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 32000u);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_EQ(wav.block_align, 2);
    EXPECT_EQ(wav.byte_rate, 64000u);
    expect_played(wav.data, host_bytes(expected.samples), "wav");
}

// "-p -" plays standard input, a file there or a pipe, exactly as it plays
// the file named.
TEST_F(playback_e2e_test, standard_input_is_played)
{
    const std::string ogg = fixture("in.ogg", {"--frames", "20001", "--signal", "noise"});
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    for (const bool through_a_pipe : {false, true}) {
        SCOPED_TRACE(through_a_pipe ? "a pipe" : "a file");
        std::remove(tmp.file("played").c_str());
        capture_to_file();
        run_settings s;
        if (through_a_pipe)
            s.stdin_data = read_file(ogg);
        else
            s.stdin_path = ogg;
        const run_result r = play({"-p", "-"}, s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(" Decoding: -\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Done decoding all input files."), std::string::npos) << r.err;
        expect_played(captured(), host_bytes(expected.samples), through_a_pipe ? "pipe" : "file");
    }
}

TEST_F(playback_e2e_test, play_to_stdout_plays_and_shows_only_the_played_line)
{
    const std::string ogg = fixture("in.ogg", {"--frames", "30000"});
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    capture_to_file();
    const run_result r = play({"--play", "--stdout", ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << "audio on standard output";
    EXPECT_EQ(r.err.find("Quillo v1.9T"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Decoding:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done decoding"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Played 0:00 mins.\r"), std::string::npos) << r.err;
    expect_played(captured(), host_bytes(expected.samples), "stdout");
}

// The played time is written when it changes, once a second of sound, not
// once a block; -q leaves it out with the rest, and the sound is the same.
TEST_F(playback_e2e_test, the_played_line_is_written_when_it_changes_and_not_at_all_when_quiet)
{
    const std::string ogg = fixture("in.ogg", {"--rate", "8000", "--channels", "1", "--seconds", "10"});
    const decoded_audio expected = decode_with_tremor(ogg);
    ASSERT_TRUE(expected.ok);
    ASSERT_GT(expected.block_frames.size(), 50u);
    capture_to_file();
    const run_result r = play({"-p", ogg});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string lines;
    for (int second = 0; second <= 10; ++second)
        lines += " Played 0:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + " mins.\r";
    EXPECT_NE(r.err.find("\n\n" + lines + "\n\n ********** Done decoding"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\r'), 11);
    expect_played(captured(), host_bytes(expected.samples), "played");

    const run_result quiet = play({"-q", "-p", ogg});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    expect_played(captured(), host_bytes(expected.samples), "quiet");
}

TEST_F(playback_e2e_test, shuffle_plays_every_file_through_its_own_opening)
{
    const std::string a = fixture("a.ogg", {"--frames", "10000", "--frequency", "300"});
    const std::string b = fixture("b.ogg", {"--frames", "7001", "--frequency", "900"});
    const std::string a_bytes = host_bytes(decode_with_tremor(a).samples);
    const std::string b_bytes = host_bytes(decode_with_tremor(b).samples);
    capture_to_file("raw", true);
    const run_result r = play({"-s", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string played = captured();
    const size_t a_at = r.err.find(" Decoding: " + a), b_at = r.err.find(" Decoding: " + b);
    ASSERT_NE(a_at, std::string::npos) << r.err;
    ASSERT_NE(b_at, std::string::npos) << r.err;
    // Played in the order the program decoded them.
    EXPECT_EQ(played, a_at < b_at ? a_bytes + b_bytes : b_bytes + a_bytes);
}

TEST_F(playback_e2e_test, a_default_device_that_does_not_exist_fails_every_file)
{
    const std::string a = fixture("a.ogg", {"--frames", "5000"});
    const std::string b = fixture("b.ogg", {"--frames", "5000"});
    set_default_device("{ type hw; card \"QuilloNoSuchCard\" }");
    const run_result r = play({"-p", a, b});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty());

    // Each file: its banner, the device's text under its caption, the
    // console line; never its information block.
    const std::string caption = " \n\n Quillo v1.9T (ilibVorbis I 20020717) Compiled on: ";
    const std::string console_line_end = "\n: Can't access WAVE OUT\n";
    // With no sound card at all the system has no device; with one, the card
    // named is not among them.
    const std::string no_device = ": Error Message . . .\n No audio device present.\n";
    const std::string out_of_range = ": Error Message . . .\n The specified device is out of range.\n";
    size_t at = 0;
    for (int file = 0; file < 2; ++file) {
        size_t text = r.err.find(no_device, at);
        if (text == std::string::npos)
            text = r.err.find(out_of_range, at);
        ASSERT_NE(text, std::string::npos) << "file " << file << ":\n" << r.err;
        EXPECT_NE(r.err.rfind(caption, text), std::string::npos);
        const size_t line = r.err.find(console_line_end, text);
        ASSERT_NE(line, std::string::npos) << "file " << file << ":\n" << r.err;
        EXPECT_NE(r.err.rfind("\n\n\n Quillo v1.9T", line), std::string::npos);
        at = line + console_line_end.size();
    }
    EXPECT_EQ(r.err.find("Decoding:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << "ALSA's own diagnostics leak:\n" << r.err;
    EXPECT_NE(r.err.find("Done decoding all input files."), std::string::npos) << r.err;
}

TEST_F(playback_e2e_test, a_file_the_device_refuses_is_reported_and_the_next_one_played)
{
    // A default device of exactly two channels (ALSA's multi plugin) over
    // the capturing file: the six-channel file cannot be played, the stereo
    // one after it is.
    const std::string six = fixture("six.ogg", {"--channels", "6", "--frames", "5000"});
    const std::string two = fixture("two.ogg", {"--frames", "6000"});
    const decoded_audio expected = decode_with_tremor(two);
    ASSERT_TRUE(expected.ok);
    set_default_device("{ type multi; slaves.a { pcm { type file; slave.pcm \"null\"; file \"" +
                       tmp.file("played") +
                       "\"; format \"raw\" }; channels 2 }; bindings.0 { slave a; channel 0 }; "
                       "bindings.1 { slave a; channel 1 } }");
    const run_result r = play({"-p", six, two});
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t text = r.err.find(": Error Message . . .\n This audio format is not supported.\n");
    ASSERT_NE(text, std::string::npos) << r.err;
    const size_t line = r.err.find("\n\n\n Quillo v1.9T (ilibVorbis I 20020717) Compiled on: ", text);
    ASSERT_NE(line, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n: Can't access WAVE OUT\n", line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" Decoding: " + six), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Decoding: " + two, line), std::string::npos) << r.err;
    expect_played(captured(), host_bytes(expected.samples), "two");
}

#ifdef QUILLO_CLOCK_DEVICE
TEST_F(playback_e2e_test, a_device_that_plays_in_real_time_hears_every_file_to_its_last_frame)
{
    // The test's clock device plays as a sound card does and keeps only what
    // it had played when it was stopped: a file whose end was handed back
    // before it was heard comes out short.
    const std::string a = fixture("a.ogg", {"--frames", "17673", "--signal", "noise"});
    const std::string b = fixture("b.ogg", {"--channels", "1", "--rate", "22050", "--frames", "6616"});
    const std::string a_bytes = host_bytes(decode_with_tremor(a).samples);
    const std::string b_bytes = host_bytes(decode_with_tremor(b).samples);
    capture_in_real_time();
    const run_result r = play({"-p", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string played = captured();
    EXPECT_EQ(played.size(), a_bytes.size() + b_bytes.size());
    EXPECT_TRUE(played == a_bytes + b_bytes) << "the device did not hear every frame of both files";
}
#endif

}  // namespace
