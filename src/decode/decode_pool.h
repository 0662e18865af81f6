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
// Only the block source (block_source.h) talks to the pool: it owns the
// run's pool (in its decode_engine) and, for each file it reads in list
// order, holds one pool_file: pool_file_open(), pool_file_next() until it
// answers end, fallback or stopped, and the lease's close, which ends the
// pool's work on the file (and on every file before it, whether the writer
// opened them or not) and lets it move on to the files after it. The pool's
// deleter (after the last lease has closed) stops and joins the workers.
//
// Shape: a fixed ring of segment slots, made at the pool's start and shared
// by all the files of the run. The ring takes the segments in the order the
// writer wants them (the file being written, its segments in turn, then
// the files after it, up to files_ahead of them; a file's segments only once
// its segment 0 has opened and planned it), each into the next free slot.
// A slot holds one segment of some file: its state (one enum, whose
// transitions set_state() checks), its blocks, its chunks of memory, its
// share of the budget and, when it fails, why. Workers take the lowest
// queued slot once the budget admits it (none after it starts first); the
// writer hands out the blocks of the slot at the ring's head, many taken at
// a time, and moves on to the next slot once the two join (or ends with the
// file's last), and the slot is free for another segment. What a file's
// slots share (the contents opened, the plan, the first stream's shape, the
// decoders not in use, whether the writer gave it up) is in a small record
// in a fixed table of files. A worker's error
// (damage, a failed seek, no memory, blocks that do not meet) stays with
// its slot, and the writer answers fallback when it comes to that slot.
//
// A stop is honoured even while a worker is inside a decoder call: the
// workers read their files through callbacks whose reads fail once the pool
// stops, the file is given up or the run's stop request comes, so Tremor
// returns from whatever loop reads; the callbacks also show the file as it was
// opened (its length then) and fail a read that finds it shorter, so a file
// cut while a worker opens it fails that open instead of keeping Tremor
// looking for pages that are gone; a worker that opened other contents than
// the writer did (a file replaced or cut in between) is given up without a
// wait. The writer never waits on a worker past a stop request, and the
// deleter waits a bounded time for the workers;
// one still inside a decoder call then (a loop that reads nothing) is left
// to run on in a pool that is never freed, and the process ends without it.
//
// A worker that cannot get memory fails its segment (or its file's plan) and
// the writer decodes from there itself, as after damage. The chunks a slot's
// blocks are kept in stay with the slot when its segment is done, for its
// next one (or another slot that has none spare): the pages are touched
// once, not for every segment; slabs are mapped without the pool's lock.
//
// Memory: the decoded audio the pool holds, all files together, is held to
// its budget (default_limits in decode_pool.cpp: 96 MiB, in segments of at
// most 4 MiB each), whatever the number and length of the files and the
// number of threads. A task starts only when its share fits, but the two
// segments the writer waits for next always start, so what is held may go
// beyond the budget by those two segments (tests/decode/decode_pool_test.cpp
// holds it to that). Nothing else grows with the files or the threads but a
// decoder and a stack for each worker, so the whole program stays within a quarter of a
// gigabyte at any -j (tests/e2e/jobs_test.cpp checks it at -j 64 on a
// ten-minute file); at -j 1 there is no pool, and the program stays within
// 16 MiB there.
//
// The budget's checks (budget_reserve, budget_shrink, the slot states) are
// on in every build and stop the program when broken (check.h); the walk over
// every reservation (decode_pool_verify) runs after each change where
// QUILLO_EXPENSIVE_CHECKS is on: every tree that builds the tests, the
// sanitizer trees among them, and none of the shipped builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_range.h"
#include "decode/decoder.h"
#include "platform/input_file.h"

// What pool_file_next() gives.
enum class pool_answer {
    block,     // the next read result of the file
    end,       // the file's decode has ended (a read gave 0)
    fallback,  // no more blocks from the pool: decode the rest yourself
    stopped,   // the run's stop request came while the pool was waited for
};

struct decode_pool;
struct pool_file;

struct decode_pool_stop {
    void operator()(decode_pool* pool) const;
};
using decode_pool_ptr = std::unique_ptr<decode_pool, decode_pool_stop>;

// Starts threads workers over list (which must outlive the pool), decoding
// values on grid (as the run's decoders read them); stop_requested (safe from
// any thread; null: none) is the run's stop request, which ends the workers'
// reads and the writer's waits; range is the run's (--start, --end), which
// each file's plan covers instead of the whole file. Null when the threads
// cannot be had; the run then decodes on its own thread.
decode_pool_ptr decode_pool_start(const std::vector<std::string>& list, int threads,
                                  sample_grid grid = sample_grid::decoded16, bool (*stop_requested)() = nullptr,
                                  const decode_range& range = {});

// The writer's hold on the pool's decode of one file; its close ends the
// pool's work on that file.
struct pool_file_close {
    void operator()(pool_file* file) const;
};
using pool_file_ptr = std::unique_ptr<pool_file, pool_file_close>;

// The decoding of list[index], when the pool has it for the contents the
// caller opened (stamp); null when the caller is to decode the file itself
// (the pool is then done with it). Files are opened in list order, one at a
// time; opening one ends the pool's work on the files before it.
pool_file_ptr pool_file_open(decode_pool* pool, size_t index, const file_stamp& stamp);

// The next read result of the file, waiting for it if need be; its samples
// stay valid until the next call for the same file. At the end, *out is the
// read that gave it (result 0). After fallback,
// *delivered tells how many results the pool has handed out, which the
// caller's own decoder must pass over before it goes on.
// Answers stopped once stop_requested says so while the caller would wait.
pool_answer pool_file_next(pool_file* file, decoded_block* out, size_t* delivered);

// How a file's decode went so far, for tests and benchmarks.
struct pool_stream_info {
    size_t segments;  // the file was cut into this many (1: decoded whole)
    size_t joins;     // places where two segments met and matched
    int64_t longest;  // frames of the longest segment planned (to where the next begins)
};
pool_stream_info pool_file_describe(pool_file* file);

// Tuning, for tests and benchmarks.
struct decode_pool_limits {
    size_t budget_bytes;         // decoded audio held at most, all files together
    int64_t segment_bytes;       // a segment's decoded size at most
    int64_t min_segment_frames;  // shorter segments are not worth a seek
    int overlap_blocks;          // blocks two segments must agree on where they meet (at least 2)
    size_t files_ahead;          // files being decoded beyond the one being written
    int segments_per_thread;     // a long file is cut into about this many segments a thread
    int stop_wait_ms;            // how long the deleter waits for a worker to leave a decoder call
};
const decode_pool_limits& decode_pool_default_limits();

// What the pool is run with besides its limits: the run's stop request, and
// seams for tests.
struct decode_pool_setup {
    bool (*stop_requested)() = nullptr;  // as decode_pool_start's
    // The run's range (--start, --end): a file's segments cover its frames
    // [start, end) of the whole decode, segment 0 beginning the way the
    // others do when start is past the first blocks (range_seek_from). The
    // writer drops and cuts the blocks outside it (block_source.h).
    decode_range range;
    // Runs before each read a worker makes of its input, at that offset;
    // false makes the read give no bytes and no error, as a source with
    // nothing more to give (Tremor may then look for pages for ever). Tests only.
    bool (*before_read)(const std::string& path, uint64_t offset) = nullptr;
    // The worker allocation of this number (counted from 1 over the pool's
    // life, at each place a worker allocates) throws std::bad_alloc; 0: none.
    size_t failing_allocation = 0;
};

// Null also for limits that cannot prove a junction (fewer than two
// overlap blocks).
decode_pool_ptr decode_pool_start_with(const std::vector<std::string>& list, int threads,
                                       const decode_pool_limits& limits,
                                       sample_grid grid = sample_grid::decoded16,
                                       const decode_pool_setup& setup = {});

// The pool's use of memory so far, for tests and benchmarks.
struct decode_pool_usage {
    size_t reserved_now;   // budget held by all reservations
    size_t reserved_peak;  // the most that was ever held at once
    size_t held_peak;      // the most bytes of decoded audio that were ever held at once
    size_t largest_task;   // the largest reservation one task asked for
    size_t cut_bytes;      // bytes of chunks made, so of memory touched fresh (spares are used again)
};
decode_pool_usage decode_pool_usage_of(decode_pool* pool);

// Walks every reservation of the pool and checks that the budget's total is
// their sum; false when not. The pool checks it itself after each change
// where QUILLO_EXPENSIVE_CHECKS is on, and stops the program when it fails.
bool decode_pool_verify(decode_pool* pool);

// Pools whose deleter found a worker still inside a decoder call after
// stop_wait_ms and left it running (the pool is then never freed).
size_t decode_pool_stuck_count();
