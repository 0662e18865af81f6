#include "frontend/decode_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include <tremor/ivorbisfile.h>

#include "frontend/pcm_reader.h"

namespace {

// Blocks of a segment's neighbour that must match before the neighbour is
// used, the size of one segment's decoded audio, and how much may be held.
constexpr decode_pool_limits default_limits = {
    96u * 1024 * 1024,   // budget_bytes
    2 * 1024 * 1024,     // segment_bytes
    128 * 1024,          // min_segment_frames
    2,                   // overlap_blocks
    4,                   // files_ahead
    4,                   // segments_per_thread
};

// Segments of one file at most.
constexpr int64_t max_segments = 65536;

// Samples a chunk holds, unless one block of many channels needs more.
constexpr size_t chunk_samples = 128 * 1024;

struct decoder_close {
    void operator()(OggVorbis_File* vf) const
    {
        ov_clear(vf);
        delete vf;
    }
};
using decoder_ptr = std::unique_ptr<OggVorbis_File, decoder_close>;

// A decoder on path, when it names a regular file with Ogg Vorbis in it.
decoder_ptr open_decoder(const std::string& path, file_stamp* stamp)
{
    FILE* in = open_regular_file(path.c_str());
    if (!in)
        return nullptr;
    *stamp = file_stamp_of(in);
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf || ov_open(in, vf.get(), nullptr, 0) < 0) {
        std::fclose(in);
        return nullptr;
    }
    return decoder_ptr(vf.release());
}

}  // namespace

// The samples of consecutive blocks of one segment, in one piece of memory
// that goes round: the pool keeps the chunks the writer is done with for the
// next blocks, so that decoding allocates nothing once it runs.
struct sample_chunk {
    std::unique_ptr<int16_t[]> data;  // the samples
    size_t room = 0;                  // samples it holds
    size_t used = 0;                  // samples written into it
    size_t blocks = 0;                // blocks in it not yet handed out and done with
    bool sealed = false;              // its worker writes no more into it
};

// One read result the pool holds, its samples in a chunk.
struct held_block {
    long result = 0;                  // frames (> 0), or a negative decoder code
    int link = 0;                     // logical stream
    int channels = 0;                 // that stream's channel count
    long rate = 0;                    // that stream's rate
    sample_chunk* chunk = nullptr;    // where its samples are; null: none
    size_t offset = 0;                // first sample in the chunk
    size_t count = 0;                 // samples
};

namespace {

// One read, as the writing thread's block reader makes it: room for
// block_frames frames of the first stream's channel count, at out.
void read_one(OggVorbis_File* vf, int first_channels, int16_t* out, held_block* b)
{
    int link = 0;
    const long bytes = ov_read(vf, reinterpret_cast<char*>(out), block_frames * first_channels * 2, &link);
    if (bytes <= 0) {
        b->result = bytes;
        return;
    }
    const vorbis_info* vi = ov_info(vf, -1);
    b->link = link;
    b->channels = vi ? vi->channels : 0;
    b->rate = vi ? vi->rate : 0;
    b->result = bytes / 2 / (b->channels > 0 ? b->channels : 1);
    // A stream in another shape ends the file's decode there; its samples
    // are never used.
    if (b->channels == first_channels && b->channels > 0)
        b->count = static_cast<size_t>(b->result) * static_cast<size_t>(b->channels);
}

const int16_t* samples_of(const held_block& b) { return b.chunk ? b.chunk->data.get() + b.offset : nullptr; }

bool same_block(const held_block& a, const held_block& b)
{
    return a.result == b.result && a.link == b.link && a.channels == b.channels && a.rate == b.rate &&
           a.count == b.count &&
           (a.count == 0 || std::memcmp(samples_of(a), samples_of(b), a.count * sizeof(int16_t)) == 0);
}

}  // namespace

// One stretch of a file, decoded by one worker.
struct segment_state {
    int64_t from = 0;        // where its worker seeks to; 0 for the first
    int64_t to = -1;         // where the next one seeks to; -1 for the last
    size_t estimate = 0;     // the most it can hold, which it reserves when it starts
    size_t reserved = 0;     // budget held for it
    size_t held = 0;         // bytes of blocks held, overlap included
    bool probed = false;     // start is known, or the segment has failed
    bool finished = false;   // its worker is done with it
    bool failed = false;     // what comes after its blocks cannot be used
    bool at_eof = false;     // its last read gave the end of the stream
    bool reached_end = false;  // it has decoded the block that holds `to`
    bool overlap_eof = false;  // the stream ended within the overlap
    int64_t start = 0;       // position of its first block
    int64_t end = -1;        // position after the block that holds `to`
    std::deque<held_block> blocks;       // decoded, not yet handed out
    std::vector<held_block> overlap;     // the blocks after `end`, to check the next one against
    std::vector<std::unique_ptr<sample_chunk>> chunks;  // where its blocks' samples are
    sample_chunk* writing = nullptr;     // the chunk its worker fills, while it runs
};

struct file_job {
    enum class state { waiting, planned, unusable };
    decode_pool* pool = nullptr;       // the pool it belongs to
    size_t index = 0;                  // in the list
    const std::string* path = nullptr; // the input
    state st = state::waiting;         // whether the plan is made
    file_stamp stamp;                  // the contents the plan was made for
    int first_channels = 0;            // channel count of the first stream
    bool whole = false;                // one decode of the whole file, no segments joined
    bool done = false;                 // the writer is finished with it: stop
    size_t plan_reserved = 0;          // budget held while the plan is made
    std::vector<std::unique_ptr<segment_state>> segments;  // in order; segment 0 from the start
    std::vector<decoder_ptr> idle;     // decoders of this file not in use
    size_t current = 0;                // the segment being handed out
    size_t delivered = 0;              // results handed out
    held_block handed;                 // the last block handed out, in use until the next is asked for
    size_t handed_segment = 0;         // the segment it came from
};

struct decode_pool {
    const std::vector<std::string>* list = nullptr;
    decode_pool_limits limits{};
    int workers = 0;                          // worker threads started
    std::mutex lock;                          // guards everything below and in the jobs
    std::condition_variable work;             // idle workers: a task may be admitted, or the pool stops
    std::condition_variable ready;            // the writer: a block, a plan or an end is there
    std::condition_variable room;             // a whole-file decode: the writer has taken blocks
    bool writer_waiting = false;              // the writer waits on ready
    int room_waiting = 0;                     // workers waiting on room
    bool budget_blocked = false;              // the next task waits for budget the writer frees
    std::vector<std::unique_ptr<sample_chunk>> free_chunks;  // chunks to fill again
    std::vector<std::thread> threads;
    std::map<size_t, std::shared_ptr<file_job>> jobs;  // by list index, created ahead
    std::set<std::pair<size_t, size_t>> pending;       // (file, segment) not yet admitted
    size_t reserved_total = 0;                // budget held by all segments
    size_t writer_file = 0;                   // the file being written
    size_t next_job = 0;                      // the next list index to make a job for
    bool stopping = false;                    // the pool is being stopped
};

namespace {

using lock_t = std::unique_lock<std::mutex>;

// Wakes the writer when it waits for the pool.
void wake_writer(decode_pool& p)
{
    if (p.writer_waiting)
        p.ready.notify_one();
}

size_t chunk_bytes(const sample_chunk& c) { return c.room * sizeof(int16_t); }

// Samples a chunk of a stream of that many channels holds.
size_t chunk_room(int channels)
{
    return std::max(chunk_samples, 2 * static_cast<size_t>(block_frames) * static_cast<size_t>(channels));
}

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
        s.reserved -= bytes;
        p.reserved_total -= bytes;
        (*it)->used = 0;
        (*it)->sealed = false;
        p.free_chunks.push_back(std::move(*it));
        s.chunks.erase(it);
        if (p.budget_blocked) {
            p.budget_blocked = false;
            p.work.notify_one();
        }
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
sample_chunk* take_chunk(decode_pool& p, segment_state& s, int channels)
{
    const size_t room = chunk_room(channels);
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
        c->data.reset(new (std::nothrow) int16_t[room]);
        if (!c->data)
            return nullptr;
        c->room = room;
    }
    s.held += chunk_bytes(*c);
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

void writer_wait(decode_pool& p, lock_t& lk)
{
    p.writer_waiting = true;
    p.ready.wait(lk);
    p.writer_waiting = false;
}

// The most a segment can hold: its frames and a few blocks on either side
// (the packet it ends in, its overlap), in whole chunks, with the room a
// chunk may leave unused at its end.
size_t segment_estimate(const decode_pool& p, int64_t frames, int channels)
{
    const size_t room = chunk_room(channels);
    const int64_t f = frames + static_cast<int64_t>(p.limits.overlap_blocks + 3) * block_frames;
    const size_t samples = static_cast<size_t>(f) * static_cast<size_t>(channels);
    const size_t per_chunk = room - static_cast<size_t>(block_frames) * static_cast<size_t>(channels);
    return (samples / per_chunk + 2) * room * sizeof(int16_t);
}

// Stops all work on a job and gives back everything it holds.
void cancel_job(decode_pool& p, file_job& job)
{
    if (job.done)
        return;
    job.done = true;
    for (auto it = p.pending.begin(); it != p.pending.end();) {
        if (it->first == job.index)
            it = p.pending.erase(it);
        else
            ++it;
    }
    p.reserved_total -= job.plan_reserved;
    job.plan_reserved = 0;
    if (job.handed_segment < job.segments.size())
        release_block(p, *job.segments[job.handed_segment], job.handed);
    job.handed = held_block{};
    for (auto& s : job.segments) {
        drop_blocks(p, *s);
        // What is left is reserved but not held, or the chunk a worker fills.
        p.reserved_total -= s->reserved - s->held;
        s->reserved = s->held;
    }
    job.idle.clear();
    p.work.notify_all();
    wake_writer(p);
}

// Makes jobs for the files the workers may decode ahead.
void make_jobs(decode_pool& p)
{
    const size_t limit = std::min(p.list->size(), p.writer_file + 1 + p.limits.files_ahead);
    if (p.next_job < p.writer_file)
        p.next_job = p.writer_file;
    for (; p.next_job < limit; ++p.next_job) {
        auto job = std::make_shared<file_job>();
        job->pool = &p;
        job->index = p.next_job;
        job->path = &(*p.list)[p.next_job];
        job->segments.push_back(std::make_unique<segment_state>());
        p.jobs[p.next_job] = job;
        p.pending.insert({p.next_job, 0});
    }
    p.work.notify_all();
}

// A task may start when every file before it has its plan (so no later task
// can take the budget an earlier one needs) and the budget has room for it
// (or nothing else holds any).
bool next_task(decode_pool& p, std::shared_ptr<file_job>* job_out, size_t* segment_out, size_t* need_out)
{
    while (!p.pending.empty()) {
        const auto key = *p.pending.begin();
        auto found = p.jobs.find(key.first);
        if (found == p.jobs.end() || found->second->done) {
            p.pending.erase(p.pending.begin());
            continue;
        }
        for (const auto& [index, job] : p.jobs) {
            if (index >= key.first)
                break;
            if (!job->done && job->st == file_job::state::waiting)
                return false;
        }
        file_job& job = *found->second;
        size_t need;
        if (key.second == 0)
            need = static_cast<size_t>(p.limits.segment_bytes);
        else
            need = job.segments[key.second]->estimate;
        // The segment the writer waits for next always starts: what holds the
        // budget (the blocks it compares that segment's first ones with) is
        // given back only once it runs.
        const bool waited_for = key.first == p.writer_file && key.second <= job.current + 1;
        if (!waited_for && p.reserved_total > 0 && p.reserved_total + need > p.limits.budget_bytes) {
            p.budget_blocked = true;
            return false;
        }
        p.pending.erase(p.pending.begin());
        *job_out = found->second;
        *segment_out = key.second;
        *need_out = need;
        return true;
    }
    return false;
}

// Plans the segments of a job whose first decoder is open.
void plan(decode_pool& p, file_job& job, OggVorbis_File* vf, size_t plan_need)
{
    const vorbis_info* first = ov_info(vf, 0);
    job.first_channels = first ? first->channels : 0;
    segment_state& s0 = *job.segments[0];
    int64_t total = ov_pcm_total(vf, -1);
    bool alike = first != nullptr && ov_seekable(vf);
    const long links = ov_streams(vf);
    for (long i = 1; alike && i < links; ++i) {
        const vorbis_info* vi = ov_info(vf, static_cast<int>(i));
        alike = vi && vi->channels == first->channels && vi->rate == first->rate;
    }
    // A length far beyond what the file's bytes can hold comes from damaged
    // granule positions: such a file is decoded whole.
    const int64_t bytes = static_cast<int64_t>(job.stamp.size);
    // Segments enough to keep every thread busy, but none so short that the
    // seek costs much, nor so long that it holds much memory.
    std::vector<int64_t> starts = {0};
    if (alike && total > 0 && job.first_channels > 0 && total / 256 <= bytes) {
        const int64_t longest = p.limits.segment_bytes / (job.first_channels * 2);
        const int64_t wanted = total / (static_cast<int64_t>(p.workers) * p.limits.segments_per_thread);
        const int64_t frames = std::min(longest, std::max(wanted, p.limits.min_segment_frames));
        if (frames >= p.limits.min_segment_frames && total / frames >= 2) {
            // The end of the run's last file is cut finer, so that the
            // threads run out of work at about the same time.
            int64_t tail = 0;
            const int64_t fine = std::max(frames / 4, p.limits.min_segment_frames);
            if (job.index + 1 == p.list->size() && fine < frames)
                tail = std::min(total / 2, static_cast<int64_t>(p.workers) * frames / 2);
            const int64_t body = total - tail;
            const int64_t body_count = std::min<int64_t>(std::max<int64_t>(body / frames, 1), max_segments);
            for (int64_t k = 1; k < body_count; ++k)
                starts.push_back(body * k / body_count);
            const int64_t tail_count = std::min<int64_t>(tail / fine, max_segments);
            for (int64_t k = 0; k < tail_count; ++k)
                starts.push_back(body + tail * k / tail_count);
        }
    }
    job.whole = starts.size() < 2;
    // The plan's reservation becomes the first segment's.
    p.reserved_total -= plan_need;
    job.plan_reserved = 0;
    if (job.whole) {
        s0.reserved = static_cast<size_t>(p.limits.segment_bytes);
        p.reserved_total += s0.reserved;
        return;
    }
    const int channels = job.first_channels;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t from = starts[k];
        const int64_t to = k + 1 < starts.size() ? starts[k + 1] : -1;
        if (k > 0) {
            job.segments.push_back(std::make_unique<segment_state>());
            p.pending.insert({job.index, k});
        }
        segment_state& s = *job.segments[k];
        s.from = from;
        s.to = to;
        s.estimate = segment_estimate(p, (to < 0 ? total : to) - from, channels);
        if (k == 0) {
            s.reserved = s.estimate;
            p.reserved_total += s.reserved;
        }
    }
    p.work.notify_all();
}

// Counts a block's samples into the chunk they were read into.
void keep(segment_state& s, held_block& b)
{
    if (b.count == 0)
        return;
    b.chunk = s.writing;
    b.offset = s.writing->used;
    s.writing->used += b.count;
    ++s.writing->blocks;
}

// Puts one read result where it belongs. False when the segment is done.
bool take_result(decode_pool& p, file_job& job, size_t k, int64_t before, int64_t after, held_block&& b)
{
    segment_state& s = *job.segments[k];
    if (s.failed)
        return false;
    const bool first = k == 0;
    if (b.result <= 0 && first && !job.whole) {
        // The first segment is the file's own decode from its start: after
        // a failed read (or an end before the next segment's start) it goes
        // on alone to the end, and the segments after it are not needed.
        job.whole = true;
        for (held_block& o : s.overlap)
            s.blocks.push_back(o);
        s.overlap.clear();
        s.reached_end = false;
        for (size_t i = 1; i < job.segments.size(); ++i) {
            segment_state& other = *job.segments[i];
            drop_blocks(p, other);
            p.reserved_total -= other.reserved - other.held;
            other.reserved = other.held;
            other.failed = true;
            p.pending.erase({job.index, i});
        }
        s.to = -1;
    }
    if (first && job.whole) {
        if (s.held > s.reserved) {
            // Held beyond its reservation only while the writer takes it.
            p.reserved_total += s.held - s.reserved;
            s.reserved = s.held;
        }
        const bool end = b.result == 0;
        if (end) {
            s.at_eof = true;
        } else {
            keep(s, b);
            s.blocks.push_back(b);
        }
        return !end;
    }
    if (b.result < 0) {
        s.failed = true;
        return false;
    }
    if (b.result == 0) {
        if (s.reached_end)
            s.overlap_eof = true;
        else if (s.to < 0)
            s.at_eof = true;
        else
            s.failed = true;
        return false;
    }
    if (s.held > s.reserved) {
        // More than a segment of this length can give: positions that do
        // not add up.
        s.failed = true;
        return false;
    }
    if (!s.reached_end) {
        keep(s, b);
        s.blocks.push_back(b);
        if (s.to >= 0 && before <= s.to && s.to < after) {
            s.reached_end = true;
            s.end = after;
        } else if (s.to >= 0 && before > s.to) {
            s.failed = true;
            return false;
        }
        return true;
    }
    keep(s, b);
    s.overlap.push_back(b);
    return static_cast<int>(s.overlap.size()) < p.limits.overlap_blocks;
}

// Decodes one segment (and, for the first, makes the file's plan).
void run_task(decode_pool& p, lock_t& lk, const std::shared_ptr<file_job>& job_ref, size_t k, size_t need)
{
    file_job& job = *job_ref;
    decoder_ptr vf;
    if (k == 0) {
        job.plan_reserved = need;
        p.reserved_total += need;
        lk.unlock();
        file_stamp stamp;
        vf = open_decoder(*job.path, &stamp);
        lk.lock();
        job.stamp = stamp;
        if (!vf || job.done) {
            p.reserved_total -= job.plan_reserved;
            job.plan_reserved = 0;
            job.st = file_job::state::unusable;
            wake_writer(p);
            p.work.notify_all();
            lk.unlock();
            vf.reset();
            lk.lock();
            return;
        }
        plan(p, job, vf.get(), need);
        job.st = file_job::state::planned;
        job.segments[0]->probed = true;
        job.segments[0]->start = ov_pcm_tell(vf.get());
        wake_writer(p);
    } else {
        segment_state& s = *job.segments[k];
        s.reserved = s.estimate;
        p.reserved_total += s.reserved;
        if (!job.idle.empty()) {
            vf = std::move(job.idle.back());
            job.idle.pop_back();
        }
        lk.unlock();
        bool ok = true;
        if (!vf) {
            file_stamp stamp;
            vf = open_decoder(*job.path, &stamp);
            ok = vf && file_stamp_same(stamp, job.stamp);
        }
        if (ok) {
            // Seek, and drop the rest of the packet it lands in: the segment
            // starts at a packet boundary of the whole file's decode.
            std::vector<int16_t> dropped_samples(static_cast<size_t>(block_frames) *
                                                 static_cast<size_t>(job.first_channels));
            held_block dropped;
            ok = ov_pcm_seek(vf.get(), s.from) == 0;
            if (ok) {
                read_one(vf.get(), job.first_channels, dropped_samples.data(), &dropped);
                ok = dropped.result > 0;
            }
        }
        const int64_t start = ok ? ov_pcm_tell(vf.get()) : 0;
        lk.lock();
        s.probed = true;
        s.start = start;
        if (!ok || job.done) {
            s.failed = true;
            s.finished = true;
            p.reserved_total -= s.reserved - s.held;
            s.reserved = s.held;
            wake_writer(p);
            lk.unlock();
            vf.reset();
            lk.lock();
            return;
        }
        wake_writer(p);
    }

    segment_state& s = *job.segments[k];
    const size_t block_room = static_cast<size_t>(block_frames) * static_cast<size_t>(job.first_channels);
    bool more = true;
    int failures_in_a_row = 0;
    while (more && !job.done && !p.stopping && !s.failed) {
        // Each read goes straight into the chunk, which must have room for
        // the largest block.
        if (!s.writing || s.writing->room - s.writing->used < block_room) {
            seal_writing(p, s);
            s.writing = take_chunk(p, s, job.first_channels);
            if (!s.writing) {
                s.failed = true;
                break;
            }
        }
        int16_t* out = s.writing->data.get() + s.writing->used;
        held_block b;
        lk.unlock();
        const int64_t before = ov_pcm_tell(vf.get());
        read_one(vf.get(), job.first_channels, out, &b);
        const int64_t after = ov_pcm_tell(vf.get());
        // Where the writer gives the file up, decoding goes no further: a
        // decoder that failed to set up must not be read again.
        failures_in_a_row = b.result < 0 ? failures_in_a_row + 1 : 0;
        const bool last = b.result < 0 && read_ends_decode(b.result, failures_in_a_row);
        lk.lock();
        if (job.done || p.stopping)
            break;
        more = take_result(p, job, k, before, after, std::move(b)) && !last;
        wake_writer(p);
        // The whole file's decode holds at most its reservation beyond what
        // the writer has taken.
        const size_t most = std::max(static_cast<size_t>(p.limits.segment_bytes),
                                     3 * chunk_room(job.first_channels) * sizeof(int16_t));
        while (job.whole && k == 0 && !job.done && !p.stopping && s.held > most) {
            ++p.room_waiting;
            p.room.wait(lk);
            --p.room_waiting;
        }
    }
    s.finished = true;
    seal_writing(p, s);
    if (!job.done) {
        p.reserved_total -= s.reserved - s.held;
        s.reserved = s.held;
        if (!s.failed && !job.whole)
            job.idle.push_back(std::move(vf));
    }
    wake_writer(p);
    p.work.notify_all();
    lk.unlock();
    vf.reset();
    lk.lock();
}

void worker_main(decode_pool* pool)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    for (;;) {
        std::shared_ptr<file_job> job;
        size_t k = 0, need = 0;
        while (!p.stopping && !next_task(p, &job, &k, &need))
            p.work.wait(lk);
        if (p.stopping)
            return;
        run_task(p, lk, job, k, need);
        wake_writer(p);
        p.work.notify_all();
    }
}

}  // namespace

void decode_pool_stop::operator()(decode_pool* pool) const
{
    {
        lock_t lk(pool->lock);
        pool->stopping = true;
        for (auto& [index, job] : pool->jobs)
            cancel_job(*pool, *job);
        pool->work.notify_all();
        pool->ready.notify_all();
        pool->room.notify_all();
    }
    for (std::thread& t : pool->threads)
        t.join();
    delete pool;
}

const decode_pool_limits& decode_pool_default_limits() { return default_limits; }

decode_pool_ptr decode_pool_start_with(const std::vector<std::string>& list, int threads,
                                       const decode_pool_limits& limits)
{
    decode_pool_ptr pool(new (std::nothrow) decode_pool);
    if (!pool || threads < 1)
        return nullptr;
    pool->list = &list;
    pool->limits = limits;
    pool->workers = threads;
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

decode_pool_ptr decode_pool_start(const std::vector<std::string>& list, int threads)
{
    return decode_pool_start_with(list, threads, default_limits);
}

file_job* decode_pool_take(decode_pool* pool, size_t index, const file_stamp& stamp)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    auto found = p.jobs.find(index);
    if (found == p.jobs.end())
        return nullptr;
    file_job& job = *found->second;
    while (!job.done && job.st == file_job::state::waiting)
        writer_wait(p, lk);
    if (job.done || job.st == file_job::state::unusable || !file_stamp_same(job.stamp, stamp)) {
        cancel_job(p, job);
        return nullptr;
    }
    return &job;
}

// Whether the next segment carries on where s ends: it starts at s's end and
// its first blocks are those s decoded past its end.
bool joins(const segment_state& s, const segment_state& next)
{
    if (s.failed || next.start != s.end || next.blocks.size() < s.overlap.size())
        return false;
    for (size_t i = 0; i < s.overlap.size(); ++i)
        if (!same_block(s.overlap[i], next.blocks[i]))
            return false;
    // Where the stream ended within s's overlap, next must end there too.
    return !s.overlap_eof || (next.finished && next.at_eof && next.blocks.size() == s.overlap.size());
}

pool_answer pool_stream_next(file_job* job_ptr, decoded_block* out, size_t* delivered)
{
    file_job& job = *job_ptr;
    decode_pool& p = *job.pool;
    lock_t lk(p.lock);
    // The block handed out before is done with.
    if (job.handed_segment < job.segments.size())
        release_block(p, *job.segments[job.handed_segment], job.handed);
    job.handed = held_block{};
    for (;;) {
        *delivered = job.delivered;
        if (job.done || job.st == file_job::state::unusable || p.stopping) {
            cancel_job(p, job);
            return pool_answer::fallback;
        }
        if (job.st == file_job::state::waiting) {
            writer_wait(p, lk);
            continue;
        }
        segment_state& s = *job.segments[job.current];
        if (!s.blocks.empty()) {
            const held_block b = s.blocks.front();
            s.blocks.pop_front();
            job.handed = b;
            job.handed_segment = job.current;
            out->result = b.result;
            out->link = b.link;
            out->channels = b.channels;
            out->rate = b.rate;
            out->samples = samples_of(b);
            out->sample_count = b.count;
            ++job.delivered;
            return pool_answer::block;
        }
        if (s.failed && !(job.whole && job.current == 0)) {
            cancel_job(p, job);
            return pool_answer::fallback;
        }
        if (!s.finished) {
            writer_wait(p, lk);
            continue;
        }
        if (s.at_eof)
            return pool_answer::end;
        if (job.whole || job.current + 1 >= job.segments.size()) {
            // Stopped without reaching the end of the stream.
            cancel_job(p, job);
            return pool_answer::fallback;
        }
        segment_state& next = *job.segments[job.current + 1];
        const bool next_ready = next.failed || (next.probed && (next.finished || next.blocks.size() >= s.overlap.size()));
        if (!next_ready) {
            writer_wait(p, lk);
            continue;
        }
        if (!joins(s, next)) {
            cancel_job(p, job);
            return pool_answer::fallback;
        }
        for (const held_block& b : s.overlap)
            release_block(p, s, b);
        s.overlap.clear();
        ++job.current;
        if (p.budget_blocked) {
            p.budget_blocked = false;
            p.work.notify_one();
        }
    }
}

pool_stream_info pool_stream_describe(file_job* job)
{
    lock_t lk(job->pool->lock);
    return {job->segments.size(), job->current};
}

void decode_pool_done(decode_pool* pool, size_t index)
{
    decode_pool& p = *pool;
    lock_t lk(p.lock);
    auto found = p.jobs.find(index);
    if (found != p.jobs.end()) {
        cancel_job(p, *found->second);
        p.jobs.erase(found);
    }
    p.writer_file = index + 1;
    make_jobs(p);
}
