#include "output/audio_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_remove.h"
#include "platform/file_seek.h"
#include "platform/file_truncate.h"
#include "platform/stdio_mode.h"
#include "samples/output_format.h"

namespace {

// Largest size field the header states: 256 below 2^32.
constexpr double size_limit = 4294967040.0;

// On a little-endian host a word's memory image already is its file layout.
inline bool host_is_little_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

unsigned bytes_per_sample(const audio_file* file) { return static_cast<unsigned>(file->format->bytes_per_sample); }

void put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The binary32 bytes of f, least significant first, composed from its
// frexp() parts so that the layout does not depend on the host.
void put_float(unsigned char* p, float f)
{
    p[0] = p[1] = p[2] = p[3] = 0;
    if (f == 0.0f || f != f)
        return;
    int e = 0;
    const double m = std::frexp(std::fabs(static_cast<double>(f)), &e);
    const unsigned s = f < 0.0f ? 1 : 0;
    const unsigned biased = static_cast<unsigned>(e + 126);
    const uint32_t fraction = static_cast<uint32_t>(m * 16777216.0) & 0x7FFFFF;
    p[0] = static_cast<unsigned char>(fraction);
    p[1] = static_cast<unsigned char>(fraction >> 8);
    p[2] = static_cast<unsigned char>(((fraction >> 16) & 0x7F) | ((biased & 1) << 7));
    p[3] = static_cast<unsigned char>(((biased >> 1) & 0x7F) | (s << 7));
}

void convert(const audio_file* file, const void* packed, size_t count, unsigned char* out)
{
    switch (file->format->word) {
    case packed_word::byte8: {
        const uint8_t* in = static_cast<const uint8_t*>(packed);
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<unsigned char>(in[i] + 128);
        break;
    }
    case packed_word::int16: {
        if (host_is_little_endian()) {
            std::memcpy(out, packed, count * 2);
            break;
        }
        const int16_t* in = static_cast<const int16_t*>(packed);
        for (size_t i = 0; i < count; ++i)
            put16(out + 2 * i, static_cast<uint16_t>(in[i]));
        break;
    }
    case packed_word::int32: {
        const int32_t* in = static_cast<const int32_t*>(packed);
        const size_t b = bytes_per_sample(file);
        if (b == 4 && host_is_little_endian()) {
            std::memcpy(out, packed, count * 4);
            break;
        }
        // The low b bytes of each word, least significant first.
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = static_cast<uint32_t>(in[i]);
            for (size_t k = 0; k < b; ++k)
                out[b * i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        break;
    }
    case packed_word::float32: {
        const float* in = static_cast<const float*>(packed);
        for (size_t i = 0; i < count; ++i)
            put_float(out + 4 * i, in[i]);
        break;
    }
    }
}

}  // namespace

namespace {

// Whether a header states this length: 0 stands for "not stated" unless it
// is known to be exact, and a length from the limit on cannot be stated.
bool length_is_stated(uint64_t length, bool exact)
{
    return (length != 0 || exact) && static_cast<double>(length) < size_limit;
}

void compose_header(const audio_file* file, uint64_t data_length, bool exact, unsigned char out[44])
{
    const unsigned b = bytes_per_sample(file);
    // Worked out in double so that L + 36 cannot wrap. The RIFF size counts
    // the pad byte that follows an odd data chunk; a stream that states no
    // length gets none.
    double length = static_cast<double>(data_length);
    if (data_length == 0 && !exact)
        length = 2147483647.0;
    const double pad = length_is_stated(data_length, exact) && data_length % 2 == 1 ? 1.0 : 0.0;
    const uint32_t riff_size =
        length + 36.0 + pad < size_limit ? static_cast<uint32_t>(length + 36.0 + pad) : 0xFFFFFF00u;
    const uint32_t data_size = length < size_limit ? static_cast<uint32_t>(length) : 0xFFFFFF00u;

    std::memcpy(out, "RIFF", 4);
    put32(out + 4, riff_size);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, file->format->wav_format_tag);
    put16(out + 22, static_cast<uint32_t>(file->channels) & 0xFFFF);
    put32(out + 24, file->sample_rate);
    put32(out + 28, file->sample_rate * static_cast<uint32_t>(file->channels) * b);
    put16(out + 32, (b * static_cast<uint32_t>(file->channels)) & 0xFFFF);
    put16(out + 34, static_cast<uint32_t>(file->format->bits_per_sample) & 0xFFFF);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_size);
}

int write_header(audio_file* file, uint64_t data_length, bool exact)
{
    unsigned char header[44];
    compose_header(file, data_length, exact, header);
    return static_cast<int>(std::fwrite(header, sizeof header, 1, file->stream));
}

// Sends the header that waited for the first bytes of standard output. False
// when the stream refused it: nothing more goes out then.
bool send_header(audio_file* file, uint64_t data_length, bool exact)
{
    file->header_pending = false;
    file->header_unstated = !length_is_stated(data_length, exact);
    if (write_header(file, data_length, exact) == 1)
        return true;
    file->write_failed = true;
    file->data_length = file->written_length;
    file->pending_size = 0;
    return false;
}

}  // namespace

bool audio_file_can_state(uint64_t length) { return static_cast<double>(length) < size_limit; }

void audio_file_header_bytes(const audio_file* file, unsigned char out[44])
{
    compose_header(file, file->data_length, file->length_exact, out);
}

int audio_file_write_header(audio_file* file)
{
    return write_header(file, file->data_length, file->length_exact);
}

audio_file* audio_file_open(const char* path, uint32_t sample_rate, int channels, int format_code,
                            int with_header, uint64_t expected_length, stdout_header stdout_mode)
{
    const output_format* format = output_format_lookup(format_code);
    if (!format)
        return nullptr;
    std::unique_ptr<audio_file> file(new (std::nothrow) audio_file);
    if (!file)
        return nullptr;
    file->format = format;
    file->sample_rate = sample_rate;
    file->channels = channels;
    file->with_header = with_header;
    file->data_length = expected_length;
    file->stated_length = expected_length;

    if (path) {
        // Unbuffered: the gathered blocks go to the system in one write, so
        // what a write reports accepted is what the file holds, even on a
        // full disk.
        file->stream = std::fopen(path, "wb");
        if (file->stream)
            std::setvbuf(file->stream, nullptr, _IONBF, 0);
        file->settled = true;
    } else {
        stdout_set_binary();
        file->stream = stdout;
        uint64_t at = 0;
        if (stdout_mode == stdout_header::settled_if_seekable && stdout_is_rewritable_file(&at)) {
            file->settled = true;
            file->header_at = at;
        }
    }
    if (!file->stream)
        return nullptr;
    if (with_header == 1) {
        // A header that is settled at close goes out now, so that the file
        // is a WAV file while it grows; one sent ahead waits for the first
        // bytes, and states the truth if the stream ends before them.
        if (!file->settled) {
            file->header_pending = true;
        } else if (write_header(file.get(), expected_length, false) != 1) {
            file->write_failed = true;
            file->header_missing = path != nullptr;
        }
        file->data_length = 0;
    }
    return file.release();
}

// The writes of a file, made in order on a thread of its own while the next
// bytes gather: up to writes_in_flight gathered buffers wait for it, so that
// converting never waits for one write to end. A write the stream takes only
// part of ends the file: the buffers after it are dropped unwritten.
struct audio_file_writer {
    std::mutex lock;                         // guards the fields below
    std::condition_variable changed;         // a buffer handed over, written, or the end
    std::thread thread;                      // started with the first buffer
    FILE* stream = nullptr;                  // the file's stream
    size_t item = 1;                         // bytes of one sample
    struct piece {
        std::unique_ptr<unsigned char[]> data;
        size_t size = 0;  // bytes to write
        size_t room = 0;  // bytes it holds
    };
    std::deque<piece> queue;                 // handed over, not yet written; the front is being written
    std::vector<piece> spare;                // written, to gather into again
    bool writing = false;                    // the front of the queue is being written
    bool ending = false;                     // the thread is to end
    uint64_t taken = 0;                      // bytes the stream has taken, all writes together
    bool refused = false;                    // a write was taken only in part
    int error = 0;                           // its errno
};

void audio_file_writer_stop::operator()(audio_file_writer* writer) const
{
    {
        std::lock_guard<std::mutex> guard(writer->lock);
        writer->ending = true;
    }
    writer->changed.notify_all();
    if (writer->thread.joinable())
        writer->thread.join();
    delete writer;
}

namespace {

// Gathered buffers that may wait for the writing thread at once.
constexpr size_t writes_in_flight = 4;

void writer_main(audio_file_writer* w)
{
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->changed.wait(guard, [w] { return !w->queue.empty() || w->ending; });
        if (w->queue.empty())
            return;
        w->writing = true;
        unsigned char* data = w->queue.front().data.get();
        const size_t items = w->queue.front().size / w->item;
        guard.unlock();
        const size_t written = std::fwrite(data, w->item, items, w->stream);
        const int error = written == items ? 0 : errno;
        guard.lock();
        w->writing = false;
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

// Takes what the writing thread has done into the file (w's lock held):
// false when the stream refused part of a write, which is then all the file
// gets. The reason is told on this thread.
bool take_results(audio_file* file, audio_file_writer* w)
{
    file->written_length = w->taken;
    if (!w->refused)
        return true;
    errno = w->error;
    file->data_length = file->written_length;
    file->pending_size = 0;
    file->write_failed = true;
    return false;
}

// Waits until every write handed over is done, and takes their results.
bool take_write(audio_file* file)
{
    audio_file_writer* w = file->writer.get();
    if (!w)
        return true;
    std::unique_lock<std::mutex> guard(w->lock);
    w->changed.wait(guard, [w] { return w->queue.empty(); });
    return take_results(file, w);
}

// Hands the gathered bytes to the writing thread, waiting while as many
// buffers as may wait are waiting; a written buffer comes back to gather
// the next bytes. False when an earlier write failed.
bool hand_over(audio_file* file)
{
    if (file->pending_size == 0)
        return take_write(file);
    if (!file->writer) {
        std::unique_ptr<audio_file_writer, audio_file_writer_stop> w(new (std::nothrow) audio_file_writer);
        if (!w)
            return false;
        w->stream = file->stream;
        w->item = bytes_per_sample(file);
        try {
            w->thread = std::thread(writer_main, w.get());
        } catch (...) {
            return false;
        }
        file->writer = std::move(w);
    }
    audio_file_writer* w = file->writer.get();
    {
        std::unique_lock<std::mutex> guard(w->lock);
        w->changed.wait(guard, [w] { return w->queue.size() < writes_in_flight || w->refused; });
        if (!take_results(file, w))
            return false;
        audio_file_writer::piece p;
        p.data = std::move(file->pending);
        p.size = file->pending_size;
        p.room = file->pending_room;
        try {
            w->queue.push_back(std::move(p));
        } catch (const std::bad_alloc&) {
            file->pending = std::move(p.data);
            return false;
        }
        if (!w->spare.empty()) {
            file->pending = std::move(w->spare.back().data);
            file->pending_room = w->spare.back().room;
            w->spare.pop_back();
        } else {
            file->pending_room = 0;
        }
    }
    w->changed.notify_all();
    file->pending_size = 0;
    return true;
}

// Writes the gathered bytes on this thread (when no writing thread can be had).
bool write_here(audio_file* file)
{
    const size_t b = bytes_per_sample(file);
    const size_t items = file->pending_size / b;
    const size_t written = std::fwrite(file->pending.get(), b, items, file->stream);
    file->pending_size = 0;
    file->written_length += static_cast<uint64_t>(written) * b;
    if (written == items)
        return true;
    file->data_length = file->written_length;
    file->write_failed = true;
    return false;
}

// Starts the write of what is gathered. False when the stream refused bytes.
bool start_write(audio_file* file)
{
    if (file->header_pending && !send_header(file, file->stated_length, false))
        return false;
    if (hand_over(file))
        return true;
    return !file->write_failed && write_here(file);
}

}  // namespace

int audio_file_flush(audio_file* file)
{
    if (file->write_failed)
        return -1;
    // The end of the stream, before its first bytes went out: the header can
    // state exactly what follows.
    if (file->header_pending && !send_header(file, file->data_length, true))
        return -1;
    if (!start_write(file) || !take_write(file))
        return -1;
    return 0;
}

size_t audio_file_write(audio_file* file, const void* packed, size_t count)
{
    if (!file->format || count == 0 || file->write_failed)
        return 0;
    const size_t b = bytes_per_sample(file);
    const size_t at = file->pending_size;
    if (at + count * b > file->pending_room) {
        // Room for a whole write and the block that ends it; the bytes are
        // written over before they are read, so they are not cleared.
        const size_t room = audio_file_write_size + count * b;
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[room]);
        if (!grown) {
            file->write_failed = true;
            return 0;
        }
        if (at > 0)
            std::memcpy(grown.get(), file->pending.get(), at);
        file->pending = std::move(grown);
        file->pending_room = room;
    }
    convert(file, packed, count, file->pending.get() + at);
    file->pending_size = at + count * b;
    file->data_length += static_cast<uint64_t>(count) * b;
    if (file->pending_size >= audio_file_write_size && !start_write(file))
        return 0;
    return count;
}

namespace {

// The pad byte after an odd data chunk, at offset (the end of the data).
bool write_pad_byte(FILE* stream, uint64_t offset)
{
    return file_seek(stream, offset) == 0 && std::fputc(0, stream) != EOF;
}

// Finishes a stream whose header is rewritten in place: cut back to whole
// frames after a refused write, the pad byte, the header with the final
// length. Returns 0 or -1.
int settle(audio_file* file)
{
    int result = 0;
    if (file->write_failed) {
        // A refused write can leave part of a frame in the file. Keep whole
        // frames only, and cut the file there, so that the header states
        // exactly the samples that follow it.
        const uint64_t frame =
            file->channels > 0 ? bytes_per_sample(file) * static_cast<uint64_t>(file->channels) : 0;
        if (frame > 0)
            file->data_length -= file->data_length % frame;
        if (file_truncate(file->stream, file->header_at + 44 + file->data_length) != 0)
            result = -1;
    }
    const uint64_t end = file->header_at + 44 + file->data_length;
    if (file->data_length % 2 == 1 && length_is_stated(file->data_length, true) &&
        !write_pad_byte(file->stream, end))
        result = -1;
    file->length_exact = true;
    if (std::fflush(file->stream) != 0 || file_seek(file->stream, file->header_at) != 0 ||
        audio_file_write_header(file) != 1 || std::fflush(file->stream) != 0)
        result = -1;
    // Whatever comes after goes after the stream, not over it.
    if (file_seek_end(file->stream) != 0)
        result = -1;
    return result;
}

}  // namespace

int audio_file_close(audio_file* file, const char* path, bool* removed)
{
    std::unique_ptr<audio_file> owned(file);
    if (removed)
        *removed = false;
    int result = 0;
    audio_file_flush(file);
    file->writer.reset();
    if (file->header_missing) {
        // A full disk or a size limit took less than the header: there is
        // nothing to settle, and a file that is no WAV file is not left
        // behind. A device (/dev/full) or a link's target stays.
        const bool own = file_named_by(file->stream, path);
        if (std::fclose(file->stream) != 0 || !own || std::remove(path) != 0)
            return -1;
        if (removed)
            *removed = true;
        return 0;
    }
    if (file->with_header == 1 && file->settled) {
        if (settle(file) != 0)
            result = -1;
    } else if (file->with_header == 1 && !file->write_failed && !file->header_unstated &&
               file->data_length % 2 == 1 && std::fputc(0, file->stream) == EOF) {
        result = -1;
    }
    if (path) {
        if (std::fclose(file->stream) != 0)
            result = -1;
    } else if (std::fflush(file->stream) != 0) {
        result = -1;
    }
    return result;
}
