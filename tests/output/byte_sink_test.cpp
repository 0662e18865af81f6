// The byte sink: pieces handed to the stream in order by the writing
// thread, a few waiting while the next one gathers, nothing written after a
// write the stream refused; a sequential sink never seeks.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "output/byte_sink.h"
#include "test_support.h"

namespace {

// A stream that refuses one write part way and would take every write after
// it, as a disk that fills and then has room again, or a write that timed
// out, would: the bytes it took, in memory. Its first write waits until the
// test has queued the writes behind it.
struct refusing_sink {
    size_t refuse_at = 0;    // the refused write stops after this many bytes in all
    std::string bytes;       // what the stream took
    int writes = 0;          // writes made to it
    int refused_write = 0;   // which of them was refused (from 1); 0 while none was
    std::mutex lock;
    std::condition_variable changed;
    bool first_may_go = false;  // the test has queued what it wants behind the first write
};

ssize_t refusing_sink_write(void* cookie, const char* data, size_t size)
{
    refusing_sink* sink = static_cast<refusing_sink*>(cookie);
    {
        std::unique_lock<std::mutex> guard(sink->lock);
        sink->changed.wait(guard, [sink] { return sink->first_may_go; });
    }
    ++sink->writes;
    if (sink->refused_write == 0 && sink->bytes.size() + size > sink->refuse_at) {
        const size_t taken = sink->refuse_at - sink->bytes.size();
        sink->bytes.append(data, taken);
        sink->refused_write = sink->writes;
        errno = ENOSPC;
        return static_cast<ssize_t>(taken);  // short: the stream's error
    }
    sink->bytes.append(data, size);
    return static_cast<ssize_t>(size);
}

struct refusal_case {
    const char* name;
    size_t refuse_at;   // the byte of the output where the stream stops taking bytes
    int refused_write;  // the write that is refused: the piece it falls in
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// Where the refusal falls: within the first piece, with three behind it;
// within the second, on an odd byte, part of a sample taken; at the very
// start of the second, which takes nothing.
const refusal_case refusal_cases[] = {
    {"within_the_first_write", 5000, 1},
    {"within_the_second_write", byte_sink_write_size + 12345, 2},
    {"at_the_start_of_the_second_write", byte_sink_write_size, 2},
};

class refusal_table : public testing::TestWithParam<refusal_case> {};

// After a write that the stream refuses, nothing more is written: the
// pieces waiting behind it are dropped, so the stream holds exactly the
// output up to where it stopped taking bytes, and the sink counts the whole
// samples of that.
TEST_P(refusal_table, nothing_follows_a_refused_write)
{
    const refusal_case& c = GetParam();
    refusing_sink sink;
    sink.refuse_at = c.refuse_at;
    FILE* stream = fopencookie(&sink, "w", {nullptr, refusing_sink_write, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0);  // one write of the stream per piece, as for a named file
    // Samples of two bytes: a refused write has taken whole ones.
    byte_sink_ptr f = byte_sink_open_sequential(stream, 2);
    ASSERT_NE(f, nullptr);

    // Blocks of 4096 stereo frames, 16 KiB each: a piece every 64 blocks.
    constexpr size_t block_samples = 4096 * 2;
    constexpr size_t blocks_a_piece = byte_sink_write_size / (block_samples * 2);
    ASSERT_EQ(byte_sink_write_size % (block_samples * 2), 0u);
    std::string output;
    std::vector<unsigned char> block(block_samples * 2);
    size_t blocks = 0;
    bool refused = false;
    for (uint32_t n = 0; blocks < 20 * blocks_a_piece && !refused; ++blocks) {
        for (size_t i = 0; i < block_samples; ++i) {
            const uint16_t v = static_cast<uint16_t>(n * 7 + (n >> 16));
            block[2 * i] = static_cast<unsigned char>(v & 0xff);
            block[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            ++n;
        }
        output.append(reinterpret_cast<const char*>(block.data()), block.size());
        // The bytes are made in the sink's own room, as the packer makes them.
        unsigned char* room = byte_sink_room(f.get(), block.size());
        ASSERT_NE(room, nullptr);
        std::memcpy(room, block.data(), block.size());
        refused = !byte_sink_commit(f.get(), block.size());
        // Four pieces handed over: the first being written, three waiting.
        if (blocks + 1 == 4 * blocks_a_piece) {
            std::lock_guard<std::mutex> guard(sink.lock);
            sink.first_may_go = true;
            sink.changed.notify_all();
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(byte_sink_failed(f.get()));
    EXPECT_EQ(errno, ENOSPC);
    const uint64_t whole_samples = c.refuse_at - c.refuse_at % 2;
    EXPECT_EQ(byte_sink_taken(f.get()), whole_samples);
    EXPECT_EQ(byte_sink_room(f.get(), 4), nullptr) << "room after the refusal";
    EXPECT_FALSE(byte_sink_finish(f.get()));
    f.reset();
    std::fclose(stream);

    EXPECT_EQ(sink.refused_write, c.refused_write);
    EXPECT_EQ(sink.writes, c.refused_write) << "writes after the refused one";
    ASSERT_EQ(sink.bytes.size(), c.refuse_at);
    EXPECT_TRUE(sink.bytes == output.substr(0, c.refuse_at)) << "not the start of the output";
}

INSTANTIATE_TEST_SUITE_P(points, refusal_table, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& i) { return i.param.name; });

// Pieces go out whole and in order, the last one at the finish; a
// sequential sink refuses what only a seekable one can do, and leaves the
// stream where it was.
TEST(byte_sink, pieces_in_order_and_no_seeks_on_a_sequential_sink)
{
    test_support::temp_dir dir;
    const std::string path = dir.file("bytes.bin");
    for (bool seekable : {false, true}) {
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        byte_sink_ptr sink = seekable ? byte_sink_open(stream, 3, true) : byte_sink_open_sequential(stream, 3);
        ASSERT_NE(sink, nullptr);
        EXPECT_TRUE(byte_sink_put(sink.get(), "HDR", 3));
        std::string want = "HDR";
        for (int block = 0; block < 200; ++block) {
            const size_t size = 3 * (4096 + static_cast<size_t>(block));
            unsigned char* room = byte_sink_room(sink.get(), size);
            ASSERT_NE(room, nullptr);
            for (size_t i = 0; i < size; ++i)
                room[i] = static_cast<unsigned char>(block * 31 + i);
            want.append(reinterpret_cast<const char*>(room), size);
            ASSERT_TRUE(byte_sink_commit(sink.get(), size));
        }
        EXPECT_TRUE(byte_sink_finish(sink.get()));
        EXPECT_EQ(byte_sink_taken(sink.get()), want.size() - 3);
        EXPECT_EQ(byte_sink_seekable(sink.get()), seekable);
        EXPECT_EQ(byte_sink_put_at(sink.get(), 0, "hdr", 3), seekable);
        EXPECT_EQ(byte_sink_to_end(sink.get()), seekable);
        EXPECT_TRUE(byte_sink_put(sink.get(), "END", 3));
        sink.reset();
        std::fclose(stream);
        if (seekable)
            want.replace(0, 3, "hdr");
        want += "END";
        EXPECT_TRUE(test_support::read_file(path) == want) << (seekable ? "seekable" : "sequential");
    }
}

}  // namespace
