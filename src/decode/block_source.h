// The blocks of one input file, as the decode session takes them: the same
// blocks in the same order at any number of threads. Behind it the pool's
// workers may have decoded the file ahead, in segments proven to join; where
// they have not, or where what they did cannot be shown to be identical, the
// session's own decoder reads on from the exact block where the pool's
// stopped. The session sees none of that: it asks for the next block.
//
// This module owns the run's decoding ahead. The run makes one
// decode_engine (decode_engine_start) and hands it, opaque, to every file's
// block_source_open; the source holds the pool's decode of its file (a
// lease) from its open to its destruction, which ends the pool's work on
// the file. Nothing else of the run sees the pool.
//
// Use: block_source_open() once the session's decoder is open, then
// block_source_next() until its verdict ends the decode (read_ends_decode)
// or source->stopped is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_range.h"
#include "decode/decoder.h"

struct decode_pool;
struct decode_pool_stop;
struct pool_file;

// The run's decoding ahead: its pool of worker threads.
struct decode_engine;
struct decode_engine_stop {
    void operator()(decode_engine* engine) const;
};
using decode_engine_ptr = std::unique_ptr<decode_engine, decode_engine_stop>;

// Starts threads workers decoding list (which must outlive the engine)
// ahead, on grid; stop_requested (safe from any thread; null: none) is the
// run's stop request; range is the run's (--start, --end), which the workers
// decode of each file instead of all of it. Null when the threads cannot be
// had: every file is then decoded by its session's own decoder, as with a
// null engine.
decode_engine_ptr decode_engine_start(const std::vector<std::string>& list, int threads, sample_grid grid,
                                      bool (*stop_requested)(), const decode_range& range = {});

// An engine over a pool set up by hand (decode_pool_start_with), which it
// then owns; for tests and benchmarks. Null for a null pool.
decode_engine_ptr decode_engine_over(std::unique_ptr<decode_pool, decode_pool_stop> pool);

// How the file's blocks were made so far, for tests and benchmarks.
struct block_source_stats {
    size_t from_pool = 0;    // blocks the pool's workers decoded
    size_t from_self = 0;    // blocks the session's own decoder read
    bool taken = false;      // the pool had the file
    size_t segments = 0;     // the pool cut the file into this many (0: the pool did not have it)
    size_t joins = 0;        // places where two of them met and matched
    int64_t longest = 0;     // frames of the longest segment the pool planned
    size_t delivered = 0;    // at a fallback: blocks the pool had handed out
    bool fell_back = false;  // the pool stopped giving blocks before the end
};

// Ends the source's lease on the pool's decode of its file.
struct block_source_lease_close {
    void operator()(pool_file* file) const;
};

struct block_source {
    OggVorbis_File* vf = nullptr;  // the session's own decoder; not owned
    int first_channels = 0;        // the first stream's shape, which the output keeps
    long first_rate = 0;
    sample_grid grid = sample_grid::decoded16;  // what the blocks' samples are
    std::unique_ptr<pool_file, block_source_lease_close> lease;  // the pool's decode of the file, while it
                                                                 // gives blocks
    int failures_in_a_row = 0;     // failed reads since the last with frames (judge_read)
    bool stopped = false;          // the run's stop request came while the pool was waited for
    std::vector<int32_t> buffer;   // what the own decoder reads into, and where a block cut to the
                                   // range is put; the session converts the blocks there in place
    frame_range range;             // the frames given (block_source_open); all by default
    bool ranged = false;           // a range was set: blocks outside it are dropped or cut
    int64_t next_frame = 0;        // with a range: the frame of the whole decode the next read begins at
    bool range_reached = false;    // a frame of the range has been given
    bool range_ended = false;      // the range's end has been given: the decode ends
    block_source_stats stats;
};

// Sets the source up for the session's decoder (the first stream's shape:
// first_channels, first_rate), reading values on grid (the engine's, when
// there is one), and takes the pool's decode of list entry index when the
// engine has one for the same contents (stamp: what the session opened;
// engine may be null).
//
// With a range (null: none), the source gives only the frames [range->start,
// range->end) of the file's whole decode (end -1: to its end), counted from
// 0: the blocks before are dropped and the blocks that hold the start and the
// end are cut, and the decode ends (verdict end) after the end. A seekable
// input's own decoder is first put at the start of the packet before the one
// that holds the start (range_seek_from), as the pool's first segment is
// (decode_pool_setup::range, which must be the run's same range), so that both
// count the same frames and a fallback passes over the pool's blocks from
// there; an input that cannot seek decodes the frames before the start and
// drops them.
//
// Returns 0, -1 when memory cannot be had, or -2 when the decoder cannot be
// put at the range's start.
int block_source_open(block_source* source, OggVorbis_File* vf, int first_channels, long first_rate,
                      sample_grid grid, decode_engine* engine, size_t index, const file_stamp& stamp,
                      const frame_range* range = nullptr);

// The next block of the file in *block (its samples valid until the next
// call), and what it means for the decode (judge_read): the session's
// verdict. With source->stopped set, there is no block: the run is to stop
// (the pool saw the stop request while the session waited for it).
read_verdict block_source_next(block_source* source, decoded_block* block);

// Ends the source's lease on the pool (as its destruction does): for a
// session that is done with the file before the source goes.
void block_source_close(block_source* source);
