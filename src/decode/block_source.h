// The blocks of one input file, as the decode session takes them: the same
// blocks in the same order at any number of threads. Behind it the pool's
// workers may have decoded the file ahead, in segments proven to join; where
// they have not, or where what they did cannot be shown to be identical, the
// session's own decoder reads on from the exact block where the pool's
// stopped. The session sees none of that: it asks for the next block.
//
// Use: block_source_open() once the session's decoder is open, then
// block_source_next() until it gives 0 or the session stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/decoder.h"

struct decode_pool;
struct file_job;

// How the file's blocks were made so far, for tests and benchmarks.
struct block_source_stats {
    size_t from_pool = 0;    // blocks the pool's workers decoded
    size_t from_self = 0;    // blocks the session's own decoder read
    size_t segments = 0;     // the pool cut the file into this many (0: the pool did not have it)
    size_t joins = 0;        // places where two of them met and matched
    bool fell_back = false;  // the pool stopped giving blocks before the end
};

struct block_source {
    OggVorbis_File* vf = nullptr;  // the session's own decoder; not owned
    int first_channels = 0;        // channel count of the first stream, which the output keeps
    sample_grid grid = sample_grid::decoded16;  // what the blocks' samples are
    file_job* job = nullptr;       // the pool's decode of the file, while it gives blocks
    bool stopped = false;          // the run's stop request came while the pool was waited for
    std::vector<int32_t> buffer;   // what the own decoder reads into; the session converts the
                                   // blocks read there in place
    block_source_stats stats;
};

// Sets the source up for the session's decoder, reading values on grid (the
// pool's, when it has one), and takes the pool's decode of list entry index
// when the pool has one for the same contents (stamp: what the session
// opened; pool may be null). Returns 0, or -1 when memory cannot be had.
int block_source_open(block_source* source, OggVorbis_File* vf, int first_channels, sample_grid grid,
                      decode_pool* pool, size_t index, const file_stamp& stamp);

// The next block of the file in *block (its samples valid until the next
// call); returns block->result: frames, 0 at the end, or a decoder code.
// With source->stopped set, there is no block: the run is to stop (the pool
// saw the stop request while the session waited for it).
long block_source_next(block_source* source, decoded_block* block);
