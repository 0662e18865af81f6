// The decoder's one open on each kind of input the program reads: a named
// file (as the writing thread opens it, and only a regular one as a worker
// does), standard input, and the caller's callbacks. Each gives the same
// samples, and each refusal says why without leaving a descriptor open.
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "memory_source.h"
#include "test_support.h"

namespace {

using test_support::make_fixture;
using test_support::open_descriptors;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Standard input read from a file for as long as it lives, as "< file" gives
// it. Standard input is unbuffered in this program, so no byte one case
// leaves unread is read by the next.
struct standard_input_from {
    int saved = -1;
    explicit standard_input_from(const std::string& path)
    {
        static const bool unbuffered = std::setvbuf(stdin, nullptr, _IONBF, 0) == 0;
        (void)unbuffered;
        saved = dup(STDIN_FILENO);
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
        std::clearerr(stdin);
    }
    ~standard_input_from()
    {
        dup2(saved, STDIN_FILENO);
        close(saved);
        std::clearerr(stdin);
    }
    standard_input_from(const standard_input_from&) = delete;
    standard_input_from& operator=(const standard_input_from&) = delete;
};

// Callbacks over bytes in memory whose close is counted: the decoder
// closes its source once when it is released, never when the open fails.
struct counted_source {
    memory_source memory;
    int closes = 0;
};

size_t counted_read(void* out, size_t size, size_t count, void* source)
{
    return memory_read(out, size, count, &static_cast<counted_source*>(source)->memory);
}

int counted_seek(void* source, ogg_int64_t offset, int whence)
{
    return memory_seek(&static_cast<counted_source*>(source)->memory, offset, whence);
}

long counted_tell(void* source) { return memory_tell(&static_cast<counted_source*>(source)->memory); }

int counted_close(void* source)
{
    ++static_cast<counted_source*>(source)->closes;
    return 0;
}

const ov_callbacks counted_callbacks = {counted_read, counted_seek, counted_close, counted_tell};

// The kinds of open a case goes through.
enum class way { by_name, regular_only, standard_input, callbacks };

const char* way_name(way w)
{
    switch (w) {
    case way::by_name: return "by_name";
    case way::regular_only: return "regular_only";
    case way::standard_input: return "standard_input";
    case way::callbacks: return "callbacks";
    }
    return "?";
}

// The inputs a case opens.
enum class input { vorbis, not_vorbis, empty, missing, folder, fifo };

struct open_case {
    way how;
    input what;
    decoder_error want;
};

void PrintTo(way w, std::ostream* os) { *os << way_name(w); }
void PrintTo(const open_case& c, std::ostream* os) { *os << way_name(c.how); }

// What an open gave, with the samples of every read to the end.
struct open_result {
    bool opened = false;
    decoder_error error = decoder_error::none;
    int error_number = 0;   // errno right after a failed open
    file_stamp stamp;
    bool seekable = false;
    std::vector<int16_t> samples;
    int closes = 0;         // of the callbacks' source, after the decoder was released
};

// The folder of a case's inputs, made once per case.
struct inputs {
    temp_dir dir;
    std::string path_of(input what) const
    {
        switch (what) {
        case input::vorbis: return dir.file("tone.ogg");
        case input::not_vorbis: return dir.file("text.ogg");
        case input::empty: return dir.file("empty.ogg");
        case input::missing: return dir.file("missing.ogg");
        case input::folder: return dir.file("folder.ogg");
        case input::fifo: return dir.file("fifo.ogg");
        }
        return "";
    }
    bool make()
    {
        if (!make_fixture(path_of(input::vorbis), {"--seconds", "1", "--channels", "2"}))
            return false;
        write_file(path_of(input::not_vorbis), "Plain text, and no Ogg page anywhere in it.\n");
        write_file(path_of(input::empty), "");
        return mkdir(path_of(input::folder).c_str(), 0700) == 0 && mkfifo(path_of(input::fifo).c_str(), 0600) == 0;
    }
};

void read_to_end(OggVorbis_File* vf, std::vector<int16_t>* samples)
{
    const int channels = ov_info(vf, -1)->channels;
    std::vector<int16_t> buffer(block_bytes(channels, sample_grid::decoded16) / 2);
    int failures = 0;
    for (;;) {
        decoded_block block;
        decoder_read(vf, channels, sample_grid::decoded16, buffer.data(), &block);
        const read_verdict verdict = judge_read(block, channels, ov_info(vf, 0)->rate, &failures);
        if (verdict == read_verdict::frames)
            samples->insert(samples->end(), buffer.data(), buffer.data() + block.sample_count);
        else if (verdict != read_verdict::failed)
            return;
    }
}

open_result open_and_read(const inputs& in, way how, input what)
{
    open_result r;
    const std::string path = in.path_of(what);
    const std::string bytes = what == input::vorbis || what == input::not_vorbis || what == input::empty
                                  ? read_file(path)
                                  : std::string();
    counted_source counted;
    counted.memory.data = reinterpret_cast<const uint8_t*>(bytes.data());
    counted.memory.size = bytes.size();
    file_stamp given;
    given.regular = true;
    given.index = 12345;
    given.size = bytes.size();
    {
        decoder_source source;
        switch (how) {
        case way::by_name: source = decoder_source_file(path.c_str(), open_kind::any); break;
        case way::regular_only: source = decoder_source_file(path.c_str(), open_kind::regular_only); break;
        case way::standard_input: source = decoder_source_standard_input(); break;
        case way::callbacks: source = decoder_source_callbacks(&counted, counted_callbacks, given); break;
        }
        // Standard input stays what it was but for the case that reads it.
        std::unique_ptr<standard_input_from> redirected;
        if (how == way::standard_input)
            redirected.reset(new standard_input_from(path));
        errno = 0;
        decoder_ptr vf = decoder_open(source, &r.stamp, &r.error);
        r.error_number = errno;
        r.opened = vf != nullptr;
        if (vf) {
            r.seekable = ov_seekable(vf.get()) != 0;
            read_to_end(vf.get(), &r.samples);
        }
        EXPECT_EQ(counted.closes, 0);
    }
    r.closes = counted.closes;
    return r;
}

class one_open : public testing::TestWithParam<way> {};

// Every kind of source decodes the same file to the same samples; a named
// file and the callbacks can seek, standard input cannot; the stamp is the
// named file's own, the one the callbacks' caller gave, or none on standard
// input; the callbacks' source is closed once, with the decoder; and no
// descriptor is left open.
TEST_P(one_open, decodes_the_file_as_every_other_kind_does)
{
    inputs in;
    ASSERT_TRUE(in.make());
    const open_result reference = open_and_read(in, way::by_name, input::vorbis);
    ASSERT_TRUE(reference.opened);
    ASSERT_EQ(reference.samples.size(), 44100u * 2u);

    const int descriptors = open_descriptors();
    const open_result r = open_and_read(in, GetParam(), input::vorbis);
    EXPECT_EQ(open_descriptors(), descriptors);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.error, decoder_error::none);
    EXPECT_TRUE(r.samples == reference.samples);
    EXPECT_EQ(r.seekable, GetParam() != way::standard_input);
    EXPECT_EQ(r.closes, GetParam() == way::callbacks ? 1 : 0);
    switch (GetParam()) {
    case way::by_name:
    case way::regular_only: {
        EXPECT_TRUE(file_stamp_same(r.stamp, file_stamp_at(in.path_of(input::vorbis).c_str())));
        EXPECT_EQ(r.stamp.size, read_file(in.path_of(input::vorbis)).size());
        break;
    }
    case way::standard_input:
        EXPECT_FALSE(r.stamp.regular);
        break;
    case way::callbacks:
        EXPECT_TRUE(r.stamp.regular);
        EXPECT_EQ(r.stamp.index, 12345u);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, one_open,
                         testing::Values(way::by_name, way::regular_only, way::standard_input, way::callbacks),
                         [](const testing::TestParamInfo<way>& i) { return way_name(i.param); });

const char* input_name(input what)
{
    switch (what) {
    case input::vorbis: return "vorbis";
    case input::not_vorbis: return "not_vorbis";
    case input::empty: return "empty";
    case input::missing: return "missing";
    case input::folder: return "folder";
    case input::fifo: return "fifo";
    }
    return "?";
}

class refused_open : public testing::TestWithParam<open_case> {};

// An input the open cannot take fails with the reason the session reports,
// errno telling the system's own where a named file could not be opened,
// and leaves no descriptor open and the callbacks' source unclosed (the
// caller still owns it). A pipe is never opened for a regular-only open: the
// open would wait for a writer that never comes.
TEST_P(refused_open, says_why_and_leaves_nothing_open)
{
    const open_case& c = GetParam();
    inputs in;
    ASSERT_TRUE(in.make());
    const int descriptors = open_descriptors();
    const open_result r = open_and_read(in, c.how, c.what);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, c.want);
    EXPECT_EQ(r.closes, 0);
    if (c.how == way::by_name && c.what == input::missing) {
        EXPECT_EQ(r.error_number, ENOENT);
    }
}

const open_case refused_cases[] = {
    {way::by_name, input::missing, decoder_error::cannot_open},
    {way::by_name, input::not_vorbis, decoder_error::not_vorbis},
    {way::by_name, input::empty, decoder_error::not_vorbis},
    // A folder opens for reading on this system; no read of it gives a page.
    {way::by_name, input::folder, decoder_error::not_vorbis},
    {way::regular_only, input::missing, decoder_error::not_regular},
    {way::regular_only, input::folder, decoder_error::not_regular},
    {way::regular_only, input::fifo, decoder_error::not_regular},
    {way::regular_only, input::not_vorbis, decoder_error::not_vorbis},
    {way::standard_input, input::not_vorbis, decoder_error::not_vorbis},
    {way::standard_input, input::empty, decoder_error::not_vorbis},
    {way::callbacks, input::not_vorbis, decoder_error::not_vorbis},
    {way::callbacks, input::empty, decoder_error::not_vorbis},
};

INSTANTIATE_TEST_SUITE_P(inputs, refused_open, testing::ValuesIn(refused_cases),
                         [](const testing::TestParamInfo<open_case>& i) {
                             return std::string(way_name(i.param.how)) + "_" + input_name(i.param.what);
                         });

}  // namespace
