// Fuzz target: the pool of decoding threads against one decoder, on the same
// bytes. The input's first bytes choose the thread count, the budget and the
// segment sizes; the Ogg data after them is written to a file that both
// decode. Every block the session's block source gives with the pool must be
// the block one decoder reading the whole file gives, to the point where the
// session stops (read_ends_decode, the session's own rule); any difference
// aborts. Both read through block sources, as the session does: one without
// an engine, one over the pool.
//
// Byte 0: threads = 1 + byte % 16. Byte 1: budget = (1 + byte % 32) * 64 KiB.
// Byte 2: segment size = (1 + byte % 16) * 16 KiB. Byte 3: shortest
// segment = (1 + byte % 8) * 512 frames; files ahead = 1 + byte / 8 % 4;
// with byte / 32 odd, Tremor's own 32-bit values (-F) where the build has
// them, else ov_read's 16-bit ones.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/block_source.h"
#include "decode/decode_pool.h"
#include "decode/decoder.h"

#include <utility>

extern const size_t fuzz_ogg_offset = 4;

namespace {

// One block as it can be compared.
struct block_copy {
    long result = 0;
    int link = 0;
    int channels = 0;
    long rate = 0;
    std::vector<unsigned char> samples;
    bool operator==(const block_copy& o) const
    {
        return result == o.result && (result <= 0 || (link == o.link && channels == o.channels && rate == o.rate)) &&
               samples == o.samples;
    }
};

block_copy copy_of(const decoded_block& b)
{
    block_copy c;
    c.result = b.result;
    if (b.result > 0) {
        c.link = b.link;
        c.channels = b.channels;
        c.rate = b.rate;
        const unsigned char* samples = static_cast<const unsigned char*>(b.samples);
        c.samples.assign(samples, samples + b.sample_count * sample_bytes(b.grid));
    }
    return c;
}

// The blocks of the file through a block source, as the session takes them;
// with an engine, the pool's decode of list entry 0.
std::vector<block_copy> blocks_of(const std::string& path, decode_engine* engine, sample_grid grid)
{
    std::vector<block_copy> all;
    file_stamp stamp;
    decoder_error error;
    decoder_ptr vf = decoder_open(decoder_source_file(path.c_str(), open_kind::any), &stamp, &error);
    const vorbis_info* vi = vf ? ov_info(vf.get(), -1) : nullptr;
    if (!vi)
        return all;
    block_source source;
    if (block_source_open(&source, vf.get(), vi->channels, vi->rate, grid, engine, 0, stamp) != 0)
        return all;
    for (;;) {
        decoded_block b;
        const read_verdict verdict = block_source_next(&source, &b);
        all.push_back(copy_of(b));
        if (read_ends_decode(verdict))
            break;
    }
    return all;
}

// The file each input is written to, one per fuzzing process, removed when
// the process ends.
struct scratch_file {
    std::string path = "/tmp/quillo-pool-fuzz-" + std::to_string(getpid()) + ".ogg";
    ~scratch_file() { std::remove(path.c_str()); }
};

const std::string& scratch_path()
{
    static const scratch_file file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < fuzz_ogg_offset)
        return 0;
    const int threads = 1 + data[0] % 16;
    decode_pool_limits limits = decode_pool_default_limits();
    limits.budget_bytes = (1 + data[1] % 32) * size_t(64 * 1024);
    limits.segment_bytes = (1 + data[2] % 16) * int64_t(16 * 1024);
    limits.min_segment_frames = (1 + data[3] % 8) * 512;
    limits.files_ahead = 1 + data[3] / 8 % 4;
    const sample_grid grid =
        data[3] / 32 % 2 == 1 && decoder_has_full_values() ? sample_grid::full : sample_grid::decoded16;

    const std::string& path = scratch_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data + fuzz_ogg_offset, 1, size - fuzz_ogg_offset, f) == size - fuzz_ogg_offset;
    if (std::fclose(f) != 0 || !written)
        return 0;

    const std::vector<block_copy> want = blocks_of(path, nullptr, grid);
    const std::vector<std::string> list = {path};
    decode_pool_ptr pool = decode_pool_start_with(list, threads, limits, grid);
    decode_pool* const raw = pool.get();
    decode_engine_ptr engine = decode_engine_over(std::move(pool));
    if (!engine)
        return 0;
    const std::vector<block_copy> got = blocks_of(path, engine.get(), grid);
    if (!decode_pool_verify(raw)) {
        std::fprintf(stderr, "the pool's budget total is not the sum of its reservations\n");
        std::abort();
    }
    if (got.size() != want.size()) {
        std::fprintf(stderr, "the pool gave %zu blocks, one decoder %zu\n", got.size(), want.size());
        std::abort();
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (!(got[i] == want[i])) {
            std::fprintf(stderr, "block %zu differs: the pool's %ld frames, one decoder's %ld\n", i, got[i].result,
                         want[i].result);
            std::abort();
        }
    }
    return 0;
}
