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
#include <limits>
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

// A list index no file has: a file record not in use.
constexpr size_t no_file = std::numeric_limits<size_t>::max();

}  // namespace

// A share of the pool's budget, held by one slot's segment.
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

// Grows or shrinks r to bytes.
void budget_set(pool_budget& b, reservation& r, size_t bytes)
{
    if (bytes >= r.bytes)
        budget_reserve(b, r, bytes);
    else
        budget_shrink(b, r, bytes);
}

// Whether a task that needs that much may start now. With nothing reserved
// anything may start, so that one task larger than the budget still runs.
bool budget_admits(const pool_budget& b, size_t need) { return b.total == 0 || b.total + need <= b.limit; }

}  // namespace

// The samples of consecutive blocks of one segment, in one piece of memory.
// A chunk belongs to one slot; once its worker and the writer are done with
// it, it is a spare, which the slot's next segment fills again (or another
// slot takes when it has none), so that the pages are the kernel's to zero
// once only.
struct sample_chunk {
    unsigned char* data = nullptr;    // the samples, in one of the pool's slabs
    size_t room = 0;                  // bytes it holds
    size_t used = 0;                  // bytes written into it
    size_t blocks = 0;                // blocks in it not yet handed out and done with
    bool sealed = false;              // its worker writes no more into it
    bool in_use = false;              // its slot's segment holds it (false: a spare)
};

// Memory the chunks are cut from: large blocks (see large_memory.h), kept
// until the pool ends, as the chunks cut from them are; only the part cut
// off is ever touched.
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

// What is shared by the slots of one file: the contents its first worker
// opened, its plan, its first stream's shape and the decoders its workers
// are done with. Records sit in a fixed table; a record is taken when the
// ring first reaches its file and given back once the writer is done with
// the file and nothing uses it.
struct file_record {
    size_t index = no_file;            // in the list; no_file: the record is free
    const std::string* path = nullptr; // the input
    file_stamp stamp;                  // the contents its segment 0 opened
    bool stamp_known = false;          // stamp is set (segment 0's worker has opened the file)
    int first_channels = 0;            // channel count of the first stream
    long first_rate = 0;               // sample rate of the first stream
    // The plan: where each segment's worker seeks to ({0}: decoded whole);
    // empty until segment 0 has planned the file, and for a file refused.
    std::vector<int64_t> starts;
    int64_t first_frame = 0;           // position of the first frame, as the reads count it
    int64_t end_frame = 0;             // position after the last frame the plan covers
    int64_t last_to = -1;              // where the last segment stops: -1 at the file's end, else the
                                       // last frame of the run's range
    int64_t longest = 0;               // frames of the longest segment planned
    size_t segments = 0;               // segments the ring is to give slots; 0 while unplanned
    size_t assigned = 0;               // segments given a slot so far, in order
    size_t joins = 0;                  // junctions the writer has passed
    std::atomic<bool> given_up{false}; // the writer is finished with it or gave it up: all work on it
                                       // stops, and its workers' reads fail (read without the lock)
    std::vector<decoder_ptr> idle;     // decoders of this file not in use
    int users = 0;                     // workers using it (in a slot of it, or closing one of its
                                       // decoders) and the writer's lease
};

// Where a slot is. Each slot has exactly this one state and nothing else
// describes it; set_state() holds the transitions:
//   free -> queued -> opening (segment 0) | seeking (the others) -> decoding
//   decoding -> overlapping -> complete | overlap_cut
//   decoding -> at_end (the last segment, or a whole decode) | failed
//   overlapping -> decoding: segment 0 goes on alone (the file is then decoded whole)
//   opening -> refused
//   queued | any worker's state -> failed (segment 0 went on alone: the segment is not needed)
//   any worker's state -> abandoned (the writer is done with the file, or the pool stops)
//   abandoned -> failed (still in the writer's order) | free; any finished state -> free
// A worker is in the slot exactly in opening, seeking, decoding, overlapping
// and abandoned; it leaves it in one of the finished states (or free).
enum class slot_state {
    free,         // holds no segment
    queued,       // holds a segment that waits for a worker
    opening,      // segment 0: its worker opens the file and plans its segments
    seeking,      // its worker seeks to the segment's start and drops the packet it lands in
    decoding,     // its start is known; decoding up to the block that holds `to`
    overlapping,  // past `to`: decoding the blocks the next segment must begin with
    abandoned,    // not wanted any more; its worker leaves at its next look
    complete,     // done: up to `to` and the whole overlap
    overlap_cut,  // done: the stream ended inside its overlap, where the next must end too
    at_end,       // done: the stream ended inside it
    failed,       // done: nothing after its blocks may be used (error says why)
    refused,      // done, segment 0: the pool cannot decode the file; the writer's own decoder does
};

// Why a slot failed or was refused, for the writer to answer fallback and
// for anyone reading a dump of the pool.
enum class slot_error {
    none,
    cannot_open,   // the file could not be opened or planned, or its contents changed
    cannot_seek,   // the seek to the segment's start did not land on a packet boundary
    damaged,       // a read the writer's decode stops at (damage, a link of another shape)
    not_met,       // positions that do not add up with the segment's stop
    no_memory,     // an allocation failed
    not_needed,    // segment 0 went on alone, or the file was given up
};

// One slot of the ring: one segment of some file, while it is decoded and
// handed out.
struct segment_slot {
    slot_state state = slot_state::free;
    slot_error error = slot_error::none;
    file_record* file = nullptr;  // the file of its segment (null: free)
    size_t segment = 0;           // which of the file's segments
    uint64_t order = 0;           // its place in the writer's order (see decode_pool::head)
    int64_t from = 0;             // where its worker seeks to; 0 for the first
    int64_t to = -1;              // where the next one seeks to; -1 for the last
    size_t estimate = 0;          // the most it can hold, which it reserves when it starts
    reservation reserved;         // its share of the budget
    size_t held = 0;              // bytes of the chunks its segment holds, overlap included
    int64_t start = 0;            // position of its first block, from decoding on
    int64_t end = -1;             // position after the block that holds `to`, from overlapping on
    decoded_block last_read;      // at_end: the read that met the end of the stream
    std::deque<held_block> blocks;      // decoded, not yet handed out
    std::vector<held_block> overlap;    // the blocks after `end`, to check the next one against
    std::vector<std::unique_ptr<sample_chunk>> chunks;  // its memory: in use, or spares
    sample_chunk* writing = nullptr;    // the chunk its worker fills, while it runs
};

// The writer's hold on one file's decode (pool_file_open). It takes the
// blocks of the head slot many at a time: moved out of the slot under the
// lock, the batch is the writer's own (no other thread can reach it), so it
// hands them out one a call without the lock, and gives them all back at
// its next lock. A lock for each block would make the writer meet the
// workers' commits on the lock at every block.
struct pool_file {
    decode_pool* pool = nullptr;
    file_record* file = nullptr;       // held (file->users counts this lease)
    std::deque<held_block> batch;      // blocks taken from slot `from`, in order
    segment_slot* from = nullptr;      // the slot they came from: the head, which stays while they are out
    size_t next = 0;                   // batch[0, next) are handed out (the last still in use)
    size_t delivered = 0;              // results handed out
};

struct decode_pool {
    const std::vector<std::string>* list = nullptr;  // the run's files; not owned
    decode_pool_limits limits{};
    sample_grid grid = sample_grid::decoded16;       // what the blocks' samples are
    int workers = 0;                          // worker threads started
    // Guards every field below, every slot's, file record's and chunk's,
    // and a pool_file's but its batch (see pool_file). The samples a worker
    // reads into (its chunk's room beyond `used`) are its own and written
    // without the lock; once counted into `used` they are only read. A file record's shape and plan
    // are set once, under the lock, before any other segment of it starts.
    // Held across no decoder call, no file open and no slab mapping.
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
    std::vector<chunk_slab> slabs;            // where every chunk's samples are
    std::vector<std::thread> threads;
    // The ring: segment of order q sits in ring[q % ring.size()]. Orders
    // [head, tail) hold the segments the writer is to get, in its order
    // (the file being written, then the files after it; a file's segments
    // in turn), none free; head is the one it hands out from or waits for.
    // A slot before head is free, or abandoned until its worker leaves.
    // Allocated at the start, never resized.
    std::vector<segment_slot> ring;
    uint64_t head = 0;
    uint64_t tail = 0;
    // The file records, a fixed table: enough for the files decoded ahead
    // and one lingering per worker (a file given up whose worker leaves).
    std::unique_ptr<file_record[]> files;
    size_t file_count = 0;
    size_t cursor = 0;                        // the file whose segments the ring takes next
    bool leased = false;                      // a pool_file is open (the deleter comes after it closes)
    size_t writer_file = 0;                   // the file being written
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

segment_slot& slot_at(decode_pool& p, uint64_t order) { return p.ring[order % p.ring.size()]; }

// ---- Slot states

bool has_worker(slot_state s)
{
    return s == slot_state::opening || s == slot_state::seeking || s == slot_state::decoding ||
           s == slot_state::overlapping || s == slot_state::abandoned;
}

bool is_reading(slot_state s) { return s == slot_state::decoding || s == slot_state::overlapping; }

bool is_finished(slot_state s)
{
    return s == slot_state::complete || s == slot_state::overlap_cut || s == slot_state::at_end ||
           s == slot_state::failed || s == slot_state::refused;
}

// Its start is known, or it has failed.
bool is_started(slot_state s) { return is_reading(s) || is_finished(s); }

bool state_step_allowed(slot_state from, slot_state to)
{
    using st = slot_state;
    if (to == st::abandoned)
        return has_worker(from) && from != st::abandoned;
    if (to == st::failed && (has_worker(from) || from == st::queued || is_finished(from)))
        return from != st::refused;
    switch (from) {
    case st::free:
        return to == st::queued;
    case st::queued:
        return to == st::opening || to == st::seeking || to == st::free;
    case st::opening:
        return to == st::decoding || to == st::refused;
    case st::seeking:
        return to == st::decoding;
    case st::decoding:
        return to == st::decoding || to == st::overlapping || to == st::at_end;
    case st::overlapping:
        return to == st::overlapping || to == st::complete || to == st::overlap_cut || to == st::decoding;
    case st::abandoned:
        return to == st::free;
    default:
        return is_finished(from) && to == st::free;
    }
}

void set_state(segment_slot& s, slot_state to)
{
    QUILLO_CHECK(state_step_allowed(s.state, to));
    s.state = to;
}

void fail(segment_slot& s, slot_error why)
{
    set_state(s, slot_state::failed);
    s.error = why;
}

// The file is decoded whole, by segment 0 alone (once planned).
bool decoded_whole(const segment_slot& s) { return s.segment == 0 && s.to < 0; }

bool unplanned(const file_record& f) { return f.segments == 0; }
bool refused(const file_record& f) { return f.segments > 0 && f.starts.empty(); }

// ---- Workers' input

// A worker's input as its decoder reads it: the file as it was when the
// worker opened it, and no longer than it was then. Every read fails once
// the worker is to stop, so that Tremor returns from any loop that reads
// (its search for the last page keeps reading a file cut short under it).
struct worker_input {
    FILE* file = nullptr;
    file_stamp stamp;        // what was opened; stamp.size is the length the decoder sees
    uint64_t position = 0;   // where the next read begins
    decode_pool* pool = nullptr;
    file_record* record = nullptr;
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
    return in.pool->stop_now.load() || in.record->given_up.load() || run_stop_requested(*in.pool);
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
    if (in.pool->setup.before_read && !in.pool->setup.before_read(*in.record->path, in.position))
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

// Opens a file for a worker (without the lock): only a regular file. Null
// when it cannot be opened or memory cannot be had.
std::unique_ptr<worker_input> open_worker_input(decode_pool& p, file_record& f)
{
    std::unique_ptr<worker_input> in;
    try {
        allocation_seam(p);
        in.reset(new worker_input);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    in->file = open_regular_file(f.path->c_str());
    if (!in->file)
        return nullptr;
    in->stamp = file_stamp_of(in->file);
    in->pool = &p;
    in->record = &f;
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

// A decoder is closed without the lock: ov_clear frees much.
void close_unlocked(lock_t& lk, decoder_ptr& vf)
{
    if (!vf)
        return;
    lk.unlock();
    vf.reset();
    lk.lock();
}

// ---- Waking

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

// ---- Memory

// Bytes a chunk of a stream of that many channels holds.
size_t chunk_room(int channels, sample_grid grid) { return std::max(chunk_size, 2 * block_bytes(channels, grid)); }

// Gives a chunk back to its slot as a spare when its worker is done with it
// and so is the writer; its bytes no longer count for the segment.
void release_chunk(decode_pool& p, segment_slot& s, sample_chunk* c)
{
    if (!c || !c->sealed || c->blocks > 0)
        return;
    QUILLO_CHECK(c->in_use && s.held >= c->room && p.held_total >= c->room);
    s.held -= c->room;
    p.held_total -= c->room;
    budget_shrink(p.budget, s.reserved, s.reserved.bytes - std::min(c->room, s.reserved.bytes));
    c->in_use = false;
    c->sealed = false;
    c->used = 0;
    budget_freed(p);
    if (p.room_waiting > 0)
        p.room.notify_all();
}

// One block of a chunk is done with.
void release_block(decode_pool& p, segment_slot& s, const held_block& b)
{
    if (!b.chunk)
        return;
    --b.chunk->blocks;
    release_chunk(p, s, b.chunk);
}

// A spare chunk of that room: the slot's own first (the pages it touched
// for its last segment), else one another slot does not use; null when no
// slot has one. The slot's list has room for one more already.
std::unique_ptr<sample_chunk>* find_spare(decode_pool& p, segment_slot& s, size_t room)
{
    for (auto& c : s.chunks)
        if (!c->in_use && c->room == room)
            return &c;
    for (segment_slot& other : p.ring) {
        if (&other == &s)
            continue;
        for (auto it = other.chunks.begin(); it != other.chunks.end(); ++it) {
            if ((*it)->in_use || (*it)->room != room)
                continue;
            s.chunks.push_back(std::move(*it));
            other.chunks.erase(it);
            return &s.chunks.back();
        }
    }
    return nullptr;
}

// The slab a new chunk of that room is cut from: of those with room left,
// the one with the least, so that a slab is filled before the next is
// touched; null when none has room. Several workers that found no room map
// a slab each at the same time, and a chunk cut only from the last one
// mapped would leave the rest of the others unused for good, and more
// slabs mapped than the budget needs.
chunk_slab* slab_with_room(decode_pool& p, size_t room)
{
    chunk_slab* best = nullptr;
    for (chunk_slab& slab : p.slabs)
        if (slab.size - slab.used >= room && (!best || slab.size - slab.used < best->size - best->used))
            best = &slab;
    return best;
}

// A chunk with room for two blocks of the slot's file: a spare, or one cut
// from a slab. A new slab is mapped without the lock (the system may take
// its time); a slot that stopped reading meanwhile takes no chunk.
sample_chunk* take_chunk(decode_pool& p, lock_t& lk, segment_slot& s)
{
    const size_t room = chunk_room(s.file->first_channels, p.grid);
    // The slot's list has room for the chunk before anything changes.
    try {
        allocation_seam(p);
        s.chunks.reserve(s.chunks.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    sample_chunk* c = nullptr;
    if (std::unique_ptr<sample_chunk>* spare = find_spare(p, s, room)) {
        c = spare->get();
    } else {
        std::unique_ptr<sample_chunk> fresh(new (std::nothrow) sample_chunk);
        if (!fresh)
            return nullptr;
        chunk_slab* slab = slab_with_room(p, room);
        if (!slab) {
            chunk_slab mapped;
            mapped.size = std::max(slab_size, room);
            lk.unlock();
            mapped.data = static_cast<unsigned char*>(large_memory_alloc(mapped.size));
            lk.lock();
            if (!mapped.data)
                return nullptr;
            try {
                p.slabs.push_back(mapped);
            } catch (const std::bad_alloc&) {
                large_memory_free(mapped.data, mapped.size);
                return nullptr;
            }
            if (!is_reading(s.state))
                return nullptr;
            // Other workers may have mapped slabs meanwhile: the fullest
            // one with room is cut from first, so that the others stay
            // untouched.
            slab = slab_with_room(p, room);
        }
        fresh->data = slab->data + slab->used;
        slab->used += room;
        fresh->room = room;
        s.chunks.push_back(std::move(fresh));
        c = s.chunks.back().get();
    }
    c->in_use = true;
    c->used = 0;
    c->blocks = 0;
    c->sealed = false;
    s.held += c->room;
    p.held_total += c->room;
    p.held_peak = std::max(p.held_peak, p.held_total);
    return c;
}

// Ends the worker's filling of its chunk.
void seal_writing(decode_pool& p, segment_slot& s)
{
    if (!s.writing)
        return;
    s.writing->sealed = true;
    sample_chunk* c = s.writing;
    s.writing = nullptr;
    release_chunk(p, s, c);
}

// Drops every block a slot holds (the chunk its worker fills stays with
// the worker until it leaves).
void drop_blocks(decode_pool& p, segment_slot& s)
{
    for (const held_block& b : s.blocks)
        release_block(p, s, b);
    for (const held_block& b : s.overlap)
        release_block(p, s, b);
    s.blocks.clear();
    s.overlap.clear();
}

// A slot's reservation becomes what it holds: it gives up the rest, or
// covers what it took beyond it.
void keep_only_held(decode_pool& p, segment_slot& s) { budget_set(p.budget, s.reserved, s.held); }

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
    for (const segment_slot& s : p.ring)
        sum += s.reserved.bytes;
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

// ---- The ring and the file table

file_record* find_file(decode_pool& p, size_t index)
{
    for (size_t i = 0; i < p.file_count; ++i)
        if (p.files[i].index == index)
            return &p.files[i];
    return nullptr;
}

// A free record taken for list[index]; null when none is free.
file_record* claim_file(decode_pool& p, size_t index)
{
    file_record* f = find_file(p, no_file);
    if (!f)
        return nullptr;
    f->index = index;
    f->path = &(*p.list)[index];
    f->given_up = false;
    return f;
}

// A record nothing uses any more, of a file the writer is done with, is
// free again (its idle decoders closed first, see close_given_up).
void release_file_if_done(file_record& f)
{
    if (f.index == no_file || !f.given_up || f.users > 0 || !f.idle.empty())
        return;
    f.index = no_file;
    f.path = nullptr;
    f.stamp = file_stamp{};
    f.stamp_known = false;
    f.first_channels = 0;
    f.first_rate = 0;
    f.starts.clear();
    f.first_frame = f.end_frame = f.longest = 0;
    f.segments = f.assigned = f.joins = 0;
}

// A slot holds nothing and may take a segment again.
void free_slot(decode_pool& p, segment_slot& s)
{
    QUILLO_CHECK(s.held == 0 && s.reserved.bytes == 0 && s.blocks.empty() && s.overlap.empty() && !s.writing);
    set_state(s, slot_state::free);
    s.file = nullptr;
    s.error = slot_error::none;
    budget_freed(p);
    p.work.notify_all();
}

// Segment k of f takes the slot at the ring's tail.
void assign(decode_pool& p, segment_slot& s, file_record& f)
{
    const size_t k = f.assigned++;
    set_state(s, slot_state::queued);
    s.error = slot_error::none;
    s.file = &f;
    s.segment = k;
    s.order = p.tail++;
    s.from = k == 0 ? 0 : f.starts[k];
    s.to = k + 1 < f.starts.size() ? f.starts[k + 1] : f.last_to;
    s.estimate = 0;
    if (k > 0) {
        const int64_t end = s.to < 0 ? f.end_frame : s.to;
        s.estimate = segment_estimate(p, end - s.from, f.first_channels);
    }
    s.start = 0;
    s.end = -1;
    s.last_read = decoded_block{};
}

// Gives the free slots at the tail the next segments in the writer's
// order: the rest of the file at the cursor, then the files after it (as
// many as files_ahead allows), each only once the file before it has its
// plan.
void fill_ring(decode_pool& p)
{
    bool added = false;
    p.cursor = std::max(p.cursor, p.writer_file);
    while (p.cursor < p.list->size() && p.cursor <= p.writer_file + p.limits.files_ahead) {
        file_record* f = find_file(p, p.cursor);
        if (!f)
            f = claim_file(p, p.cursor);
        if (!f)
            break;
        if (f->given_up || (!unplanned(*f) && f->assigned >= f->segments)) {
            ++p.cursor;
            continue;
        }
        if (f->assigned > 0 && unplanned(*f))
            break;  // segment 0 plans the file first
        segment_slot& s = slot_at(p, p.tail);
        if (s.state != slot_state::free || p.tail - p.head >= p.ring.size())
            break;
        assign(p, s, *f);
        added = true;
    }
    if (added)
        p.work.notify_all();
}

// A slot's segment is not wanted any more: its blocks go, and it is free
// at once, or once its worker leaves.
void drop_slot(decode_pool& p, segment_slot& s, slot_state dead)
{
    drop_blocks(p, s);
    if (s.state == slot_state::abandoned)
        return;
    if (has_worker(s.state)) {
        keep_only_held(p, s);
        set_state(s, slot_state::abandoned);
        s.error = slot_error::not_needed;
    } else if (dead == slot_state::free) {
        free_slot(p, s);
    } else {
        if (s.state != slot_state::failed)
            fail(s, slot_error::not_needed);
        keep_only_held(p, s);
    }
}

// The writer is done with every file up to list[index] (or gave it up):
// all work on them stops, their slots go, and the ring moves on to the
// files after them. Their idle decoders are closed afterwards
// (close_given_up), once every change is made.
void abandon_through(decode_pool& p, size_t index)
{
    while (p.head < p.tail && slot_at(p, p.head).file->index <= index) {
        drop_slot(p, slot_at(p, p.head), slot_state::free);
        ++p.head;
    }
    for (size_t i = 0; i < p.file_count; ++i) {
        file_record& f = p.files[i];
        if (f.index == no_file || f.index > index)
            continue;
        f.given_up = true;
        release_file_if_done(f);
    }
    budget_freed(p);
    p.work.notify_all();
    p.room.notify_all();
    wake_writer(p);
}

// Closes the idle decoders of the files given up, without the lock (ov_clear
// frees much); the record is held meanwhile.
void close_given_up(decode_pool& p, lock_t& lk)
{
    for (size_t i = 0; i < p.file_count; ++i) {
        file_record& f = p.files[i];
        if (f.index == no_file || !f.given_up || f.idle.empty())
            continue;
        std::vector<decoder_ptr> closing = std::move(f.idle);
        f.idle.clear();
        ++f.users;
        lk.unlock();
        closing.clear();
        lk.lock();
        --f.users;
        release_file_if_done(f);
    }
}

// The writer moves on to list[index]: the files before it are done with.
void retire_before(decode_pool& p, lock_t& lk, size_t index)
{
    if (index > 0)
        abandon_through(p, index - 1);
    p.writer_file = std::max(p.writer_file, index);
    fill_ring(p);
    check_budget(p);
    close_given_up(p, lk);
}

// The writer is done with list[index] (whether it had the pool's decode or
// not): the pool moves on to the files after it.
void retire_through(decode_pool& p, lock_t& lk, size_t index)
{
    abandon_through(p, index);
    p.writer_file = std::max(p.writer_file, index + 1);
    fill_ring(p);
    check_budget(p);
    close_given_up(p, lk);
}

// The lowest queued slot in the writer's order may start when the budget
// has room for it (or nothing else holds any); none after it starts before
// it does, so no later task can take the budget an earlier one needs.
segment_slot* next_task(decode_pool& p)
{
    fill_ring(p);
    for (uint64_t q = p.head; q < p.tail; ++q) {
        segment_slot& s = slot_at(p, q);
        if (s.state != slot_state::queued)
            continue;
        const size_t need = s.segment == 0 ? static_cast<size_t>(p.limits.segment_bytes) : s.estimate;
        // The two segments the writer waits for next always start: what
        // holds the budget (the blocks it compares the second one's first
        // ones with) is given back only once they run.
        const bool waited_for = q < p.head + 2 && s.file->index == p.writer_file;
        if (!waited_for && !budget_admits(p.budget, need)) {
            p.budget_blocked = true;
            return nullptr;
        }
        budget_reserve(p.budget, s.reserved, need);
        set_state(s, s.segment == 0 ? slot_state::opening : slot_state::seeking);
        ++s.file->users;
        return &s;
    }
    return nullptr;
}

// ---- The plan (segment 0's worker, once it has opened the file)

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

planned_stretch stretch_of(const decode_pool& p, const file_record& f, OggVorbis_File* vf)
{
    const int64_t first_frame = decoder_first_position(vf);
    const int64_t total = std::max<int64_t>(ov_pcm_total(vf, -1), 0);
    const frame_range range = range_frames(p.setup.range, f.first_rate);
    const int64_t start = std::min(range.start, total);
    const int64_t end = range.end < 0 ? total : std::min(std::max(range.end, start), total);
    return {range_seek_from(vf, start), first_frame + start, first_frame + end, range.end < 0 || range.end >= total};
}

// The starts of a file's segments over the stretch: enough to keep every
// thread busy, but none so short that the seek costs much, nor so long that
// it holds much memory. Just {stretch.seek_from} when the file is to be
// decoded by one segment.
std::vector<int64_t> segment_starts(const decode_pool& p, const file_record& f, OggVorbis_File* vf,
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
    const int64_t bytes = static_cast<int64_t>(f.stamp.size);
    std::vector<int64_t> starts = {stretch.seek_from};
    if (!alike || total <= 0 || length <= 0 || f.first_channels <= 0 || total / 256 > bytes)
        return starts;
    const int64_t longest =
        p.limits.segment_bytes / (f.first_channels * static_cast<int64_t>(sample_bytes(p.grid)));
    // A file with files after it in the list shares the threads with the
    // ones decoded beside it: it is cut in as many fewer segments as files
    // run at once, each segment costing a seek and an overlap decoded twice.
    const int64_t files_beside =
        static_cast<int64_t>(std::min(p.list->size() - f.index, p.limits.files_ahead + 1));
    const int64_t wanted =
        length * files_beside / (static_cast<int64_t>(p.workers) * p.limits.segments_per_thread);
    const int64_t frames = std::min(longest, std::max(wanted, p.limits.min_segment_frames));
    if (frames < p.limits.min_segment_frames || length / frames < 2)
        return starts;
    // The end of the run's last file is cut finer, so that the threads run
    // out of work at about the same time.
    int64_t tail = 0;
    const int64_t fine = std::max(frames / 4, p.limits.min_segment_frames);
    if (f.index + 1 == p.list->size() && fine < frames)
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

// Plans the segments of a file whose first decoder is open, in segment 0's
// slot s; s's reservation becomes its segment's. False, with nothing
// planned, when memory cannot be had for the plan.
bool plan(decode_pool& p, segment_slot& s, OggVorbis_File* vf)
{
    file_record& f = *s.file;
    // The first stream as the writer's decoder takes it: the one its open
    // left it in (a link without audio before it is passed over).
    const vorbis_info* first = ov_info(vf, -1);
    f.first_channels = first ? first->channels : 0;
    f.first_rate = first ? first->rate : 0;
    const planned_stretch stretch = stretch_of(p, f, vf);
    try {
        allocation_seam(p);
        f.starts = segment_starts(p, f, vf, stretch);
    } catch (const std::bad_alloc&) {
        f.starts.clear();
        return false;
    }
    f.first_frame = decoder_first_position(vf);
    f.end_frame = stretch.end;
    f.segments = f.starts.size();
    s.from = f.starts[0];
    if (f.segments < 2) {
        // Decoded by segment 0 alone: its `to` stays -1.
        budget_set(p.budget, s.reserved, static_cast<size_t>(p.limits.segment_bytes));
        return true;
    }
    // The last segment stops at the block that holds the stretch's last
    // frame, unless the stretch goes to the file's end.
    f.last_to = stretch.to_end ? -1 : stretch.end - 1;
    const int64_t first_begin = f.starts[0] == 0 ? f.first_frame : f.starts[0];
    for (size_t k = 0; k < f.segments; ++k) {
        const int64_t begin = k == 0 ? first_begin : f.starts[k];
        const int64_t end = k + 1 < f.segments ? f.starts[k + 1] : f.last_to < 0 ? f.end_frame : f.last_to;
        f.longest = std::max(f.longest, end - begin);
    }
    s.to = f.starts[1];
    s.estimate = segment_estimate(p, s.to - first_begin, f.first_channels);
    budget_set(p.budget, s.reserved, s.estimate);
    return true;
}

// Segment 0's task begins here: opens the file and plans its segments.
// Its decoder, at the file's start, is returned whatever became of the
// slot (it goes on decoding only while reading): refused when the pool
// cannot decode the file, abandoned when the file was given up meanwhile.
decoder_ptr open_and_plan(decode_pool& p, lock_t& lk, segment_slot& s)
{
    file_record& f = *s.file;
    lk.unlock();
    std::unique_ptr<worker_input> in = open_worker_input(p, f);
    lk.lock();
    // The writer compares what it opened with this while Tremor still opens
    // the file: a file changed in between is given up at once.
    f.stamp = in ? in->stamp : file_stamp{};
    f.stamp_known = true;
    decoder_ptr vf;
    if (in && s.state == slot_state::opening) {
        lk.unlock();
        vf = open_worker_decoder(std::move(in));
        lk.lock();
    }
    if (s.state != slot_state::opening)
        return vf;
    if (!vf || !plan(p, s, vf.get())) {
        f.segments = 1;
        f.starts.clear();
        set_state(s, slot_state::refused);
        s.error = slot_error::cannot_open;
        wake_writer(p);
        return vf;
    }
    int64_t start = ov_pcm_tell(vf.get());
    if (s.from > 0) {
        // A range that begins later: segment 0 begins as the others do.
        const int first_channels = f.first_channels;
        p.work.notify_all();  // the file's other segments may take slots meanwhile
        lk.unlock();
        slot_error error = slot_error::none;
        std::vector<unsigned char> dropped;
        try {
            allocation_seam(p);
            dropped.resize(block_bytes(first_channels, p.grid));
            start = decoder_start_after(vf.get(), first_channels, p.grid, s.from, dropped.data());
            if (start < 0)
                error = slot_error::cannot_seek;
        } catch (const std::bad_alloc&) {
            error = slot_error::no_memory;
        }
        lk.lock();
        if (s.state != slot_state::opening)
            return vf;
        if (error != slot_error::none) {
            fail(s, error);
            wake_writer(p);
            return vf;
        }
    }
    s.start = start;
    set_state(s, slot_state::decoding);
    wake_writer(p);
    p.work.notify_all();  // the file's other segments may take slots now
    return vf;
}

// ---- The segment-start seek

// Any other segment's task begins here: a decoder of the file (an idle one,
// or a new one on the same contents) seeks to the segment's start and drops
// the rest of the packet it lands in, so the segment starts where a packet
// of the whole file's decode starts. The decoder is returned whatever became
// of the slot: it decodes only while the slot reads.
decoder_ptr seek_to_start(decode_pool& p, lock_t& lk, segment_slot& s)
{
    file_record& f = *s.file;
    decoder_ptr vf;
    if (!f.idle.empty()) {
        vf = std::move(f.idle.back());
        f.idle.pop_back();
    }
    const int64_t from = s.from;
    const int first_channels = f.first_channels;
    const file_stamp stamp = f.stamp;
    lk.unlock();
    slot_error error = slot_error::none;
    if (!vf) {
        std::unique_ptr<worker_input> in = open_worker_input(p, f);
        if (in && file_stamp_same(in->stamp, stamp))
            vf = open_worker_decoder(std::move(in));
        if (!vf)
            error = slot_error::cannot_open;
    }
    int64_t start = -1;
    if (vf) {
        std::vector<unsigned char> dropped;
        try {
            allocation_seam(p);
            dropped.resize(block_bytes(first_channels, p.grid));
            start = decoder_start_after(vf.get(), first_channels, p.grid, from, dropped.data());
            if (start < 0)
                error = slot_error::cannot_seek;
        } catch (const std::bad_alloc&) {
            error = slot_error::no_memory;
        }
    }
    lk.lock();
    if (s.state == slot_state::seeking && error != slot_error::none) {
        fail(s, error);
    } else if (s.state == slot_state::seeking) {
        s.start = start;
        set_state(s, slot_state::decoding);
    }
    wake_writer(p);
    return vf;
}

// ---- Where a segment stops: the one rule

// Where a read lies against the place its segment stops (`to`, where the
// next segment seeks to; -1 for the last). The read that holds `to` is the
// segment's last block, and its overlap follows it; a read that begins past
// `to` means positions that do not add up.
enum class read_place { before_stop, holds_stop, past_stop };

read_place place_of(int64_t to, int64_t before, int64_t after)
{
    if (to < 0 || after <= to)
        return read_place::before_stop;
    return before <= to ? read_place::holds_stop : read_place::past_stop;
}

// One read result, made without the lock.
struct read_result {
    held_block b;
    int64_t before = 0, after = 0;  // the decoder's position before and after the read
    read_verdict verdict = read_verdict::end;
};

// What a segment's worker knows of it between reads: all that decides what
// the next read does to it. Only its worker changes these while it reads.
struct segment_course {
    slot_state state = slot_state::decoding;  // decoding or overlapping
    size_t segment = 0;
    int64_t to = -1;
    size_t overlap_held = 0;
};

// Where a read's block goes.
enum class block_place { nowhere, body, overlap };

// What one read does to its segment.
struct read_step {
    slot_state next = slot_state::decoding;  // the segment's state after it
    slot_error error = slot_error::none;     // when next is failed
    block_place place = block_place::nowhere;
    bool last_read = false;                  // the read is the end of the stream
    bool whole_from_here = false;            // segment 0 goes on alone, the file decoded whole
};

// The rule of how a segment goes on, for the worker deciding how far to read
// and for the commit of what it read alike. Segment 0 of a split file that
// meets a failed read or the end before its stop is the file's own decode
// from its start, so it goes on alone to the end. A whole decode keeps
// every read up to one the writer's decode stops at. A segment keeps frames
// up to the read that holds its stop, then its overlap; anything else (an
// end before the stop, damage, a read past the stop, more than it has room
// for) ends it.
read_step step_of(const segment_course& c, const read_result& r, int overlap_blocks, bool over_reservation)
{
    read_step step;
    bool whole = c.segment == 0 && c.to < 0;
    if (c.segment == 0 && !whole && r.b.read.result <= 0) {
        step.whole_from_here = true;
        whole = true;
    }
    if (whole) {
        if (r.verdict == read_verdict::end) {
            step.next = slot_state::at_end;
            step.last_read = true;
            return step;
        }
        step.place = block_place::body;
        if (read_ends_decode(r.verdict)) {
            step.next = slot_state::failed;
            step.error = slot_error::damaged;
        }
        return step;
    }
    if (r.verdict == read_verdict::end) {
        if (c.state == slot_state::overlapping) {
            step.next = slot_state::overlap_cut;
        } else if (c.to < 0) {
            step.next = slot_state::at_end;
            step.last_read = true;
        } else {
            step.next = slot_state::failed;
            step.error = slot_error::not_met;
        }
        return step;
    }
    if (r.verdict != read_verdict::frames || over_reservation) {
        step.next = slot_state::failed;
        step.error = r.verdict != read_verdict::frames ? slot_error::damaged : slot_error::not_met;
        return step;
    }
    if (c.state == slot_state::overlapping) {
        step.place = block_place::overlap;
        step.next = static_cast<int>(c.overlap_held + 1) >= overlap_blocks ? slot_state::complete
                                                                           : slot_state::overlapping;
        return step;
    }
    step.place = block_place::body;
    switch (place_of(c.to, r.before, r.after)) {
    case read_place::before_stop:
        step.next = slot_state::decoding;
        break;
    case read_place::holds_stop:
        step.next = slot_state::overlapping;
        break;
    case read_place::past_stop:
        step.next = slot_state::failed;
        step.error = slot_error::not_met;
        break;
    }
    return step;
}

// The course after a step.
void advance(segment_course& c, const read_step& step)
{
    if (step.whole_from_here)
        c.to = -1;
    if (step.place == block_place::overlap)
        ++c.overlap_held;
    c.state = step.next;
}

segment_course course_of(const segment_slot& s)
{
    segment_course c;
    c.state = s.state;
    c.segment = s.segment;
    c.to = s.to;
    c.overlap_held = s.overlap.size();
    return c;
}

// ---- Decoding a segment: read a batch without the lock, commit it under
// the lock, wait for room

struct read_batch {
    unsigned char* out = nullptr;  // where the first read goes: the worker's chunk, past `used`
    int room = 0;                  // reads the chunk has room for (at most reads_per_lock)
    segment_course course;         // the segment as the batch began
    int count = 0;                 // reads made
    read_result reads[reads_per_lock];
};

// Under the lock: a chunk with room for the largest block and the batch
// that fills it; false when no chunk can be had (the segment fails) or the
// slot stopped reading while a slab was mapped.
bool begin_batch(decode_pool& p, lock_t& lk, segment_slot& s, read_batch* batch)
{
    const size_t block_room = block_bytes(s.file->first_channels, p.grid);
    if (!s.writing || s.writing->room - s.writing->used < block_room) {
        seal_writing(p, s);
        s.writing = take_chunk(p, lk, s);
        if (!s.writing) {
            if (is_reading(s.state))
                fail(s, slot_error::no_memory);
            return false;
        }
    }
    batch->room = std::min(reads_per_lock, static_cast<int>((s.writing->room - s.writing->used) / block_room));
    batch->out = s.writing->data + s.writing->used;
    batch->course = course_of(s);
    batch->count = 0;
    return true;
}

// Without the lock: reads into the chunk as many blocks as it has room for,
// and no more than the segment can use (step_of).
void read_blocks(decode_pool& p, const file_record& f, OggVorbis_File* vf, int* failures_in_a_row, read_batch* batch)
{
    unsigned char* out = batch->out;
    segment_course course = batch->course;
    while (batch->count < batch->room) {
        read_result& r = batch->reads[batch->count++];
        r.b = held_block{};
        r.before = ov_pcm_tell(vf);
        decoder_read(vf, f.first_channels, p.grid, out, &r.b.read);
        r.after = ov_pcm_tell(vf);
        r.verdict = judge_read(r.b.read, f.first_channels, f.first_rate, failures_in_a_row);
        out += r.b.read.sample_count * sample_bytes(p.grid);
        if (r.verdict != read_verdict::frames)
            return;
        advance(course, step_of(course, r, p.limits.overlap_blocks, false));
        if (!is_reading(course.state))
            return;
    }
}

// Counts a stored block's samples into the chunk they were read into. The
// block is stored first: a store that fails for memory changes nothing.
void keep(segment_slot& s, held_block& b)
{
    if (b.read.sample_count == 0)
        return;
    b.chunk = s.writing;
    b.offset = s.writing->used;
    s.writing->used += b.read.sample_count * sample_bytes(b.read.grid);
    ++s.writing->blocks;
}

// Segment 0 of a split file goes on alone: its overlap becomes blocks like
// the others, and the file's other segments are not needed.
void decode_whole_from_here(decode_pool& p, segment_slot& s0)
{
    allocation_seam(p);
    std::deque<held_block> all = s0.blocks;
    all.insert(all.end(), s0.overlap.begin(), s0.overlap.end());
    s0.blocks.swap(all);
    s0.overlap.clear();
    s0.to = -1;
    s0.end = -1;
    set_state(s0, slot_state::decoding);
    file_record& f = *s0.file;
    f.segments = f.assigned;
    for (uint64_t q = s0.order + 1; q < p.tail && slot_at(p, q).file == &f; ++q)
        drop_slot(p, slot_at(p, q), slot_state::failed);
}

// Puts one read result where it belongs (step_of).
void commit_read(decode_pool& p, segment_slot& s, read_result& r)
{
    try {
        if (decoded_whole(s) && s.held > s.reserved.bytes) {
            // Held beyond its reservation only while the writer takes it.
            budget_reserve(p.budget, s.reserved, s.held);
        }
        const read_step step = step_of(course_of(s), r, p.limits.overlap_blocks, s.held > s.reserved.bytes);
        if (step.whole_from_here)
            decode_whole_from_here(p, s);
        if (step.place != block_place::nowhere) {
            allocation_seam(p);
            if (step.place == block_place::body) {
                s.blocks.push_back(r.b);
                keep(s, s.blocks.back());
            } else {
                s.overlap.push_back(r.b);
                keep(s, s.overlap.back());
            }
        }
        if (step.last_read)
            s.last_read = r.b.read;
        if (step.next == slot_state::overlapping && s.state == slot_state::decoding)
            s.end = r.after;
        if (step.next == slot_state::failed)
            fail(s, step.error);
        else
            set_state(s, step.next);
    } catch (const std::bad_alloc&) {
        // No memory to hold the block: the segment ends before it, and the
        // writer decodes on from there itself.
        fail(s, slot_error::no_memory);
    }
}

// Whether what a worker just did to s lets the writer go on: enough blocks
// of the slot it hands out (or its end, or its failure), or, once that slot
// is finished, the first blocks of the next one, for the junction. A wake
// for anything less only costs the writer a switch of threads.
bool writer_can_go_on(decode_pool& p, const segment_slot& s)
{
    if (s.order == p.head)
        return !is_reading(s.state) || s.blocks.size() >= writer_wake_blocks;
    if (s.order != p.head + 1)
        return false;
    const segment_slot& head = slot_at(p, p.head);
    return is_finished(head.state) &&
           (!is_reading(s.state) || s.blocks.size() >= head.overlap.size());
}

// Under the lock: the batch's blocks go to the segment in the order they
// were read, each counted into the chunk where it was read (keep()).
void commit_batch(decode_pool& p, segment_slot& s, read_batch* batch)
{
    for (int i = 0; i < batch->count && is_reading(s.state); ++i)
        commit_read(p, s, batch->reads[i]);
    if (writer_can_go_on(p, s))
        wake_writer(p);
}

// Under the lock: the whole file's decode holds at most its reservation
// beyond what the writer has taken, and waits for it to take more.
void wait_for_room(decode_pool& p, lock_t& lk, const segment_slot& s)
{
    const size_t most =
        std::max(static_cast<size_t>(p.limits.segment_bytes), 3 * chunk_room(s.file->first_channels, p.grid));
    while (decoded_whole(s) && is_reading(s.state) && s.held > most) {
        ++p.room_waiting;
        p.room.wait(lk);
        --p.room_waiting;
    }
}

// Decodes the slot's segment until it stops reading: finished, failed, or
// abandoned.
void decode_segment(decode_pool& p, lock_t& lk, segment_slot& s, OggVorbis_File* vf)
{
    int failures_in_a_row = 0;
    read_batch batch;
    while (is_reading(s.state) && begin_batch(p, lk, s, &batch)) {
        lk.unlock();
        read_blocks(p, *s.file, vf, &failures_in_a_row, &batch);
        lk.lock();
        commit_batch(p, s, &batch);
        wait_for_room(p, lk, s);
    }
}

// The worker leaves its slot: what the segment does not hold goes back, an
// abandoned slot is freed (or stays failed, in the writer's order), and the
// decoder is kept for the file's next segment when it can be.
void leave_slot(decode_pool& p, lock_t& lk, segment_slot& s, decoder_ptr vf)
{
    file_record& f = *s.file;
    QUILLO_CHECK(!is_reading(s.state) && s.state != slot_state::opening && s.state != slot_state::seeking);
    // The chunk this worker fills may have taken the segment beyond its
    // reservation (a segment that reads more than planned fails at that
    // read): covered, so that it goes back out of the reservation.
    if (s.held > s.reserved.bytes)
        budget_reserve(p.budget, s.reserved, s.held);
    seal_writing(p, s);
    if (s.state == slot_state::abandoned) {
        drop_blocks(p, s);
        keep_only_held(p, s);
        if (s.order < p.head)
            free_slot(p, s);
        else
            fail(s, slot_error::not_needed);
    } else {
        keep_only_held(p, s);
        const bool done_well = s.state == slot_state::complete || s.state == slot_state::overlap_cut ||
                               s.state == slot_state::at_end;
        if (vf && done_well && !decoded_whole(s) && !f.given_up) {
            try {
                allocation_seam(p);
                f.idle.push_back(std::move(vf));
            } catch (const std::bad_alloc&) {
                // Closed below; the next segment opens its own.
            }
        }
    }
    wake_writer(p);
    p.work.notify_all();
    close_unlocked(lk, vf);
    --f.users;
    release_file_if_done(f);
}

// A task left by an allocation that failed where none was looked for: its
// segment ends, as after damage, and the writer decodes on from its blocks.
void end_without_memory(segment_slot& s)
{
    if (s.state == slot_state::opening) {
        s.file->segments = 1;
        s.file->starts.clear();
        set_state(s, slot_state::refused);
        s.error = slot_error::no_memory;
    } else if (has_worker(s.state) && s.state != slot_state::abandoned) {
        fail(s, slot_error::no_memory);
    }
}

// One task: the slot's segment, from opening (or seeking) to its end.
void run_slot(decode_pool& p, lock_t& lk, segment_slot& s)
{
    decoder_ptr vf;
    try {
        vf = s.segment == 0 ? open_and_plan(p, lk, s) : seek_to_start(p, lk, s);
        if (vf && is_reading(s.state))
            decode_segment(p, lk, s, vf.get());
    } catch (const std::bad_alloc&) {
        if (!lk.owns_lock())
            lk.lock();
        end_without_memory(s);
    }
    leave_slot(p, lk, s, std::move(vf));
    check_budget(p);
}

void worker_main(decode_pool* pool)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    for (;;) {
        segment_slot* s = nullptr;
        while (!p.stopping && !(s = next_task(p)))
            p.work.wait(lk);
        if (!s)
            break;
        run_slot(p, lk, *s);
        wake_writer(p);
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

// ---- The writer

// Whether the next segment carries on where s ends: it starts at s's end and
// its first blocks are those s decoded past its end, position and samples.
// Two decoders that give the same frames for the same positions over two
// whole packets are in the same state there (a packet's frames are its own
// window overlapped with its predecessor's), so from there on the later
// segment gives what the earlier one would have; hence at least two blocks
// (decode_pool_start_with refuses fewer).
bool joins(const segment_slot& s, const segment_slot& next)
{
    if (s.state != slot_state::complete && s.state != slot_state::overlap_cut)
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
    return s.state != slot_state::overlap_cut ||
           (next.state == slot_state::at_end && next.blocks.size() == s.overlap.size());
}

// Whether the segment after s has begun far enough to be compared with s's
// overlap, or has failed.
bool next_ready(const segment_slot& s, const segment_slot& next)
{
    return next.state == slot_state::failed ||
           (is_started(next.state) && (is_finished(next.state) || next.blocks.size() >= s.overlap.size()));
}

// Every block of the writer's batch goes back, the one handed out last
// included: the caller is done with it once it asks again.
void give_back_batch(decode_pool& p, pool_file& f)
{
    for (const held_block& b : f.batch)
        release_block(p, *f.from, b);
    f.batch.clear();
    f.from = nullptr;
    f.next = 0;
}

// Hands out the next block of the batch (without the lock).
void hand_out(pool_file& f, decoded_block* out)
{
    held_block& b = f.batch[f.next++];
    b.read.samples = b.chunk ? b.chunk->data + b.offset : nullptr;
    *out = b.read;
    ++f.delivered;
}

// What one look at the writer's file finds.
enum class writer_step {
    block,     // the next block, handed out
    wait,      // nothing yet: wait for the workers
    end,       // the end of the stream, in *out
    fallback,  // no more blocks can be shown to be the file's (a slot's error, or no junction)
};

// The writer's one step: the next block of the slot at the head; once that
// slot is finished, its junction with the next one decides whether the
// writer goes on into that one (and the head slot is free again).
writer_step look(decode_pool& p, pool_file& f, decoded_block* out)
{
    file_record& file = *f.file;
    if (file.given_up || p.stopping)
        return writer_step::fallback;
    for (;;) {
        if (p.head == p.tail)
            return writer_step::wait;
        segment_slot& s = slot_at(p, p.head);
        QUILLO_CHECK(s.file == &file);
        if (!s.blocks.empty()) {
            // Every block the slot has, taken at once.
            f.batch.swap(s.blocks);
            f.from = &s;
            hand_out(f, out);
            return writer_step::block;
        }
        if (s.state == slot_state::failed || s.state == slot_state::refused)
            return writer_step::fallback;
        if (s.state == slot_state::at_end) {
            *out = s.last_read;
            return writer_step::end;
        }
        if (!is_finished(s.state))
            return writer_step::wait;
        // Finished without reaching the end of the stream: only the next
        // segment, joined, can go on from here.
        if (s.to < 0)
            return writer_step::fallback;
        if (p.head + 1 == p.tail)
            return file.assigned < file.segments ? writer_step::wait : writer_step::fallback;
        const segment_slot& next = slot_at(p, p.head + 1);
        if (next.file != &file)
            return writer_step::fallback;
        if (!next_ready(s, next))
            return writer_step::wait;
        if (!joins(s, next))
            return writer_step::fallback;
        for (const held_block& b : s.overlap)
            release_block(p, s, b);
        s.overlap.clear();
        ++file.joins;
        free_slot(p, s);
        ++p.head;
        fill_ring(p);
        check_budget(p);
    }
}

// The writer's file gives no more blocks: the pool is done with it.
pool_answer give_up(decode_pool& p, lock_t& lk, pool_file& f)
{
    give_back_batch(p, f);
    abandon_through(p, f.file->index);
    check_budget(p);
    close_given_up(p, lk);
    return pool_answer::fallback;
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
        abandon_through(*pool, no_file - 1);
        close_given_up(*pool, lk);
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
    // The ring holds what the budget admits, with room for every thread to
    // have a segment running and one finished, and the two the writer waits
    // for beyond the budget.
    const size_t by_budget = limits.segment_bytes > 0 ? limits.budget_bytes / static_cast<size_t>(limits.segment_bytes) : 0;
    const size_t slots = std::max(by_budget, 2 * static_cast<size_t>(threads)) + 2;
    try {
        pool->ring = std::vector<segment_slot>(slots);
        pool->file_count = limits.files_ahead + 1 + static_cast<size_t>(threads);
        pool->files.reset(new file_record[pool->file_count]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    {
        lock_t lk(pool->lock);
        fill_ring(*pool);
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

pool_file_ptr pool_file_open(decode_pool* pool, size_t index, const file_stamp& stamp)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    QUILLO_CHECK(!p.leased);
    retire_before(p, lk, index);
    file_record* f = find_file(p, index);
    while (f && !f->given_up && unplanned(*f)) {
        // A worker that opened other contents (a file cut or replaced since)
        // is not waited for: its reads fail once the file is given up.
        if (f->stamp_known && !file_stamp_same(f->stamp, stamp))
            break;
        if (!writer_wait(p, lk))
            break;
    }
    pool_file_ptr out;
    if (f && !f->given_up && !unplanned(*f) && !refused(*f) && file_stamp_same(f->stamp, stamp))
        out.reset(new (std::nothrow) pool_file);
    if (!out) {
        retire_through(p, lk, index);
        return nullptr;
    }
    out->pool = &p;
    out->file = f;
    ++f->users;
    p.leased = true;
    return out;
}

void pool_file_close::operator()(pool_file* f) const
{
    decode_pool& p = *f->pool;
    {
        lock_t lk(p.lock);
        give_back_batch(p, *f);
        file_record& file = *f->file;
        --file.users;
        p.leased = false;
        retire_through(p, lk, file.index);
        release_file_if_done(file);
    }
    delete f;
}

pool_answer pool_file_next(pool_file* file, decoded_block* out, size_t* delivered)
{
    pool_file& f = *file;
    decode_pool& p = *f.pool;
    if (f.next < f.batch.size()) {
        hand_out(f, out);
        return pool_answer::block;
    }
    lock_t lk(p.lock);
    give_back_batch(p, f);
    for (;;) {
        *delivered = f.delivered;
        switch (look(p, f, out)) {
        case writer_step::block:
            check_budget(p);
            return pool_answer::block;
        case writer_step::end:
            return pool_answer::end;
        case writer_step::fallback:
            return give_up(p, lk, f);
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
    const file_record& f = *file->file;
    return {std::max<size_t>(f.starts.size(), 1), f.joins, f.longest};
}

decode_pool_usage decode_pool_usage_of(decode_pool* pool)
{
    lock_t lk(pool->lock);
    size_t cut = 0;
    for (const chunk_slab& slab : pool->slabs)
        cut += slab.used;
    return {pool->budget.total, pool->budget.peak, pool->held_peak, pool->budget.largest, cut};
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
