#include "output/byte_sink.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_seek.h"
#include "platform/file_truncate.h"

namespace {

// Gathered pieces that may wait for the writing thread at once, so that
// packing never waits for one write to end.
constexpr size_t writes_in_flight = 4;

struct piece {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;  // bytes to write
    size_t room = 0;  // bytes it holds
};

}  // namespace

// The writes of a sink, made in order on a thread of its own. A write the
// stream takes only part of ends the sink: the pieces after it are dropped
// unwritten.
struct byte_sink {
    FILE* stream = nullptr;
    size_t item = 1;        // bytes of one sample
    bool seekable = false;  // put_at and cut may be used
    piece gathering;        // the piece being gathered on the caller's thread
    bool broken = false;    // the caller's side has failed (memory, or a refusal seen)

    std::mutex lock;                   // guards the fields below
    std::condition_variable changed;   // a piece handed over, written, or the end
    std::thread thread;                // started with the first piece handed over
    std::deque<piece> queue;           // handed over, not yet written; the front is being written
    std::vector<piece> spare;          // written, to gather into again
    bool ending = false;               // the thread is to end
    // Bytes the stream has taken, all writes together: changed under the
    // lock, read without it (the dither asks after every block).
    std::atomic<uint64_t> taken{0};
    bool refused = false;              // a write was taken only in part
    int error = 0;                     // its errno
};

void byte_sink_close::operator()(byte_sink* sink) const
{
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->ending = true;
    }
    sink->changed.notify_all();
    if (sink->thread.joinable())
        sink->thread.join();
    delete sink;
}

namespace {

void writer_main(byte_sink* w)
{
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->changed.wait(guard, [w] { return !w->queue.empty() || w->ending; });
        if (w->queue.empty())
            return;
        unsigned char* data = w->queue.front().data.get();
        const size_t items = w->queue.front().size / w->item;
        guard.unlock();
        const size_t written = std::fwrite(data, w->item, items, w->stream);
        const int error = written == items ? 0 : errno;
        guard.lock();
        w->taken += static_cast<uint64_t>(written) * w->item;
        w->spare.push_back(std::move(w->queue.front()));
        w->queue.pop_front();
        if (error != 0 || written != items) {
            // Nothing after the refusal goes out.
            w->refused = true;
            w->error = error;
            for (auto& p : w->queue)
                w->spare.push_back(std::move(p));
            w->queue.clear();
        }
        w->changed.notify_all();
    }
}

// What the writing thread has done (its lock held): false when the stream
// refused part of a write. The reason is told on this thread.
bool take_results(byte_sink* w)
{
    if (!w->refused)
        return true;
    errno = w->error;
    w->broken = true;
    w->gathering.size = 0;
    return false;
}

// Waits until every piece handed over is written.
bool wait_written(byte_sink* w)
{
    std::unique_lock<std::mutex> guard(w->lock);
    w->changed.wait(guard, [w] { return w->queue.empty(); });
    return take_results(w);
}

// Writes the gathered piece on this thread (when no writing thread can be had).
bool write_here(byte_sink* w)
{
    const size_t items = w->gathering.size / w->item;
    const size_t written = std::fwrite(w->gathering.data.get(), w->item, items, w->stream);
    const int error = errno;
    w->gathering.size = 0;
    std::lock_guard<std::mutex> guard(w->lock);
    w->taken += static_cast<uint64_t>(written) * w->item;
    if (written == items)
        return true;
    w->refused = true;
    w->error = error;
    return take_results(w);
}

// Hands the gathered piece to the writing thread, waiting while as many
// pieces as may wait are waiting; a written one comes back to gather the
// next bytes. False when a write failed.
bool hand_over(byte_sink* w)
{
    if (w->gathering.size == 0)
        return wait_written(w);
    if (!w->thread.joinable()) {
        try {
            w->thread = std::thread(writer_main, w);
        } catch (...) {
            return write_here(w);
        }
    }
    {
        std::unique_lock<std::mutex> guard(w->lock);
        w->changed.wait(guard, [w] { return w->queue.size() < writes_in_flight || w->refused; });
        if (!take_results(w))
            return false;
        try {
            w->queue.push_back(std::move(w->gathering));
        } catch (const std::bad_alloc&) {
            // Written here, after the pieces before it.
            w->changed.wait(guard, [w] { return w->queue.empty(); });
            if (!take_results(w))
                return false;
            guard.unlock();
            return write_here(w);
        }
        w->gathering = piece{};
        if (!w->spare.empty()) {
            w->gathering = std::move(w->spare.back());
            w->spare.pop_back();
        }
        w->gathering.size = 0;
    }
    w->changed.notify_all();
    return true;
}

byte_sink_ptr open_sink(FILE* stream, size_t item, bool seekable)
{
    byte_sink_ptr sink(new (std::nothrow) byte_sink);
    if (!sink)
        return nullptr;
    sink->stream = stream;
    sink->item = item > 0 ? item : 1;
    sink->seekable = seekable;
    return sink;
}

}  // namespace

byte_sink_ptr byte_sink_open(FILE* stream, size_t item, bool seekable) { return open_sink(stream, item, seekable); }

byte_sink_ptr byte_sink_open_sequential(FILE* stream, size_t item) { return open_sink(stream, item, false); }

unsigned char* byte_sink_room(byte_sink* sink, size_t bytes)
{
    if (sink->broken)
        return nullptr;
    piece& p = sink->gathering;
    if (p.size + bytes > p.room) {
        // Room for a whole write and the block that ends it; the bytes are
        // written over before they are read, so they are not cleared.
        const size_t room = byte_sink_write_size + bytes;
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[room]);
        if (!grown) {
            sink->broken = true;
            errno = ENOMEM;
            return nullptr;
        }
        if (p.size > 0)
            std::memcpy(grown.get(), p.data.get(), p.size);
        p.data = std::move(grown);
        p.room = room;
    }
    return p.data.get() + p.size;
}

bool byte_sink_commit(byte_sink* sink, size_t bytes)
{
    if (sink->broken)
        return false;
    sink->gathering.size += bytes;
    return sink->gathering.size < byte_sink_write_size || hand_over(sink);
}

size_t byte_sink_gathered(const byte_sink* sink) { return sink->gathering.size; }

bool byte_sink_finish(byte_sink* sink)
{
    if (sink->broken) {
        wait_written(sink);
        return false;
    }
    return hand_over(sink) && wait_written(sink);
}

void byte_sink_abandon(byte_sink* sink)
{
    sink->broken = true;
    sink->gathering.size = 0;
}

bool byte_sink_put(byte_sink* sink, const void* bytes, size_t size)
{
    if (sink->thread.joinable() && !wait_written(sink))
        return false;
    return std::fwrite(bytes, 1, size, sink->stream) == size;
}

uint64_t byte_sink_taken(byte_sink* sink) { return sink->taken.load(std::memory_order_acquire); }

bool byte_sink_failed(byte_sink* sink)
{
    std::lock_guard<std::mutex> guard(sink->lock);
    if (sink->refused)
        errno = sink->error;
    return sink->refused;
}

bool byte_sink_put_at(byte_sink* sink, uint64_t offset, const void* bytes, size_t size)
{
    return sink->seekable && std::fflush(sink->stream) == 0 && file_seek(sink->stream, offset) == 0 &&
           std::fwrite(bytes, 1, size, sink->stream) == size && std::fflush(sink->stream) == 0;
}

bool byte_sink_cut(byte_sink* sink, uint64_t length)
{
    return sink->seekable && file_truncate(sink->stream, length) == 0;
}

bool byte_sink_to_end(byte_sink* sink) { return sink->seekable && file_seek_end(sink->stream) == 0; }

bool byte_sink_seekable(const byte_sink* sink) { return sink->seekable; }
