// The run's loop over its list: a stop request that comes between two files
// begins no further file, and the console says what was left.
#include "frontend/decode_loop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_session.h"
#include "frontend/options.h"
#include "samples/dither.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::temp_dir;

// The first file's WAV and its whole size: once the file holds all of it,
// the first file's decode is over (its bytes go out at its end, when the
// gathered writes are flushed) and the next file has not begun.
std::string first_wav;
size_t first_wav_size = 0;

bool stop_after_the_first_file()
{
    struct stat st;
    return stat(first_wav.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == first_wav_size;
}

TEST(decode_files, a_stop_request_between_two_files_begins_no_further_file)
{
    temp_dir dir;
    const std::vector<std::string> list = {dir.file("a.ogg"), dir.file("b.ogg"), dir.file("c.ogg")};
    for (const std::string& f : list)
        ASSERT_TRUE(make_fixture(f, {"--seconds", "1"}));
    const test_support::decoded_audio a = test_support::decode_with_tremor(list[0]);
    ASSERT_TRUE(a.ok);
    first_wav = dir.file("a.wav");
    first_wav_size = 44 + a.samples.size() * 2;
    // Small enough to be written in one piece at its end.
    ASSERT_LT(first_wav_size, 256u * 1024);
    char* console_text = nullptr;
    size_t console_size = 0;
    FILE* console = open_memstream(&console_text, &console_size);
    ASSERT_NE(console, nullptr);

    decode_options options;
    const std::unique_ptr<dither_state> dither(new dither_state);
    dither_init(dither.get(), options_format(options).bits_per_sample, options_dither_type(options));
    decode_run run;
    run.options = &options;
    run.dither = dither.get();
    run.console = console;
    run.stop_requested = stop_after_the_first_file;
    EXPECT_EQ(decode_files(run, list), 0);
    std::fclose(console);
    const std::string said(console_text, console_size);
    std::free(console_text);

    EXPECT_TRUE(test_support::parse_wav(test_support::read_file(dir.file("a.wav"))).valid);
    EXPECT_FALSE(test_support::file_exists(dir.file("b.wav")));
    EXPECT_FALSE(test_support::file_exists(dir.file("c.wav")));
    const std::string end = "\n Interrupted: 2 remaining input files were not decoded.\n";
    ASSERT_GE(said.size(), end.size()) << said;
    EXPECT_EQ(said.substr(said.size() - end.size()), end) << said;
    EXPECT_EQ(said.find("Done decoding"), std::string::npos) << said;
}

}  // namespace
