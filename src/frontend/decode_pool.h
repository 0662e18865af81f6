// Decoding ahead on worker threads. The pool decodes the files of the run's
// list ahead of the one thread that writes the output: several files at once
// and, for a long seekable file, several segments of it side by side. Each
// segment's worker seeks, drops the rest of the packet it lands in and starts
// at the next packet, so it delivers exactly the blocks (one packet's frames
// each, see decoder.h) that one decoder reading the whole file would; where
// two segments meet, the earlier one decodes a few blocks on and they must
// match, position and samples, before the later one is used. Whatever cannot
// be shown to be identical (damage, a failed seek, blocks that do not meet)
// is not delivered: the caller is told to decode that file itself from where
// the pool's blocks end.
//
// Only the block source (block_source.h) talks to the pool about a file: for
// each file in list order decode_pool_take(), pool_stream_next() until it
// answers end or fallback; the run's loop calls decode_pool_done() after
// each file; the pool's deleter stops and joins the workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "platform/input_file.h"

// What pool_stream_next() gives.
enum class pool_answer {
    block,     // the next read result of the file
    end,       // the file's decode has ended (a read gave 0)
    fallback,  // no more blocks from the pool: decode the rest yourself
};

struct decode_pool;
struct file_job;

struct decode_pool_stop {
    void operator()(decode_pool* pool) const;
};
using decode_pool_ptr = std::unique_ptr<decode_pool, decode_pool_stop>;

// Starts threads workers over list (which must outlive the pool), decoding
// values on grid (as the run's decoders read them). Null when the threads
// cannot be had; the run then decodes on its own thread.
decode_pool_ptr decode_pool_start(const std::vector<std::string>& list, int threads,
                                  sample_grid grid = sample_grid::decoded16);

// The decoding of list[index], when the pool has it for the contents the
// caller opened (stamp); null when the caller is to decode the file itself.
// Files are taken in list order.
file_job* decode_pool_take(decode_pool* pool, size_t index, const file_stamp& stamp);

// The next read result of the file, waiting for it if need be; its samples
// stay valid until the next call for the same file. At the end, *out is the
// read that gave it (result 0). After fallback,
// *delivered tells how many results the pool has handed out, which the
// caller's own decoder must pass over before it goes on.
pool_answer pool_stream_next(file_job* job, decoded_block* out, size_t* delivered);

// How a file's decode went so far, for tests and benchmarks.
struct pool_stream_info {
    size_t segments;  // the file was cut into this many (1: decoded whole)
    size_t joins;     // places where two segments met and matched
};
pool_stream_info pool_stream_describe(file_job* job);

// Ends the decoding of list[index] (whether taken or not) and lets the pool
// move on to the files after it.
void decode_pool_done(decode_pool* pool, size_t index);

// Tuning, for tests and benchmarks.
struct decode_pool_limits {
    size_t budget_bytes;         // decoded audio held at most, all files together
    int64_t segment_bytes;       // a segment's decoded size at most
    int64_t min_segment_frames;  // shorter segments are not worth a seek
    int overlap_blocks;          // blocks two segments must agree on where they meet (at least 2)
    size_t files_ahead;          // files being decoded beyond the one being written
    int segments_per_thread;     // a long file is cut into about this many segments a thread
};
const decode_pool_limits& decode_pool_default_limits();
// Null also for limits that cannot prove a junction (fewer than two
// overlap blocks).
decode_pool_ptr decode_pool_start_with(const std::vector<std::string>& list, int threads,
                                       const decode_pool_limits& limits,
                                       sample_grid grid = sample_grid::decoded16);

// The pool's use of memory so far, for tests and benchmarks.
struct decode_pool_usage {
    size_t reserved_now;   // budget held by all reservations
    size_t reserved_peak;  // the most that was ever held at once
    size_t held_peak;      // the most bytes of decoded audio that were ever held at once
    size_t largest_task;   // the largest reservation one task asked for
};
decode_pool_usage decode_pool_usage_of(decode_pool* pool);

// Walks every reservation of the pool and checks that the budget's total is
// their sum; false when not.
// The pool calls it itself after each change in builds with assertions on.
bool decode_pool_verify(decode_pool* pool);
