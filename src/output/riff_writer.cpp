#include "output/riff_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_remove.h"
#include "platform/stdio_mode.h"
#include "samples/output_format.h"

struct riff_writer {
    FILE* stream = nullptr;                 // the named file, or standard output
    const output_format* format = nullptr;  // the sample format's row
    uint32_t sample_rate = 0;               // frames per second
    int channels = 0;                       // interleaved channels
    uint64_t data_length = 0;               // sample bytes taken: the stream's and those gathered for it
    uint64_t stated_length = 0;             // what a header sent before the end states: the expected length
    uint64_t header_at = 0;                 // where the header starts in the stream
    uint64_t size_limit = riff_largest_size;  // the largest RIFF size a plain WAV header states
    size_t header_size = 44;                // 44, or riff_rf64_header_size for an RF64 header
    bool rf64 = false;                      // the header is RF64 (its sizes in the ds64 chunk)
    bool failed = false;                    // the header at open or a later write was refused or short
    bool header_missing = false;            // a named file's header at open did not go out whole: no WAV
                                            // file, which close removes
    bool header_pending = false;            // standard output: the header waits for the first bytes
    bool header_unstated = false;           // the header that went out states no length: no pad byte follows
    bool settled = false;                   // the header is rewritten with the final length at close
    sink_layout layout = sink_layout::wav;  // header and pad byte, none, or no stream at all
    std::vector<unsigned char> dropped;     // discard: the room the packer writes into
    byte_sink_ptr sink;                     // where the bytes go; null for discard
};

namespace {

// Largest size field the header states: 256 below 2^32.
constexpr double size_limit = static_cast<double>(riff_largest_size);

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

void put64(unsigned char* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Whether a header states this length: 0 stands for "not stated" unless it
// is known to be exact, and a length from the limit on cannot be stated.
bool length_is_stated(uint64_t length, bool exact)
{
    return (length != 0 || exact) && static_cast<double>(length) < size_limit;
}

unsigned bytes_per_sample(const riff_writer* w) { return static_cast<unsigned>(w->format->bytes_per_sample); }

// Whether a plain WAV header of the writer states data_length bytes exactly:
// the RIFF size, pad byte included, below the writer's limit.
bool fits_plain(const riff_writer* w, uint64_t data_length)
{
    return static_cast<double>(data_length) + 36.0 + static_cast<double>(data_length % 2) <
           static_cast<double>(w->size_limit);
}

// Whether a header settled at close is RF64: the expected length does not
// fit a plain header with room to spare (1/64 of the limit, 64 MiB of 4
// GiB), so that a file that runs a little beyond its stated length still
// gets sizes that state it. The decision is taken before the first byte, as
// the data cannot move once written. Not known (0): plain.
bool rf64_when_settled(const riff_writer* w, uint64_t expected_length)
{
    return expected_length != 0 && !fits_plain(w, expected_length + w->size_limit / 64);
}

// Whether the writer's header states data_length (0 only when exact): an
// RF64 header states any length, a plain one what fits.
bool states(const riff_writer* w, uint64_t data_length, bool exact)
{
    return (data_length != 0 || exact) && (w->rf64 || fits_plain(w, data_length));
}

// The writer's header stating data_length into out (room for
// riff_rf64_header_size bytes); w->header_size is its size. A plain header
// that cannot state the length gets the largest sizes.
void header_of(const riff_writer* w, uint64_t data_length, bool exact, unsigned char* out)
{
    if (!w->rf64) {
        const bool too_long = (data_length != 0 || exact) && !fits_plain(w, data_length);
        riff_header_bytes(*w->format, w->sample_rate, w->channels, too_long ? UINT64_MAX : data_length, exact, out);
        return;
    }
    unsigned char plain[44];
    riff_header_bytes(*w->format, w->sample_rate, w->channels, data_length, true, plain);
    const uint64_t frame = static_cast<uint64_t>(bytes_per_sample(w)) * static_cast<uint64_t>(w->channels);
    // Everything after the RIFF size: the ds64 chunk's 36 bytes too.
    const uint64_t riff_size = sizeof plain + 36 - 8 + data_length + data_length % 2;
    rf64_header_bytes(plain, sizeof plain, riff_size, data_length, frame > 0 ? data_length / frame : 0, out);
}

// The writer has failed: the length is what the stream took for sure, and
// nothing more goes to the sink.
void fail(riff_writer* w)
{
    w->failed = true;
    w->data_length = byte_sink_taken(w->sink.get());
    byte_sink_abandon(w->sink.get());
}

// Sends the header that waited for the first bytes of standard output. False
// when the stream refused it: nothing more goes out then.
bool send_header(riff_writer* w, uint64_t data_length, bool exact)
{
    w->header_pending = false;
    // Decided here, before the first byte goes out: RF64 only where a
    // plain header cannot state the length.
    w->rf64 = (data_length != 0 || exact) && !fits_plain(w, data_length);
    w->header_size = w->rf64 ? riff_rf64_header_size : 44;
    w->header_unstated = !states(w, data_length, exact);
    unsigned char header[riff_rf64_header_size];
    header_of(w, data_length, exact, header);
    if (byte_sink_put(w->sink.get(), header, w->header_size))
        return true;
    fail(w);
    return false;
}

}  // namespace

void rf64_header_bytes(const unsigned char* plain, size_t plain_size, uint64_t riff_size, uint64_t data_size,
                       uint64_t frames, unsigned char* out)
{
    std::memcpy(out, "RF64", 4);
    put32(out + 4, 0xFFFFFFFFu);
    std::memcpy(out + 8, "WAVEds64", 8);
    put32(out + 16, 28);
    put64(out + 20, riff_size);
    put64(out + 28, data_size);
    put64(out + 36, frames);
    put32(out + 44, 0);  // no table of other chunks' sizes
    // The plain header's chunks after WAVE, its data size stated in ds64.
    std::memcpy(out + 48, plain + 12, plain_size - 12);
    put32(out + 48 + plain_size - 12 - 4, 0xFFFFFFFFu);
}

void riff_header_bytes(const output_format& format, uint32_t sample_rate, int channels, uint64_t data_length,
                       bool exact, unsigned char out[44])
{
    const unsigned b = static_cast<unsigned>(format.bytes_per_sample);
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
    put16(out + 20, format.wav_format_tag);
    put16(out + 22, static_cast<uint32_t>(channels) & 0xFFFF);
    put32(out + 24, sample_rate);
    put32(out + 28, sample_rate * static_cast<uint32_t>(channels) * b);
    put16(out + 32, (b * static_cast<uint32_t>(channels)) & 0xFFFF);
    put16(out + 34, static_cast<uint32_t>(format.bits_per_sample) & 0xFFFF);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_size);
}

riff_writer* riff_writer_open(const char* path, uint32_t sample_rate, int channels, const output_format& format,
                              uint64_t expected_length, stdout_header stdout_mode, sink_layout layout,
                              uint64_t size_limit)
{
    std::unique_ptr<riff_writer> w(new (std::nothrow) riff_writer);
    if (!w)
        return nullptr;
    w->format = &format;
    w->sample_rate = sample_rate;
    w->channels = channels;
    w->stated_length = expected_length;
    w->size_limit = size_limit;
    w->layout = layout;
    if (layout == sink_layout::discard) {
        w->header_unstated = true;
        return w.release();
    }

    if (path) {
        // Unbuffered: the gathered pieces go to the system in one write, so
        // what a write reports accepted is what the file holds, even on a
        // full disk.
        w->stream = std::fopen(path, "wb");
        if (w->stream)
            std::setvbuf(w->stream, nullptr, _IONBF, 0);
        w->settled = true;
    } else {
        stdout_set_binary();
        w->stream = stdout;
        uint64_t at = 0;
        if (stdout_mode == stdout_header::settled_if_seekable && stdout_is_rewritable_file(&at)) {
            w->settled = true;
            w->header_at = at;
        }
    }
    if (!w->stream)
        return nullptr;
    const size_t item = bytes_per_sample(w.get());
    w->sink = w->settled ? byte_sink_open(w->stream, item, true) : byte_sink_open_sequential(w->stream, item);
    if (!w->sink) {
        if (path)
            std::fclose(w->stream);
        return nullptr;
    }
    // A header that is settled at close goes out now, so that the file is a
    // WAV file while it grows; one sent ahead waits for the first bytes, and
    // states the truth if the stream ends before them.
    if (layout == sink_layout::raw) {
        w->header_unstated = true;  // and so no pad byte
        w->header_size = 0;
    } else if (!w->settled) {
        w->header_pending = true;
    } else {
        w->rf64 = rf64_when_settled(w.get(), expected_length);
        w->header_size = w->rf64 ? riff_rf64_header_size : 44;
        unsigned char header[riff_rf64_header_size];
        header_of(w.get(), expected_length, false, header);
        if (!byte_sink_put(w->sink.get(), header, w->header_size)) {
            fail(w.get());
            w->header_missing = path != nullptr;
        }
    }
    return w.release();
}

unsigned char* riff_writer_room(riff_writer* w, size_t bytes)
{
    if (w->failed)
        return nullptr;
    if (w->layout == sink_layout::discard) {
        try {
            if (w->dropped.size() < bytes)
                w->dropped.resize(bytes);
        } catch (const std::bad_alloc&) {
            w->failed = true;
            return nullptr;
        }
        return w->dropped.data();
    }
    unsigned char* room = byte_sink_room(w->sink.get(), bytes);
    if (!room)
        w->failed = true;
    return room;
}

bool riff_writer_commit(riff_writer* w, size_t bytes)
{
    if (w->failed)
        return false;
    w->data_length += bytes;
    if (w->layout == sink_layout::discard)
        return true;
    // The first bytes to go out take the header ahead of them.
    if (w->header_pending && byte_sink_gathered(w->sink.get()) + bytes >= byte_sink_write_size &&
        !send_header(w, w->stated_length, false))
        return false;
    if (byte_sink_commit(w->sink.get(), bytes))
        return true;
    fail(w);
    return false;
}

bool riff_writer_write(riff_writer* w, const void* bytes, size_t size)
{
    unsigned char* room = riff_writer_room(w, size);
    if (!room)
        return false;
    if (size > 0)
        std::memcpy(room, bytes, size);
    return riff_writer_commit(w, size);
}

bool riff_writer_write_silence(riff_writer* w, uint64_t frames)
{
    const unsigned char silence = w->format->word == packed_word::byte8 ? 0x80 : 0;
    const uint64_t frame = static_cast<uint64_t>(bytes_per_sample(w)) * static_cast<uint64_t>(w->channels);
    uint64_t left = frames * frame;
    // 4096 frames a commit, as the decoded blocks come: the pieces are cut
    // where they were when the session wrote the silence block by block.
    const uint64_t step = frame > 0 ? 4096 * frame : 1;
    while (left > 0) {
        const size_t n = static_cast<size_t>(left < step ? left : step);
        unsigned char* room = riff_writer_room(w, n);
        if (!room)
            return false;
        std::memset(room, silence, n);
        if (!riff_writer_commit(w, n))
            return false;
        left -= n;
    }
    return true;
}

int riff_writer_flush(riff_writer* w)
{
    if (w->failed)
        return -1;
    if (w->layout == sink_layout::discard)
        return 0;
    // The end of the stream, before its first bytes went out: the header can
    // state exactly what follows.
    if (w->header_pending && !send_header(w, w->data_length, true))
        return -1;
    if (!byte_sink_finish(w->sink.get())) {
        fail(w);
        return -1;
    }
    return 0;
}

namespace {

// Finishes a stream whose header is rewritten in place: cut back to whole
// frames after a refused write, the pad byte, the header with the final
// length. Returns 0 or -1.
int settle(riff_writer* w)
{
    byte_sink* sink = w->sink.get();
    int result = 0;
    if (w->failed) {
        // A refused write can leave part of a frame in the file. Keep whole
        // frames only, and cut the file there, so that the header states
        // exactly the samples that follow it.
        const uint64_t frame = w->channels > 0 ? bytes_per_sample(w) * static_cast<uint64_t>(w->channels) : 0;
        if (frame > 0)
            w->data_length -= w->data_length % frame;
        if (!byte_sink_cut(sink, w->header_at + w->header_size + w->data_length))
            result = -1;
    }
    if (w->layout == sink_layout::raw)
        return byte_sink_to_end(sink) ? result : -1;
    const uint64_t end = w->header_at + w->header_size + w->data_length;
    const unsigned char zero = 0;
    if (w->data_length % 2 == 1 && states(w, w->data_length, true) && !byte_sink_put_at(sink, end, &zero, 1))
        result = -1;
    unsigned char header[riff_rf64_header_size];
    header_of(w, w->data_length, true, header);
    if (!byte_sink_put_at(sink, w->header_at, header, w->header_size))
        result = -1;
    // Whatever comes after goes after the stream, not over it.
    if (!byte_sink_to_end(sink))
        result = -1;
    return result;
}

}  // namespace

int riff_writer_close(riff_writer* w, const char* path, bool* removed)
{
    std::unique_ptr<riff_writer> owned(w);
    if (removed)
        *removed = false;
    int result = 0;
    if (w->layout == sink_layout::discard)
        return 0;
    riff_writer_flush(w);
    // Every write handed over is done before the stream is touched here.
    byte_sink_finish(w->sink.get());
    if (w->header_missing) {
        // A full disk or a size limit took less than the header: there is
        // nothing to settle, and a file that is no WAV file is not left
        // behind. A device (/dev/full) or a link's target stays.
        w->sink.reset();
        const bool own = file_named_by(w->stream, path);
        if (std::fclose(w->stream) != 0 || !own || std::remove(path) != 0)
            return -1;
        if (removed)
            *removed = true;
        return 0;
    }
    if (w->settled) {
        if (settle(w) != 0)
            result = -1;
    } else if (!w->failed && !w->header_unstated && w->data_length % 2 == 1) {
        const unsigned char zero = 0;
        if (!byte_sink_put(w->sink.get(), &zero, 1))
            result = -1;
    }
    w->sink.reset();
    if (path) {
        if (std::fclose(w->stream) != 0)
            result = -1;
    } else if (std::fflush(w->stream) != 0) {
        result = -1;
    }
    return result;
}

bool riff_writer_failed(const riff_writer* w) { return w->failed; }
bool riff_writer_header_missing(const riff_writer* w) { return w->header_missing; }
bool riff_writer_settled(const riff_writer* w) { return w->settled; }
bool riff_writer_header_sent(const riff_writer* w) { return !w->header_pending; }
bool riff_writer_rf64(const riff_writer* w) { return w->rf64; }

bool riff_writer_beyond_header(const riff_writer* w)
{
    return w->layout == sink_layout::wav && w->settled && !w->rf64 && !w->header_missing &&
           !fits_plain(w, w->data_length);
}
uint64_t riff_writer_length(const riff_writer* w) { return w->data_length; }

uint64_t riff_writer_frames(const riff_writer* w)
{
    const uint64_t frame = static_cast<uint64_t>(w->channels) * bytes_per_sample(w);
    return frame > 0 ? w->data_length / frame : 0;
}

uint64_t riff_writer_written(riff_writer* w)
{
    return w->layout == sink_layout::discard ? w->data_length : byte_sink_taken(w->sink.get());
}
