// The decoder's one read on the 16-bit grid: Tremor's values, channel after
// channel, which stand for those ov_read gives (decoded16_of), read for read,
// also where loud audio is held at the 16-bit limits and where a chained
// stream changes shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "output/sample_pack.h"
#include "test_support.h"

using test_support::make_fixture;
using test_support::temp_dir;

namespace {

struct read_case {
    const char* name;
    std::vector<std::string> fixture;  // the fixture maker's options
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

const read_case read_cases[] = {
    // Noise at full scale: after the lossy round trip many values pass it
    // and are held at -32768 and 32767.
    {"loud_stereo", {"--seconds", "3", "--signal", "noise", "--amplitude", "1.0"}},
    {"mono", {"--seconds", "2", "--channels", "1", "--signal", "noise"}},
    {"six_channels", {"--seconds", "1", "--channels", "6", "--signal", "noise", "--amplitude", "0.9"}},
    // A link of more channels after the first: reads hold only as many
    // frames of it as the first stream's room has, as ov_read's do.
    {"chain_of_shapes",
     {"--seconds", "1", "--channels", "1", "--signal", "noise", "--link", "--seconds", "1", "--channels", "3",
      "--signal", "noise"}},
};

class decoded16_read : public testing::TestWithParam<read_case> {};

TEST_P(decoded16_read, gives_ov_reads_values_channel_after_channel)
{
    const read_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("in.ogg");
    ASSERT_TRUE(make_fixture(path, c.fixture));
    file_stamp stamp;
    decoder_error error;
    decoder_ptr ours = decoder_open(decoder_source_file(path.c_str(), open_kind::any), &stamp, &error);
    decoder_ptr theirs = decoder_open(decoder_source_file(path.c_str(), open_kind::any), &stamp, &error);
    ASSERT_TRUE(ours && theirs);
    const int first_channels = ov_info(ours.get(), -1)->channels;
    std::vector<int32_t> slots(block_bytes(first_channels, sample_grid::decoded16) / sizeof(int32_t));
    std::vector<int16_t> interleaved(static_cast<size_t>(block_frames) * static_cast<size_t>(first_channels));
    long frames = 0, held = 0;
    for (int read = 0; read < 100000; ++read) {
        decoded_block b;
        decoder_read(ours.get(), first_channels, sample_grid::decoded16, slots.data(), &b);
        int link = -1;
        const long bytes = ov_read(theirs.get(), reinterpret_cast<char*>(interleaved.data()),
                                   static_cast<int>(interleaved.size() * 2), &link);
        if (bytes <= 0) {
            ASSERT_EQ(b.result, bytes) << "read " << read;
            if (bytes == 0)
                break;
            continue;
        }
        const int channels = ov_info(theirs.get(), -1)->channels;
        ASSERT_EQ(b.result, bytes / 2 / channels) << "read " << read;
        ASSERT_EQ(b.link, link) << "read " << read;
        ASSERT_EQ(b.channels, channels) << "read " << read;
        if (channels != first_channels) {
            EXPECT_EQ(b.samples, nullptr);  // never used: the output stops there
            continue;
        }
        ASSERT_EQ(b.samples, slots.data());
        ASSERT_EQ(b.sample_count, static_cast<size_t>(b.result) * static_cast<size_t>(channels));
        for (long j = 0; j < b.result; ++j) {
            for (int ch = 0; ch < channels; ++ch) {
                const int16_t want = interleaved[static_cast<size_t>(j * channels + ch)];
                ASSERT_EQ(decoded16_of(slots[static_cast<size_t>(ch * b.result + j)]), want)
                    << "read " << read << ", frame " << j << ", channel " << ch;
                held += want == 32767 || want == -32768;
            }
        }
        frames += b.result;
    }
    EXPECT_GT(frames, 0);
    if (std::string(c.name) == "loud_stereo") {
        EXPECT_GT(held, 0) << "no value reached the 16-bit limits";
    }
}

INSTANTIATE_TEST_SUITE_P(files, decoded16_read, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<read_case>& i) { return i.param.name; });

}  // namespace
