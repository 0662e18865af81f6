#include "decode/block_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "decode/decode_pool.h"

struct decode_engine {
    decode_pool_ptr pool;  // never null
};

void decode_engine_stop::operator()(decode_engine* engine) const { delete engine; }

decode_engine_ptr decode_engine_over(decode_pool_ptr pool)
{
    if (!pool)
        return nullptr;
    decode_engine_ptr engine(new (std::nothrow) decode_engine);
    if (engine)
        engine->pool = std::move(pool);
    return engine;
}

decode_engine_ptr decode_engine_start(const std::vector<std::string>& list, int threads, sample_grid grid,
                                      bool (*stop_requested)(), const decode_range& range)
{
    return decode_engine_over(decode_pool_start(list, threads, grid, stop_requested, range));
}

void block_source_lease_close::operator()(pool_file* file) const { pool_file_close()(file); }

namespace {

void describe_pool(block_source* source)
{
    if (!source->lease)
        return;
    const pool_stream_info info = pool_file_describe(source->lease.get());
    source->stats.segments = info.segments;
    source->stats.joins = info.joins;
    source->stats.longest = info.longest;
}

void read_own(block_source* source, decoded_block* block)
{
    decoder_read(source->vf, source->first_channels, source->grid, source->buffer.data(), block);
    ++source->stats.from_self;
}

// The next block: the pool's while it gives them, then the own decoder's.
void next_block(block_source* source, decoded_block* block)
{
    if (source->lease) {
        size_t delivered = 0;
        switch (pool_file_next(source->lease.get(), block, &delivered)) {
        case pool_answer::block:
            ++source->stats.from_pool;
            return;
        case pool_answer::end:
            return;
        case pool_answer::stopped:
            source->stopped = true;
            *block = decoded_block{};
            block->result = OV_EREAD;
            return;
        case pool_answer::fallback:
            // The own decoder passes over what the pool handed out and
            // reads on from there: one read gives one block, in the same
            // order, on every decoder of the file.
            describe_pool(source);
            source->stats.fell_back = true;
            source->stats.delivered = delivered;
            source->lease.reset();
            for (size_t i = 0; i < delivered; ++i) {
                decoder_read(source->vf, source->first_channels, source->grid, source->buffer.data(), block);
                if (block->result == 0)
                    return;
            }
            break;
        }
    }
    read_own(source, block);
}

// Keeps frames [lo, hi) of a block that holds the range's start or end: each
// channel's part moved to the front of the buffer, channel after channel (in
// place for a block read there: each part moves down, in channel order).
void cut_block(block_source* source, decoded_block* block, int64_t lo, int64_t hi)
{
    const size_t channels = static_cast<size_t>(source->first_channels);
    const size_t n = static_cast<size_t>(hi - lo);
    const size_t frames = static_cast<size_t>(block->result);
    const int32_t* in = static_cast<const int32_t*>(block->samples);
    int32_t* out = source->buffer.data();
    for (size_t c = 0; c < channels; ++c)
        std::memmove(out + c * n, in + c * frames + static_cast<size_t>(lo), n * sizeof(int32_t));
    block->samples = out;
    block->result = static_cast<long>(n);
    block->sample_count = n * channels;
}

// Puts a block with frames against the range: false to drop it whole (it
// lies before the start), else cut to the range where it crosses an end.
bool fit_to_range(block_source* source, decoded_block* block)
{
    const int64_t first = source->next_frame;
    const int64_t after = first + block->result;
    source->next_frame = after;
    const frame_range& range = source->range;
    if (after <= range.start)
        return false;
    const int64_t lo = std::max(range.start, first) - first;
    const int64_t hi = (range.end >= 0 && range.end < after ? range.end : after) - first;
    if (lo > 0 || hi < block->result)
        cut_block(source, block, lo, hi);
    source->range_reached = true;
    if (range.end >= 0 && after >= range.end) {
        // The pool's work on the file ends here: nothing after it is used.
        source->range_ended = true;
        describe_pool(source);
        source->lease.reset();
    }
    return true;
}

// Puts the own decoder where the range's blocks begin (range_seek_from),
// as the pool's first segment is put. False when it cannot be put there.
bool begin_range(block_source* source, const frame_range& range)
{
    source->range = range;
    source->ranged = true;
    source->next_frame = 0;
    OggVorbis_File* vf = source->vf;
    const int64_t from = range.start > 0 && ov_seekable(vf) ? range_seek_from(vf, range.start) : 0;
    if (from > 0) {
        const int64_t at = decoder_start_after(vf, source->first_channels, source->grid, from, source->buffer.data());
        if (at < 0)
            return false;
        source->next_frame = at - decoder_first_position(vf);
    }
    return true;
}

}  // namespace

int block_source_open(block_source* source, OggVorbis_File* vf, int first_channels, long first_rate,
                      sample_grid grid, decode_engine* engine, size_t index, const file_stamp& stamp,
                      const frame_range* range)
{
    source->lease.reset();
    *source = block_source{};
    source->vf = vf;
    source->first_channels = first_channels;
    source->first_rate = first_rate;
    source->grid = grid;
    try {
        source->buffer.resize(block_bytes(first_channels > 0 ? first_channels : 1, grid) / sizeof(int32_t));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Before the lease: the pool's first segment seeks meanwhile.
    if (range && !begin_range(source, *range))
        return -2;
    // Only a regular file can be read again by a worker.
    if (engine && stamp.regular) {
        source->lease.reset(pool_file_open(engine->pool.get(), index, stamp).release());
        source->stats.taken = source->lease != nullptr;
        describe_pool(source);
    }
    return 0;
}

read_verdict block_source_next(block_source* source, decoded_block* block)
{
    if (source->range_ended) {
        *block = decoded_block{};
        return read_verdict::end;
    }
    read_verdict verdict = read_verdict::end;
    for (;;) {
        next_block(source, block);
        verdict = judge_read(*block, source->first_channels, source->first_rate, &source->failures_in_a_row);
        if (!source->ranged || source->stopped || verdict != read_verdict::frames || fit_to_range(source, block))
            break;
    }
    if (read_ends_decode(verdict))
        describe_pool(source);
    return verdict;
}

void block_source_close(block_source* source)
{
    describe_pool(source);
    source->lease.reset();
}
