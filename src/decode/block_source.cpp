#include "decode/block_source.h"

#include <new>

#include "decode/decode_pool.h"

int block_source_open(block_source* source, OggVorbis_File* vf, int first_channels, sample_grid grid,
                      decode_pool* pool, size_t index, const file_stamp& stamp)
{
    *source = block_source{};
    source->vf = vf;
    source->first_channels = first_channels;
    source->grid = grid;
    try {
        source->buffer.resize(block_bytes(first_channels > 0 ? first_channels : 1, grid) / sizeof(int32_t));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Only a regular file can be read again by a worker.
    if (pool && stamp.regular)
        source->job = decode_pool_take(pool, index, stamp);
    return 0;
}

namespace {

void read_own(block_source* source, decoded_block* block)
{
    decoder_read(source->vf, source->first_channels, source->grid, source->buffer.data(), block);
    ++source->stats.from_self;
}

void describe_pool(block_source* source)
{
    const pool_stream_info info = pool_stream_describe(source->job);
    source->stats.segments = info.segments;
    source->stats.joins = info.joins;
}

}  // namespace

long block_source_next(block_source* source, decoded_block* block)
{
    if (source->job) {
        size_t delivered = 0;
        switch (pool_stream_next(source->job, block, &delivered)) {
        case pool_answer::block:
            ++source->stats.from_pool;
            return block->result;
        case pool_answer::end:
            describe_pool(source);
            return 0;
        case pool_answer::stopped:
            source->stopped = true;
            *block = decoded_block{};
            block->result = OV_EREAD;
            return block->result;
        case pool_answer::fallback:
            // The own decoder passes over what the pool handed out and
            // reads on from there: one read gives one block, in the same
            // order, on every decoder of the file.
            describe_pool(source);
            source->stats.fell_back = true;
            source->job = nullptr;
            for (size_t i = 0; i < delivered; ++i) {
                decoder_read(source->vf, source->first_channels, source->grid, source->buffer.data(), block);
                if (block->result == 0)
                    return 0;
            }
            break;
        }
    }
    read_own(source, block);
    return block->result;
}
