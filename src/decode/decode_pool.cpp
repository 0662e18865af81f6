#include "decode/decode_pool.h"

#include "decode/check.h"
#include "platform/file_seek.h"
#include "platform/large_memory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

// Blocks of a segment's neighbour that must match before the neighbour is
// used, the size of one segment's decoded audio, and how much may be held.
constexpr decode_pool_limits default_limits = {
    96u * 1024 * 1024,   // budget_bytes
    4 * 1024 * 1024,     // segment_bytes: 32-bit slots, so the same frames as 2 MiB of 16-bit ones
    128 * 1024,          // min_segment_frames
    2,                   // overlap_blocks
    4,                   // files_ahead
    4,                   // segments_per_thread
    2000,                // stop_wait_ms
};

// How often the writer looks at the run's stop request while it waits for
// the workers: a signal handler cannot wake it.
constexpr auto stop_poll = std::chrono::milliseconds(20);

// Segments of one file at most.
constexpr int64_t max_segments = 65536;

// Blocks a worker reads before it takes the lock to hand them on: one lock a
// block would make the lock the busiest thing in the program.
constexpr int reads_per_lock = 8;

// Blocks of the segment being handed out that wake the writer: fewer are
// left for it to find when a batch or the segment's end wakes it anyway.
// It takes blocks far faster than a worker makes them, so each wake for a
// few blocks would cost a switch of threads and gain nothing.
constexpr size_t writer_wake_blocks = 4 * reads_per_lock;

// Bytes a chunk holds, unless two blocks of many channels need more.
constexpr size_t chunk_size = 256 * 1024;

}  // namespace

// A share of the pool's budget, held by one file's plan or one segment.
struct reservation {
    size_t bytes = 0;
};

// The decoded audio the pool may hold, as reservations against one total.
// Every change of a reservation goes through budget_reserve, budget_shrink
// and budget_release, which keep the total; decode_pool_verify() checks it
// against the sum of the reservations.
struct pool_budget {
    size_t limit = 0;    // the most the reservations may hold together
    size_t total = 0;    // what they hold now
    size_t peak = 0;     // the most they ever held at once
    size_t largest = 0;  // the largest single reservation
};

namespace {

// Grows r to bytes.
void budget_reserve(pool_budget& b, reservation& r, size_t bytes)
{
    QUILLO_CHECK(bytes >= r.bytes);
    b.total += bytes - r.bytes;
    r.bytes = bytes;
    b.peak = std::max(b.peak, b.total);
    b.largest = std::max(b.largest, bytes);
}

// Shrinks r to bytes.
void budget_shrink(pool_budget& b, reservation& r, size_t bytes)
{
    QUILLO_CHECK(bytes <= r.bytes && b.total >= r.bytes - bytes);
    b.total -= r.bytes - bytes;
    r.bytes = bytes;
}

void budget_release(pool_budget& b, reservation& r) { budget_shrink(b, r, 0); }

// Whether a task that needs that much may start now. With nothing reserved
// anything may start, so that one task larger than the budget still runs.
bool budget_admits(const pool_budget& b, size_t need) { return b.total == 0 || b.total + need <= b.limit; }

}  // namespace

// The samples of consecutive blocks of one segment, in one piece of memory
// that goes round: the pool keeps the chunks the writer is done with for the
// next blocks, so that decoding allocates nothing once it runs.
struct sample_chunk {
    unsigned char* data = nullptr;    // the samples, in one of the pool's slabs
    size_t room = 0;                  // bytes it holds
    size_t used = 0;                  // bytes written into it
    size_t blocks = 0;                // blocks in it not yet handed out and done with
    bool sealed = false;              // its worker writes no more into it
};

// Memory the chunks are cut from: large blocks (backed by huge pages where
// the system has them, see large_memory.h), kept until the pool ends, as
// the chunks cut from them are.
struct chunk_slab {
    unsigned char* data = nullptr;
    size_t size = 0;  // bytes
    size_t used = 0;  // bytes cut off for chunks
};

// Bytes of a slab at least.
constexpr size_t slab_size = 4 * large_memory_unit;

// One read result the pool holds, its samples in a chunk.
struct held_block {
    decoded_block read;              // the result; read.samples is set when it is handed out
    sample_chunk* chunk = nullptr;   // where its samples are; null: none
    size_t offset = 0;               // where they begin in the chunk, in bytes
};

// Where a segment is. Each segment has exactly one phase, and a file's
// decode is where its segments are: nothing else describes it (but the
// writer's giving it up, file_job::given_up). set_phase() holds the
// transitions:
//   queued -> starting -> decoding -> overlapping -> complete | overlap_cut
//                                  -> at_end (the last segment, or a whole decode)
//   overlapping -> decoding: segment 0 goes on alone (the file is then decoded whole)
//   starting -> refused: segment 0 only
//   any -> failed
// Segment 0 starts by opening the file and planning the others: while it is
// queued or starting the file has no plan yet; with its `to` at -1 after
// that, the file is decoded whole, by segment 0 alone.
enum class segment_phase {
    queued,       // planned; waits for a worker
    starting,     // its worker opens the file (segment 0: and plans the file's segments), seeks and drops
                  // the packet it lands in
    refused,      // segment 0: the pool cannot decode the file; the writer's own decoder does
    decoding,     // its start is known; decoding up to the block that holds `to`
    overlapping,  // past `to`: decoding the blocks the next segment must begin with
    complete,     // done: up to `to` and the whole overlap
    overlap_cut,  // done: the stream ended inside its overlap, where the next must end too
    at_end,       // done: the stream ended inside it
    failed,       // nothing after its blocks may be used (its worker may still be running)
};

// One stretch of a file, decoded by one worker.
struct segment_state {
    segment_phase phase = segment_phase::queued;
    int64_t from = 0;        // where its worker seeks to; 0 for the first
    int64_t to = -1;         // where the next one seeks to; -1 for the last
    size_t estimate = 0;     // the most it can hold, which it reserves when it starts
    reservation reserved;    // its share of the budget
    size_t held = 0;         // bytes of the chunks it holds, overlap included
    int64_t start = 0;       // position of its first block, from decoding on
    int64_t end = -1;        // position after the block that holds `to`, from overlapping on
    decoded_block last_read;             // at_end: the read that met the end of the stream
    std::deque<held_block> blocks;       // decoded, not yet handed out
    std::vector<held_block> overlap;     // the blocks after `end`, to check the next one against
    std::vector<std::unique_ptr<sample_chunk>> chunks;  // where its blocks' samples are
    sample_chunk* writing = nullptr;     // the chunk its worker fills, while it runs
};

struct file_job {
    decode_pool* pool = nullptr;       // the pool it belongs to
    size_t index = 0;                  // in the list
    const std::string* path = nullptr; // the input
    file_stamp stamp;                  // the contents the plan was made for
    bool stamp_known = false;          // stamp is that of the file its worker opened
    int64_t longest = 0;               // frames of the longest segment planned
    std::atomic<bool> given_up{false}; // the writer is finished with it or gave it up: all work on it
                                       // stops, and its workers' reads fail (read without the lock)
    int first_channels = 0;            // channel count of the first stream
    long first_rate = 0;               // sample rate of the first stream
    reservation plan;                  // budget held while the plan is made
    std::vector<std::unique_ptr<segment_state>> segments;  // in order; segment 0 from the start
    std::vector<decoder_ptr> idle;     // decoders of this file not in use
    size_t current = 0;                // the segment being handed out
    size_t next_queued = 0;            // no segment before this one waits for a worker (segments are
                                       // started in order)
    int holders = 0;                   // workers' tasks on it, and the writer's lease; a job that is
                                       // done is freed once none holds it
};

// The writer's hold on one file's decode (pool_file_open); its fields are
// the writer's own and used without the lock: blocks are taken from the
// segment being handed out many at a time, and given back likewise.
struct pool_file {
    decode_pool* pool = nullptr;
    file_job* job = nullptr;           // held (job->holders counts this lease)
    size_t delivered = 0;              // results handed out
    held_block handed;                 // the last block handed out, in use until the next is asked for
    size_t handed_segment = 0;         // the segment it came from
    std::deque<held_block> taken;      // taken from segment job->current, not yet handed out
    std::vector<std::pair<size_t, held_block>> finished;  // handed out and done with: (segment, block),
                                                          // given back at the writer's next lock
};

struct decode_pool {
    const std::vector<std::string>* list = nullptr;  // the run's files; not owned
    decode_pool_limits limits{};
    sample_grid grid = sample_grid::decoded16;       // what the blocks' samples are
    int workers = 0;                          // worker threads started
    // Guards every field below, every job's and segment's fields and every
    // chunk's (a pool_file's fields are the writer's own). The samples a
    // worker reads into (its chunk's room beyond `used`) are its own and
    // written without the lock; once counted into `used` they are only
    // read. Held across no decoder call, no file open and no slab mapping.
    std::mutex lock;
    std::condition_variable work;             // idle workers: a task may be admitted, or the pool stops
    std::condition_variable ready;            // the writer: a block, a plan or an end is there
    std::condition_variable room;             // a whole-file decode: the writer has taken blocks
    bool writer_waiting = false;              // the writer waits on ready
    int room_waiting = 0;                     // workers waiting on room
    bool budget_blocked = false;              // the next task waits for budget the writer frees
    pool_budget budget;                       // the reservations' total
    size_t held_total = 0;                    // bytes of the chunks the segments hold
    size_t held_peak = 0;                     // the most they ever held
    std::vector<std::unique_ptr<sample_chunk>> free_chunks;  // chunks to fill again
    std::vector<chunk_slab> slabs;            // where every chunk's samples are
    std::vector<std::thread> threads;
    // By list index, made ahead; a job stays here, done, while a worker's
    // task or the writer's lease still holds it (and so may hold budget).
    std::map<size_t, std::unique_ptr<file_job>> jobs;
    bool leased = false;                      // a pool_file is open (the deleter comes after it closes)
    size_t writer_file = 0;                   // the file being written
    size_t next_job = 0;                      // the next list index to make a job for
    bool stopping = false;                    // the pool is being stopped
    std::condition_variable exited;           // the deleter: a worker has left
    size_t workers_out = 0;                   // workers that have left
    decode_pool_setup setup;                  // the run's stop request, the tests' seams
    std::atomic<bool> stop_now{false};        // stopping, for the workers' reads (without the lock)
    std::atomic<size_t> allocations{0};       // worker allocations so far, for failing_allocation
};

namespace {

using lock_t = std::unique_lock<std::mutex>;

bool run_stop_requested(const decode_pool& p) { return p.setup.stop_requested && p.setup.stop_requested(); }

// Every place a worker allocates passes here first: the tests' seam that
// makes one of them fail.
void allocation_seam(decode_pool& p)
{
    if (p.setup.failing_allocation != 0 && ++p.allocations == p.setup.failing_allocation)
        throw std::bad_alloc();
}

// A worker's input as its decoder reads it: the file as it was when the
// worker opened it, and no longer than it was then. Every read fails once
// the worker is to stop, so that Tremor returns from any loop that reads
// (its search for the last page keeps reading a file cut short under it).
struct worker_input {
    FILE* file = nullptr;
    file_stamp stamp;        // what was opened; stamp.size is the length the decoder sees
    uint64_t position = 0;   // where the next read begins
    decode_pool* pool = nullptr;
    file_job* job = nullptr;
    worker_input() = default;
    worker_input(const worker_input&) = delete;
    worker_input& operator=(const worker_input&) = delete;
    ~worker_input()
    {
        if (file)
            std::fclose(file);
    }
};

bool worker_gives_up(const worker_input& in)
{
    return in.pool->stop_now.load() || in.job->given_up.load() || run_stop_requested(*in.pool);
}

size_t worker_read(void* out, size_t size, size_t count, void* source)
{
    worker_input& in = *static_cast<worker_input*>(source);
    if (size == 0 || count == 0)
        return 0;
    if (worker_gives_up(in)) {
        errno = EINTR;
        return 0;
    }
    if (in.pool->setup.before_read && !in.pool->setup.before_read(*in.job->path, in.position))
        return 0;
    if (in.position >= in.stamp.size)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>((in.stamp.size - in.position) / size, count));
    if (want == 0)
        return 0;
    const size_t got = std::fread(out, size, want, in.file);
    in.position += static_cast<uint64_t>(got) * size;
    // Less than the file held when it was opened: it has been cut or cannot
    // be read, and the worker's decode of it ends here.
    if (got < want)
        errno = EIO;
    return got;
}

// Seeks do not fail for a stop: the reads that follow them do. Tremor's
// ov_raw_seek frees a stream state it has not yet set up when its first seek
// fails.
int worker_seek(void* source, ogg_int64_t offset, int whence)
{
    worker_input& in = *static_cast<worker_input*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(in.position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(in.stamp.size);
    else if (whence != SEEK_SET)
        return -1;
    const int64_t to = base + offset;
    if (to < 0 || file_seek(in.file, static_cast<uint64_t>(to)) != 0)
        return -1;
    in.position = static_cast<uint64_t>(to);
    return 0;
}

int worker_close(void* source)
{
    delete static_cast<worker_input*>(source);
    return 0;
}

long worker_tell(void* source) { return static_cast<long>(static_cast<worker_input*>(source)->position); }

// Opens a job's file for a worker (without the lock): only a regular file.
// Null when it cannot be opened or memory cannot be had.
std::unique_ptr<worker_input> open_worker_input(decode_pool& p, file_job& job)
{
    std::unique_ptr<worker_input> in;
    try {
        allocation_seam(p);
        in.reset(new worker_input);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    in->file = open_regular_file(job.path->c_str());
    if (!in->file)
        return nullptr;
    in->stamp = file_stamp_of(in->file);
    in->pool = &p;
    in->job = &job;
    return in;
}

// A decoder on an opened input, which it then owns; null when Tremor
// refuses it.
decoder_ptr open_worker_decoder(std::unique_ptr<worker_input> in)
{
    const ov_callbacks callbacks = {worker_read, worker_seek, worker_close, worker_tell};
    decoder_error error = decoder_error::none;
    decoder_ptr vf = decoder_open(decoder_source_callbacks(in.get(), callbacks), nullptr, &error);
    if (vf)
        in.release();
    return vf;
}

bool is_finished(segment_phase phase)
{
    return phase == segment_phase::complete || phase == segment_phase::overlap_cut ||
           phase == segment_phase::at_end || phase == segment_phase::failed || phase == segment_phase::refused;
}

bool is_reading(segment_phase phase)
{
    return phase == segment_phase::decoding || phase == segment_phase::overlapping;
}

// Its start is known, or it has failed.
bool is_started(segment_phase phase)
{
    return phase != segment_phase::queued && phase != segment_phase::starting;
}

bool segment_step_allowed(segment_phase from, segment_phase to)
{
    using sp = segment_phase;
    if (to == sp::failed)
        return true;
    switch (from) {
    case sp::queued:
        return to == sp::starting;
    case sp::starting:
        return to == sp::decoding || to == sp::refused;
    case sp::decoding:
        return to == sp::decoding || to == sp::overlapping || to == sp::at_end;
    case sp::overlapping:
        return to == sp::complete || to == sp::overlap_cut || to == sp::decoding;
    default:
        return false;
    }
}

void set_phase(segment_state& s, segment_phase to)
{
    QUILLO_CHECK(segment_step_allowed(s.phase, to));
    s.phase = to;
}

// Segment 0 has not yet opened the file and planned it.
bool unplanned(const file_job& job)
{
    const segment_phase phase = job.segments[0]->phase;
    return phase == segment_phase::queued || phase == segment_phase::starting;
}

// The file is decoded whole, by segment 0 alone (once planned).
bool decoded_whole(const file_job& job) { return job.segments[0]->to < 0; }

// Wakes the writer when it waits for the pool.
void wake_writer(decode_pool& p)
{
    if (p.writer_waiting)
        p.ready.notify_one();
}

// Lets a task that waits for budget try again.
void budget_freed(decode_pool& p)
{
    if (p.budget_blocked) {
        p.budget_blocked = false;
        p.work.notify_one();
    }
}

// A decoder is closed without the lock: ov_clear frees much.
void close_unlocked(lock_t& lk, decoder_ptr& vf)
{
    if (!vf)
        return;
    lk.unlock();
    vf.reset();
    lk.lock();
}

size_t chunk_bytes(const sample_chunk& c) { return c.room; }

// Bytes a chunk of a stream of that many channels holds.
size_t chunk_room(int channels, sample_grid grid) { return std::max(chunk_size, 2 * block_bytes(channels, grid)); }

// Gives a chunk back to the pool when its worker is done with it and so is
// the writer; its bytes no longer count for the segment.
void release_chunk(decode_pool& p, segment_state& s, sample_chunk* c)
{
    if (!c || !c->sealed || c->blocks > 0)
        return;
    for (auto it = s.chunks.begin(); it != s.chunks.end(); ++it) {
        if (it->get() != c)
            continue;
        const size_t bytes = chunk_bytes(*c);
        s.held -= bytes;
        p.held_total -= bytes;
        QUILLO_CHECK(s.reserved.bytes >= bytes);
        budget_shrink(p.budget, s.reserved, s.reserved.bytes - std::min(bytes, s.reserved.bytes));
        (*it)->used = 0;
        (*it)->sealed = false;
        try {
            p.free_chunks.push_back(std::move(*it));
        } catch (const std::bad_alloc&) {
            // The chunk's record goes; its room in the slab is not used again.
        }
        s.chunks.erase(it);
        budget_freed(p);
        if (p.room_waiting > 0)
            p.room.notify_all();
        return;
    }
}

// One block of a chunk is done with.
void release_block(decode_pool& p, segment_state& s, const held_block& b)
{
    if (!b.chunk)
        return;
    --b.chunk->blocks;
    release_chunk(p, s, b.chunk);
}

// A chunk with room for a block of the file, taken from the pool's (or new).
// A new slab is mapped without the lock (the system may take its time);
// a segment given up meanwhile takes no chunk (its reservation has become
// what it holds).
sample_chunk* take_chunk(decode_pool& p, lock_t& lk, const file_job& job, segment_state& s, int channels)
{
    const size_t room = chunk_room(channels, p.grid);
    // The segment's list has room for the chunk before anything changes.
    try {
        allocation_seam(p);
        s.chunks.reserve(s.chunks.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::unique_ptr<sample_chunk> c;
    for (auto it = p.free_chunks.begin(); it != p.free_chunks.end(); ++it) {
        if ((*it)->room >= room) {
            c = std::move(*it);
            p.free_chunks.erase(it);
            break;
        }
    }
    if (!c) {
        c.reset(new (std::nothrow) sample_chunk);
        if (!c)
            return nullptr;
        // A new chunk is cut from the last slab, or from a new one.
        if (p.slabs.empty() || p.slabs.back().size - p.slabs.back().used < room) {
            chunk_slab slab;
            slab.size = std::max(slab_size, room);
            lk.unlock();
            slab.data = static_cast<unsigned char*>(large_memory_alloc(slab.size));
            lk.lock();
            if (!slab.data)
                return nullptr;
            try {
                p.slabs.push_back(slab);
            } catch (const std::bad_alloc&) {
                large_memory_free(slab.data, slab.size);
                return nullptr;
            }
            if (job.given_up || s.phase == segment_phase::failed)
                return nullptr;
        }
        chunk_slab& slab = p.slabs.back();
        c->data = slab.data + slab.used;
        slab.used += room;
        c->room = room;
    }
    s.held += chunk_bytes(*c);
    p.held_total += chunk_bytes(*c);
    p.held_peak = std::max(p.held_peak, p.held_total);
    s.chunks.push_back(std::move(c));
    return s.chunks.back().get();
}

// Ends the worker's filling of its chunk.
void seal_writing(decode_pool& p, segment_state& s)
{
    if (!s.writing)
        return;
    s.writing->sealed = true;
    sample_chunk* c = s.writing;
    s.writing = nullptr;
    release_chunk(p, s, c);
}

// Drops every block a segment holds (the chunk its worker fills stays with
// the worker until it ends).
void drop_blocks(decode_pool& p, segment_state& s)
{
    for (const held_block& b : s.blocks)
        release_block(p, s, b);
    for (const held_block& b : s.overlap)
        release_block(p, s, b);
    s.blocks.clear();
    s.overlap.clear();
}

// A segment's reservation becomes what it holds: it gives up the rest, or
// covers what it took beyond it.
void keep_only_held(decode_pool& p, segment_state& s)
{
    if (s.held > s.reserved.bytes)
        budget_reserve(p.budget, s.reserved, s.held);
    else
        budget_shrink(p.budget, s.reserved, s.held);
}

// Waits for news from the workers. False once the run's stop request has
// come: the writer waits no more, whatever a worker is doing.
bool writer_wait(decode_pool& p, lock_t& lk)
{
    if (run_stop_requested(p))
        return false;
    p.writer_waiting = true;
    if (p.setup.stop_requested)
        p.ready.wait_for(lk, stop_poll);
    else
        p.ready.wait(lk);
    p.writer_waiting = false;
    return !run_stop_requested(p);
}

// The most a segment can hold: its frames and a few blocks on either side
// (the packet it ends in, its overlap), in whole chunks, with the room a
// chunk may leave unused at its end.
size_t segment_estimate(const decode_pool& p, int64_t frames, int channels)
{
    const size_t room = chunk_room(channels, p.grid);
    const int64_t f = frames + static_cast<int64_t>(p.limits.overlap_blocks + 3) * block_frames;
    const size_t bytes = static_cast<size_t>(f) * static_cast<size_t>(channels) * sample_bytes(p.grid);
    const size_t per_chunk = room - block_bytes(channels, p.grid);
    return (bytes / per_chunk + 2) * room;
}

bool verify(const decode_pool& p)
{
    size_t sum = 0;
    auto add = [&sum](const file_job& job) {
        sum += job.plan.bytes;
        for (const auto& s : job.segments)
            sum += s->reserved.bytes;
    };
    for (const auto& [index, job] : p.jobs)
        add(*job);
    return sum == p.budget.total;
}

// With QUILLO_EXPENSIVE_CHECKS, every change the writer or a worker makes
// is followed by a walk over the budget's reservations.
void check_budget(const decode_pool& p)
{
#if QUILLO_EXPENSIVE_CHECKS
    QUILLO_CHECK(verify(p));
#else
    (void)p;
#endif
}

// Gives back the blocks the writer is done with.
void give_back_finished(decode_pool& p, pool_file& f)
{
    for (const auto& [k, b] : f.finished)
        release_block(p, *f.job->segments[k], b);
    f.finished.clear();
}

// Gives back every block the writer holds of its file: it is done with it.
void give_back_all(decode_pool& p, pool_file& f)
{
    give_back_finished(p, f);
    for (const held_block& b : f.taken)
        release_block(p, *f.job->segments[f.job->current], b);
    f.taken.clear();
    if (f.handed_segment < f.job->segments.size())
        release_block(p, *f.job->segments[f.handed_segment], f.handed);
    f.handed = held_block{};
}


// Stops all work on a job and gives back everything it holds.
void cancel_job(decode_pool& p, file_job& job)
{
    if (job.given_up)
        return;
    job.given_up = true;
    budget_release(p.budget, job.plan);
    for (auto& s : job.segments) {
        drop_blocks(p, *s);
        // What is left is the chunk a worker fills, until it ends.
        keep_only_held(p, *s);
    }
    job.idle.clear();
    budget_freed(p);
    p.work.notify_all();
    wake_writer(p);
}

// A job that is done is freed once nothing holds it.
void free_if_unheld(decode_pool& p, file_job& job)
{
    if (!job.given_up || job.holders > 0)
        return;
    // Whatever it still reserved goes with it (its reservations are shrunk
    // to what it holds, nothing, once its tasks have ended).
    QUILLO_CHECK(job.plan.bytes == 0);
    for (const auto& s : job.segments)
        QUILLO_CHECK(s->reserved.bytes == 0);
    p.jobs.erase(job.index);
}

// The writer is done with every file before index: their work stops and
// the pool moves on to the files after them.
void retire_before(decode_pool& p, size_t index)
{
    for (auto it = p.jobs.begin(); it != p.jobs.end() && it->first < index;) {
        file_job& job = *(it++)->second;
        cancel_job(p, job);
        free_if_unheld(p, job);
    }
    p.writer_file = std::max(p.writer_file, index);
}

// Makes jobs for the files the workers may decode ahead.
void make_jobs(decode_pool& p)
{
    const size_t limit = std::min(p.list->size(), p.writer_file + 1 + p.limits.files_ahead);
    if (p.next_job < p.writer_file)
        p.next_job = p.writer_file;
    for (; p.next_job < limit; ++p.next_job) {
        auto job = std::make_unique<file_job>();
        job->pool = &p;
        job->index = p.next_job;
        job->path = &(*p.list)[p.next_job];
        job->segments.push_back(std::make_unique<segment_state>());
        p.jobs[p.next_job] = std::move(job);
    }
    p.work.notify_all();
}

// The next segment of a job that waits for a worker; null when none does.
// Segments are started in order.
segment_state* next_queued(file_job& job)
{
    while (job.next_queued < job.segments.size() &&
           job.segments[job.next_queued]->phase != segment_phase::queued)
        ++job.next_queued;
    return job.next_queued < job.segments.size() ? job.segments[job.next_queued].get() : nullptr;
}

// The first segment in list order that waits for a worker may start when
// every file before it has its plan (so no later task can take the budget
// an earlier one needs) and the budget has room for it (or nothing else
// holds any).
bool next_task(decode_pool& p, file_job** job_out, size_t* segment_out, size_t* need_out)
{
    for (const auto& [index, job_ptr] : p.jobs) {
        file_job& job = *job_ptr;
        if (job.given_up)
            continue;
        segment_state* s = next_queued(job);
        if (!s) {
            if (unplanned(job))
                return false;
            continue;
        }
        const size_t k = job.next_queued;
        const size_t need = k == 0 ? static_cast<size_t>(p.limits.segment_bytes) : s->estimate;
        // The segment the writer waits for next always starts: what holds the
        // budget (the blocks it compares that segment's first ones with) is
        // given back only once it runs.
        const bool waited_for = index == p.writer_file && k <= job.current + 1;
        if (!waited_for && !budget_admits(p.budget, need)) {
            p.budget_blocked = true;
            return false;
        }
        set_phase(*s, segment_phase::starting);
        *job_out = &job;
        *segment_out = k;
        *need_out = need;
        return true;
    }
    return false;
}

// What of a file the plan covers, as positions of the reads (see
// seek_counts_like_reads): [begin, end), the run's range (--start, --end) at
// the file's rate within its stated length, or all of it; and where segment
// 0 seeks to (range_seek_from), 0 when it reads from the start.
struct planned_stretch {
    int64_t seek_from = 0;
    int64_t begin = 0;
    int64_t end = 0;
    bool to_end = true;  // the stretch ends where the file ends
};

planned_stretch stretch_of(const decode_pool& p, const file_job& job, OggVorbis_File* vf)
{
    const int64_t first_frame = decoder_first_position(vf);
    const int64_t total = std::max<int64_t>(ov_pcm_total(vf, -1), 0);
    const frame_range range = range_frames(p.setup.range, job.first_rate);
    const int64_t start = std::min(range.start, total);
    const int64_t end = range.end < 0 ? total : std::min(std::max(range.end, start), total);
    return {range_seek_from(vf, start), first_frame + start, first_frame + end, range.end < 0 || range.end >= total};
}

// The starts of a file's segments over the stretch: enough to keep every
// thread busy, but none so short that the seek costs much, nor so long that
// it holds much memory. Just {stretch.seek_from} when the file is to be
// decoded by one segment.
std::vector<int64_t> segment_starts(const decode_pool& p, const file_job& job, OggVorbis_File* vf,
                                    const planned_stretch& stretch)
{
    const vorbis_info* first = ov_info(vf, 0);
    const int64_t total = ov_pcm_total(vf, -1);
    const int64_t length = stretch.end - stretch.begin;
    bool alike = first != nullptr && ov_seekable(vf);
    const long links = ov_streams(vf);
    for (long i = 1; alike && i < links; ++i) {
        const vorbis_info* vi = ov_info(vf, static_cast<int>(i));
        alike = vi && vi->channels == first->channels && vi->rate == first->rate;
    }
    // A length far beyond what the file's bytes can hold comes from damaged
    // granule positions: such a file is decoded whole.
    const int64_t bytes = static_cast<int64_t>(job.stamp.size);
    std::vector<int64_t> starts = {stretch.seek_from};
    if (!alike || total <= 0 || length <= 0 || job.first_channels <= 0 || total / 256 > bytes)
        return starts;
    const int64_t longest =
        p.limits.segment_bytes / (job.first_channels * static_cast<int64_t>(sample_bytes(p.grid)));
    // A file with files after it in the list shares the threads with the
    // ones decoded beside it: it is cut in as many fewer segments as files
    // run at once, each segment costing a seek and an overlap decoded twice.
    const int64_t files_beside =
        static_cast<int64_t>(std::min(p.list->size() - job.index, p.limits.files_ahead + 1));
    const int64_t wanted =
        length * files_beside / (static_cast<int64_t>(p.workers) * p.limits.segments_per_thread);
    const int64_t frames = std::min(longest, std::max(wanted, p.limits.min_segment_frames));
    if (frames < p.limits.min_segment_frames || length / frames < 2)
        return starts;
    // The end of the run's last file is cut finer, so that the threads run
    // out of work at about the same time.
    int64_t tail = 0;
    const int64_t fine = std::max(frames / 4, p.limits.min_segment_frames);
    if (job.index + 1 == p.list->size() && fine < frames)
        tail = std::min(length / 2, static_cast<int64_t>(p.workers) * frames / 2);
    const int64_t body = length - tail;
    const int64_t first_frame = stretch.begin;
    // As many segments as keep each within segment_bytes, however the
    // stretch divides.
    const int64_t body_count =
        std::min<int64_t>(std::max<int64_t>({body / frames, (body + longest - 1) / longest, 1}), max_segments);
    for (int64_t k = 1; k < body_count; ++k)
        starts.push_back(first_frame + body * k / body_count);
    const int64_t tail_count =
        std::min<int64_t>(std::max(tail / fine, (tail + longest - 1) / longest), max_segments);
    for (int64_t k = 0; k < tail_count; ++k)
        starts.push_back(first_frame + body + tail * k / tail_count);
    return starts;
}

// The records of a split job's segments after the first, queued; false,
// with nothing changed, when memory cannot be had for them.
bool add_segments(decode_pool& p, file_job& job, size_t count)
{
    try {
        allocation_seam(p);
        job.segments.reserve(count);
        while (job.segments.size() < count)
            job.segments.push_back(std::make_unique<segment_state>());
    } catch (const std::bad_alloc&) {
        job.segments.resize(1);
        return false;
    }
    return true;
}

// Plans the segments of a job whose first decoder is open; the plan's
// reservation becomes the first segment's. False, with the plan's
// reservation still held, when memory cannot be had for the plan.
bool plan(decode_pool& p, file_job& job, OggVorbis_File* vf)
{
    // The first stream as the writer's decoder takes it: the one its open
    // left it in (a link without audio before it is passed over).
    const vorbis_info* first = ov_info(vf, -1);
    job.first_channels = first ? first->channels : 0;
    job.first_rate = first ? first->rate : 0;
    const planned_stretch stretch = stretch_of(p, job, vf);
    std::vector<int64_t> starts;
    try {
        allocation_seam(p);
        starts = segment_starts(p, job, vf, stretch);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (starts.size() >= 2 && !add_segments(p, job, starts.size()))
        return false;
    budget_release(p.budget, job.plan);
    segment_state& s0 = *job.segments[0];
    s0.from = starts[0];
    if (starts.size() < 2) {
        // Decoded whole: segment 0's `to` stays -1.
        budget_reserve(p.budget, s0.reserved, static_cast<size_t>(p.limits.segment_bytes));
        return true;
    }
    const int64_t first_frame = decoder_first_position(vf);
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t from = starts[k];
        // The last segment stops at the block that holds the stretch's last
        // frame, unless the stretch goes to the file's end.
        const int64_t last = stretch.to_end ? -1 : stretch.end - 1;
        const int64_t to = k + 1 < starts.size() ? starts[k + 1] : last;
        segment_state& s = *job.segments[k];
        s.from = from;
        s.to = to;
        const int64_t begin = k == 0 && from == 0 ? first_frame : from;
        const int64_t end = to < 0 ? stretch.end : to;
        s.estimate = segment_estimate(p, end - begin, job.first_channels);
        job.longest = std::max(job.longest, end - begin);
        if (k == 0)
            budget_reserve(p.budget, s.reserved, s.estimate);
    }
    p.work.notify_all();
    return true;
}

// Counts a stored block's samples into the chunk they were read into. The
// block is stored first: a store that fails for memory changes nothing.
void keep(segment_state& s, held_block& b)
{
    if (b.read.sample_count == 0)
        return;
    b.chunk = s.writing;
    b.offset = s.writing->used;
    s.writing->used += b.read.sample_count * sample_bytes(b.read.grid);
    ++s.writing->blocks;
}

// Segment 0 of a split file met a failed read, or the end before the next
// segment's start: it is the file's own decode from its start, so it goes on
// alone to the end, and the segments after it are not needed.
void decode_whole_from_here(decode_pool& p, file_job& job)
{
    segment_state& s0 = *job.segments[0];
    allocation_seam(p);
    std::deque<held_block> all = s0.blocks;
    all.insert(all.end(), s0.overlap.begin(), s0.overlap.end());
    s0.blocks.swap(all);
    s0.overlap.clear();
    s0.to = -1;
    s0.end = -1;
    set_phase(s0, segment_phase::decoding);
    for (size_t i = 1; i < job.segments.size(); ++i) {
        segment_state& other = *job.segments[i];
        drop_blocks(p, other);
        keep_only_held(p, other);
        set_phase(other, segment_phase::failed);
    }
}

// Where a read lies against the place its segment stops (`to`, where the
// next segment seeks to; -1 for the last): the one rule of where a segment
// ends. The read that holds `to` is the segment's last block, and its
// overlap follows it; a read that begins past `to` means positions that
// do not add up.
enum class read_place { before_stop, holds_stop, past_stop };

read_place place_of(int64_t to, int64_t before, int64_t after)
{
    if (to < 0 || after <= to)
        return read_place::before_stop;
    return before <= to ? read_place::holds_stop : read_place::past_stop;
}

// Puts one read result of the whole file's decode where it belongs.
void take_whole_result(decode_pool& p, segment_state& s, read_verdict verdict, held_block& b)
{
    if (s.held > s.reserved.bytes) {
        // Held beyond its reservation only while the writer takes it.
        budget_reserve(p.budget, s.reserved, s.held);
    }
    if (verdict == read_verdict::end) {
        s.last_read = b.read;
        set_phase(s, segment_phase::at_end);
        return;
    }
    allocation_seam(p);
    s.blocks.push_back(b);
    keep(s, s.blocks.back());
    // Where the writer stops reading, decoding goes no further: a decoder
    // that failed to set up must not be read again.
    if (read_ends_decode(verdict))
        set_phase(s, segment_phase::failed);
}

// Puts one read result of a segment where it belongs; its phase says
// whether the segment reads on.
void take_segment_result(decode_pool& p, segment_state& s, int64_t before, int64_t after, read_verdict verdict,
                         held_block& b)
{
    if (verdict == read_verdict::end) {
        if (s.phase == segment_phase::overlapping) {
            set_phase(s, segment_phase::overlap_cut);
        } else if (s.to < 0) {
            s.last_read = b.read;
            set_phase(s, segment_phase::at_end);
        } else {
            set_phase(s, segment_phase::failed);
        }
        return;
    }
    // More than a segment of this length can give: positions that do not
    // add up.
    if (verdict != read_verdict::frames || s.held > s.reserved.bytes) {
        set_phase(s, segment_phase::failed);
        return;
    }
    allocation_seam(p);
    if (s.phase == segment_phase::decoding) {
        s.blocks.push_back(b);
        keep(s, s.blocks.back());
        const read_place where = place_of(s.to, before, after);
        if (where == read_place::holds_stop) {
            s.end = after;
            set_phase(s, segment_phase::overlapping);
        } else if (where == read_place::past_stop) {
            set_phase(s, segment_phase::failed);
        }
        return;
    }
    s.overlap.push_back(b);
    keep(s, s.overlap.back());
    if (static_cast<int>(s.overlap.size()) >= p.limits.overlap_blocks)
        set_phase(s, segment_phase::complete);
}

// Puts one read result where it belongs.
void take_result(decode_pool& p, file_job& job, size_t k, int64_t before, int64_t after, read_verdict verdict,
                 held_block& b)
{
    segment_state& s = *job.segments[k];
    if (s.phase == segment_phase::failed)
        return;
    try {
        if (k == 0 && !decoded_whole(job) && b.read.result <= 0)
            decode_whole_from_here(p, job);
        if (k == 0 && decoded_whole(job))
            take_whole_result(p, s, verdict, b);
        else
            take_segment_result(p, s, before, after, verdict, b);
    } catch (const std::bad_alloc&) {
        // No memory to hold the block: the segment ends before it, and the
        // writer decodes on from there itself.
        set_phase(s, segment_phase::failed);
    }
}

// Segment 0's task begins here: opens the file and plans its segments.
// Returns the decoder to decode from its start, or null when the pool
// cannot decode the file.
decoder_ptr open_and_plan(decode_pool& p, lock_t& lk, file_job& job, size_t need)
{
    budget_reserve(p.budget, job.plan, need);
    lk.unlock();
    std::unique_ptr<worker_input> in = open_worker_input(p, job);
    lk.lock();
    // The writer compares what it opened with this while Tremor still opens
    // the file: a file changed in between is given up at once.
    job.stamp = in ? in->stamp : file_stamp{};
    job.stamp_known = true;
    decoder_ptr vf;
    if (in && !job.given_up) {
        lk.unlock();
        vf = open_worker_decoder(std::move(in));
        lk.lock();
    }
    segment_state& s0 = *job.segments[0];
    if (vf && !job.given_up && !plan(p, job, vf.get()))
        close_unlocked(lk, vf);
    if (!vf || job.given_up) {
        budget_release(p.budget, job.plan);
        set_phase(s0, segment_phase::refused);
        wake_writer(p);
        p.work.notify_all();
        close_unlocked(lk, vf);
        return nullptr;
    }
    int64_t start = ov_pcm_tell(vf.get());
    if (s0.from > 0) {
        // A range that begins later: segment 0 begins as the others do.
        const int first_channels = job.first_channels;
        lk.unlock();
        std::vector<unsigned char> dropped;
        try {
            allocation_seam(p);
            dropped.resize(block_bytes(first_channels, p.grid));
            start = decoder_start_after(vf.get(), first_channels, p.grid, s0.from, dropped.data());
        } catch (const std::bad_alloc&) {
            start = -1;
        }
        lk.lock();
        if (start < 0 || job.given_up) {
            set_phase(s0, segment_phase::failed);
            keep_only_held(p, s0);
            wake_writer(p);
            p.work.notify_all();
            close_unlocked(lk, vf);
            return nullptr;
        }
    }
    s0.start = start;
    set_phase(s0, segment_phase::decoding);
    wake_writer(p);
    return vf;
}

// Any other segment's task begins here: a decoder of the file (an idle one,
// or a new one on the same contents) seeks to the segment's start and drops
// the rest of the packet it lands in, so the segment starts where a packet
// of the whole file's decode starts. Null when the segment has failed.
decoder_ptr seek_and_probe(decode_pool& p, lock_t& lk, file_job& job, size_t k)
{
    segment_state& s = *job.segments[k];
    budget_reserve(p.budget, s.reserved, s.estimate);
    decoder_ptr vf;
    if (!job.idle.empty()) {
        vf = std::move(job.idle.back());
        job.idle.pop_back();
    }
    const int64_t from = s.from;
    const int first_channels = job.first_channels;
    lk.unlock();
    bool ok = true;
    if (!vf) {
        std::unique_ptr<worker_input> in = open_worker_input(p, job);
        ok = in && file_stamp_same(in->stamp, job.stamp);
        if (ok)
            vf = open_worker_decoder(std::move(in));
        ok = ok && vf;
    }
    int64_t start = 0;
    if (ok) {
        std::vector<unsigned char> dropped;
        try {
            allocation_seam(p);
            dropped.resize(block_bytes(first_channels, p.grid));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (ok)
            start = decoder_start_after(vf.get(), first_channels, p.grid, from, dropped.data());
        ok = ok && start >= 0;
    }
    lk.lock();
    if (!ok || job.given_up || s.phase == segment_phase::failed) {
        set_phase(s, segment_phase::failed);
        keep_only_held(p, s);
        wake_writer(p);
        close_unlocked(lk, vf);
        return nullptr;
    }
    s.start = start;
    set_phase(s, segment_phase::decoding);
    wake_writer(p);
    return vf;
}

// The reads of one batch, made without the lock, and what they were made
// with (the segment's state when the batch began).
struct read_result {
    held_block b;
    int64_t before = 0, after = 0;  // the decoder's position before and after the read
    read_verdict verdict = read_verdict::end;
};
struct read_batch {
    unsigned char* out = nullptr;  // where the first read goes: the worker's chunk, past `used`
    int room = 0;                  // reads the chunk has room for (at most reads_per_lock)
    int64_t to = -1;               // the segment's stop
    int overlap_left = -1;         // overlap blocks still to read; -1: not yet past `to`
    int count = 0;                 // reads made
    read_result reads[reads_per_lock];
};

// Step 1, under the lock: a chunk with room for the largest block and the
// batch that fills it; false when no chunk can be had (the segment fails).
// Only this worker changes `to`, the chunk it fills and where that is filled.
bool begin_batch(decode_pool& p, lock_t& lk, file_job& job, segment_state& s, read_batch* batch)
{
    const size_t block_room = block_bytes(job.first_channels, p.grid);
    if (!s.writing || s.writing->room - s.writing->used < block_room) {
        seal_writing(p, s);
        s.writing = take_chunk(p, lk, job, s, job.first_channels);
        if (!s.writing) {
            set_phase(s, segment_phase::failed);
            return false;
        }
    }
    batch->room = std::min(reads_per_lock, static_cast<int>((s.writing->room - s.writing->used) / block_room));
    batch->out = s.writing->data + s.writing->used;
    batch->to = s.to;
    batch->overlap_left =
        s.phase == segment_phase::overlapping ? p.limits.overlap_blocks - static_cast<int>(s.overlap.size()) : -1;
    batch->count = 0;
    return true;
}

// Step 2, without the lock: reads into the chunk as many blocks as it has
// room for, and no more than the segment can use (past `to`, its overlap
// blocks only; see place_of).
void read_blocks(decode_pool& p, const file_job& job, OggVorbis_File* vf, int* failures_in_a_row, read_batch* batch)
{
    unsigned char* out = batch->out;
    while (batch->count < batch->room) {
        read_result& r = batch->reads[batch->count++];
        r.b = held_block{};
        r.before = ov_pcm_tell(vf);
        decoder_read(vf, job.first_channels, p.grid, out, &r.b.read);
        r.after = ov_pcm_tell(vf);
        r.verdict = judge_read(r.b.read, job.first_channels, job.first_rate, failures_in_a_row);
        out += r.b.read.sample_count * sample_bytes(p.grid);
        if (r.verdict != read_verdict::frames)
            return;
        const read_place where =
            batch->overlap_left < 0 ? place_of(batch->to, r.before, r.after) : read_place::before_stop;
        if (where == read_place::holds_stop)
            batch->overlap_left = p.limits.overlap_blocks;
        else if (batch->overlap_left > 0)
            --batch->overlap_left;
        if (batch->overlap_left == 0 || where == read_place::past_stop)
            return;
    }
}

// Step 3, under the lock: the batch's blocks go to the segment in the order
// they were read, each counted into the chunk where it was read (keep());
// the segment's phase says whether it reads on.
void commit_batch(decode_pool& p, file_job& job, size_t k, read_batch* batch)
{
    const segment_state& s = *job.segments[k];
    for (int i = 0; i < batch->count && is_reading(s.phase); ++i) {
        read_result& r = batch->reads[i];
        take_result(p, job, k, r.before, r.after, r.verdict, r.b);
    }
    // The writer is woken for what it can use: enough blocks of the segment
    // it hands out, the first blocks of the one it is to join next, or a
    // segment that stopped reading (an end, or a junction to look at).
    if (!is_reading(s.phase) || k == job.current + 1 ||
        (k == job.current && s.blocks.size() >= writer_wake_blocks))
        wake_writer(p);
}

// Step 4, under the lock: the whole file's decode holds at most its
// reservation beyond what the writer has taken, and waits for it to take
// more.
void wait_for_room(decode_pool& p, lock_t& lk, const file_job& job, size_t k)
{
    const segment_state& s = *job.segments[k];
    const size_t most =
        std::max(static_cast<size_t>(p.limits.segment_bytes), 3 * chunk_room(job.first_channels, p.grid));
    while (k == 0 && decoded_whole(job) && !p.stopping && s.held > most) {
        ++p.room_waiting;
        p.room.wait(lk);
        --p.room_waiting;
    }
}

// Decodes segment k until it is finished, its file is done with, or the
// pool stops; then gives back what it does not hold and keeps its decoder
// for the file's next segment.
void decode_segment(decode_pool& p, lock_t& lk, file_job& job, size_t k, decoder_ptr vf)
{
    segment_state& s = *job.segments[k];
    int failures_in_a_row = 0;
    read_batch batch;
    while (is_reading(s.phase) && !job.given_up && !p.stopping) {
        if (!begin_batch(p, lk, job, s, &batch))
            break;
        lk.unlock();
        read_blocks(p, job, vf.get(), &failures_in_a_row, &batch);
        lk.lock();
        if (job.given_up || p.stopping)
            break;
        commit_batch(p, job, k, &batch);
        wait_for_room(p, lk, job, k);
    }
    // Left while reading: the file is done with, or the pool stops.
    if (is_reading(s.phase))
        set_phase(s, segment_phase::failed);
    // The chunk this worker fills may have taken the segment beyond its
    // reservation (a segment that reads more than planned fails at that
    // read): covered, so that it goes back out of the reservation.
    if (s.held > s.reserved.bytes)
        budget_reserve(p.budget, s.reserved, s.held);
    seal_writing(p, s);
    if (!job.given_up) {
        keep_only_held(p, s);
        if (s.phase != segment_phase::failed && !decoded_whole(job)) {
            try {
                allocation_seam(p);
                job.idle.push_back(std::move(vf));
            } catch (const std::bad_alloc&) {
                // Closed below; the next segment opens its own.
            }
        }
    }
    wake_writer(p);
    p.work.notify_all();
    close_unlocked(lk, vf);
}

// One task: segment k of a file, from opening (or seeking) to its end.
void run_task(decode_pool& p, lock_t& lk, file_job& job, size_t k, size_t need)
{
    decoder_ptr vf = k == 0 ? open_and_plan(p, lk, job, need) : seek_and_probe(p, lk, job, k);
    if (vf)
        decode_segment(p, lk, job, k, std::move(vf));
    check_budget(p);
}

// A task left by an allocation that failed where none was looked for: its
// segment ends, as after damage, and the writer decodes on from its blocks.
void end_task_without_memory(decode_pool& p, file_job& job, size_t k)
{
    segment_state& s = *job.segments[k];
    if (k == 0 && s.phase == segment_phase::starting) {
        // Left while it opened and planned the file.
        budget_release(p.budget, job.plan);
        set_phase(s, segment_phase::refused);
    } else if (s.phase != segment_phase::failed) {
        set_phase(s, segment_phase::failed);
    }
    seal_writing(p, s);
    if (!job.given_up)
        keep_only_held(p, s);
}

void worker_main(decode_pool* pool)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    for (;;) {
        file_job* job = nullptr;
        size_t k = 0, need = 0;
        while (!p.stopping && !next_task(p, &job, &k, &need))
            p.work.wait(lk);
        if (p.stopping)
            break;
        ++job->holders;
        try {
            run_task(p, lk, *job, k, need);
        } catch (const std::bad_alloc&) {
            if (!lk.owns_lock())
                lk.lock();
            end_task_without_memory(p, *job, k);
            check_budget(p);
        }
        --job->holders;
        free_if_unheld(p, *job);
        wake_writer(p);
        p.work.notify_all();
    }
    ++p.workers_out;
    p.exited.notify_all();
}

// Pools left with a worker inside a decoder call, kept for as long as the
// process runs (never destroyed: such a worker may still use its pool).
struct stuck_pools {
    std::mutex lock;
    std::vector<decode_pool*> pools;
};
stuck_pools& stuck()
{
    static stuck_pools* const all = new stuck_pools;
    return *all;
}

// Whether the next segment carries on where s ends: it starts at s's end and
// its first blocks are those s decoded past its end, position and samples.
// Two decoders that give the same frames for the same positions over two
// whole packets are in the same state there (a packet's frames are its own
// window overlapped with its predecessor's), so from there on the later
// segment gives what the earlier one would have; hence at least two blocks
// (decode_pool_start_with refuses fewer).
bool joins(const segment_state& s, const segment_state& next)
{
    if (s.phase != segment_phase::complete && s.phase != segment_phase::overlap_cut)
        return false;
    if (next.start != s.end || next.blocks.size() < s.overlap.size())
        return false;
    for (size_t i = 0; i < s.overlap.size(); ++i) {
        const held_block& a = s.overlap[i];
        const held_block& b = next.blocks[i];
        const decoded_block& x = a.read;
        const decoded_block& y = b.read;
        if (x.result != y.result || x.link != y.link || x.channels != y.channels || x.rate != y.rate ||
            x.sample_count != y.sample_count)
            return false;
        if (x.sample_count > 0 &&
            std::memcmp(a.chunk->data + a.offset, b.chunk->data + b.offset,
                        x.sample_count * sample_bytes(x.grid)) != 0)
            return false;
    }
    // Where the stream ended within s's overlap, next must end there too.
    return s.phase != segment_phase::overlap_cut ||
           (next.phase == segment_phase::at_end && next.blocks.size() == s.overlap.size());
}

}  // namespace

void decode_pool_stop::operator()(decode_pool* pool) const
{
    bool all_out = false;
    {
        lock_t lk(pool->lock);
        // The writer's lease on a file ends before the run's pool does.
        QUILLO_CHECK(!pool->leased);
        pool->stopping = true;
        pool->stop_now = true;
        for (auto& [index, job] : pool->jobs)
            cancel_job(*pool, *job);
        pool->work.notify_all();
        pool->ready.notify_all();
        pool->room.notify_all();
        // Every read a worker's decoder makes now fails, so a worker leaves
        // its decoder call at its next read. One that does not read (a loop
        // in Tremor that never returns) is not waited for past the bound.
        all_out = pool->exited.wait_for(lk, std::chrono::milliseconds(pool->limits.stop_wait_ms),
                                        [pool] { return pool->workers_out == pool->threads.size(); });
    }
    if (!all_out) {
        for (std::thread& t : pool->threads)
            t.detach();
        std::lock_guard<std::mutex> lk(stuck().lock);
        try {
            stuck().pools.push_back(pool);
        } catch (const std::bad_alloc&) {
            // Not kept in the list; still never freed.
        }
        return;
    }
    for (std::thread& t : pool->threads)
        t.join();
    std::vector<chunk_slab> slabs = std::move(pool->slabs);
    delete pool;
    for (const chunk_slab& slab : slabs)
        large_memory_free(slab.data, slab.size);
}

const decode_pool_limits& decode_pool_default_limits() { return default_limits; }

decode_pool_ptr decode_pool_start_with(const std::vector<std::string>& list, int threads,
                                       const decode_pool_limits& limits, sample_grid grid,
                                       const decode_pool_setup& setup)
{
    if (threads < 1 || limits.overlap_blocks < 2)
        return nullptr;
    decode_pool_ptr pool(new (std::nothrow) decode_pool);
    if (!pool)
        return nullptr;
    pool->list = &list;
    pool->limits = limits;
    pool->grid = grid;
    pool->setup = setup;
    pool->workers = threads;
    pool->budget.limit = limits.budget_bytes;
    {
        lock_t lk(pool->lock);
        make_jobs(*pool);
    }
    try {
        for (int i = 0; i < threads; ++i)
            pool->threads.emplace_back(worker_main, pool.get());
    } catch (...) {
        return nullptr;  // the deleter stops the threads already started
    }
    return pool;
}

decode_pool_ptr decode_pool_start(const std::vector<std::string>& list, int threads, sample_grid grid,
                                  bool (*stop_requested)(), const decode_range& range)
{
    decode_pool_setup setup;
    setup.stop_requested = stop_requested;
    setup.range = range;
    return decode_pool_start_with(list, threads, default_limits, grid, setup);
}

namespace {

// The writer is done with list[index] (whether it had the pool's decode or
// not): the pool moves on to the files after it.
void retire_through(decode_pool& p, size_t index)
{
    retire_before(p, index + 1);
    make_jobs(p);
    check_budget(p);
}

}  // namespace

pool_file_ptr pool_file_open(decode_pool* pool, size_t index, const file_stamp& stamp)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    QUILLO_CHECK(!p.leased);
    retire_before(p, index);
    make_jobs(p);
    auto found = p.jobs.find(index);
    if (found == p.jobs.end()) {
        retire_through(p, index);
        return nullptr;
    }
    file_job& job = *found->second;
    while (!job.given_up && unplanned(job)) {
        // A worker that opened other contents (a file cut or replaced since)
        // is not waited for: its reads fail once the job is given up.
        if (job.stamp_known && !file_stamp_same(job.stamp, stamp))
            break;
        if (!writer_wait(p, lk))
            break;
    }
    pool_file_ptr f;
    if (!job.given_up && !unplanned(job) && job.segments[0]->phase != segment_phase::refused &&
        file_stamp_same(job.stamp, stamp))
        f.reset(new (std::nothrow) pool_file);
    if (!f) {
        retire_through(p, index);
        return nullptr;
    }
    f->pool = &p;
    f->job = &job;
    ++job.holders;
    p.leased = true;
    return f;
}

void pool_file_close::operator()(pool_file* f) const
{
    decode_pool& p = *f->pool;
    {
        lock_t lk(p.lock);
        give_back_all(p, *f);
        --f->job->holders;
        p.leased = false;
        retire_through(p, f->job->index);
    }
    delete f;
}

namespace {

void hand_out(pool_file& f, held_block b, decoded_block* out)
{
    b.read.samples = b.chunk ? b.chunk->data + b.offset : nullptr;
    f.handed = b;
    f.handed_segment = f.job->current;
    *out = b.read;
    ++f.delivered;
}

// The writer's file gives no more blocks: everything it holds goes back.
pool_answer give_up(decode_pool& p, pool_file& f)
{
    give_back_all(p, f);
    cancel_job(p, *f.job);
    return pool_answer::fallback;
}

// What one look at the writer's file under the lock finds.
enum class writer_step {
    block,     // the next block, handed out
    wait,      // nothing yet: wait for the workers
    end,       // the end of the stream, in *out
    fallback,  // no more blocks can be shown to be the file's
};

// Whether the segment after s has begun far enough to be compared with s's
// overlap, or has failed.
bool next_ready(const segment_state& s, const segment_state& next)
{
    return next.phase == segment_phase::failed ||
           (is_started(next.phase) && (is_finished(next.phase) || next.blocks.size() >= s.overlap.size()));
}

// The writer's one step: the next block of the segment being handed out;
// once that segment is finished, its junction with the next one decides
// whether the writer goes on into that one.
writer_step look(decode_pool& p, pool_file& f, decoded_block* out)
{
    file_job& job = *f.job;
    if (job.given_up || p.stopping)
        return writer_step::fallback;
    if (unplanned(job))
        return writer_step::wait;
    for (;;) {
        segment_state& s = *job.segments[job.current];
        if (!s.blocks.empty()) {
            // Every block the segment has, taken at once.
            f.taken.swap(s.blocks);
            const held_block b = f.taken.front();
            f.taken.pop_front();
            hand_out(f, b, out);
            return writer_step::block;
        }
        if (s.phase == segment_phase::failed || s.phase == segment_phase::refused)
            return writer_step::fallback;
        if (!is_finished(s.phase))
            return writer_step::wait;
        if (s.phase == segment_phase::at_end) {
            *out = s.last_read;
            return writer_step::end;
        }
        // Finished without reaching the end of the stream: only the next
        // segment, joined, can go on from here.
        if (s.to < 0 || job.current + 1 >= job.segments.size())
            return writer_step::fallback;
        const segment_state& next = *job.segments[job.current + 1];
        if (!next_ready(s, next))
            return writer_step::wait;
        if (!joins(s, next))
            return writer_step::fallback;
        for (const held_block& b : s.overlap)
            release_block(p, s, b);
        s.overlap.clear();
        ++job.current;
        budget_freed(p);
        check_budget(p);
    }
}

}  // namespace

pool_answer pool_file_next(pool_file* file, decoded_block* out, size_t* delivered)
{
    pool_file& f = *file;
    decode_pool& p = *f.pool;
    // The block handed out before is done with; it goes back with the next
    // lock. A block already taken is handed out without one.
    if (f.handed.chunk)
        f.finished.push_back({f.handed_segment, f.handed});
    f.handed = held_block{};
    if (!f.taken.empty()) {
        const held_block b = f.taken.front();
        f.taken.pop_front();
        hand_out(f, b, out);
        return pool_answer::block;
    }
    lock_t lk(p.lock);
    give_back_finished(p, f);
    for (;;) {
        *delivered = f.delivered;
        switch (look(p, f, out)) {
        case writer_step::block:
            check_budget(p);
            return pool_answer::block;
        case writer_step::end:
            return pool_answer::end;
        case writer_step::fallback:
            return give_up(p, f);
        case writer_step::wait:
            if (!writer_wait(p, lk))
                return pool_answer::stopped;
            break;
        }
    }
}

pool_stream_info pool_file_describe(pool_file* file)
{
    lock_t lk(file->pool->lock);
    const file_job& job = *file->job;
    return {job.segments.size(), job.current, job.longest};
}

decode_pool_usage decode_pool_usage_of(decode_pool* pool)
{
    lock_t lk(pool->lock);
    return {pool->budget.total, pool->budget.peak, pool->held_peak, pool->budget.largest};
}

bool decode_pool_verify(decode_pool* pool)
{
    lock_t lk(pool->lock);
    return verify(*pool);
}

size_t decode_pool_stuck_count()
{
    std::lock_guard<std::mutex> lk(stuck().lock);
    return stuck().pools.size();
}
