#include "output/riff_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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
    size_t header_size = 44;                // the plain header's 44 or 68 bytes, 36 more for an RF64 header
    bool rf64 = false;                      // the header is RF64 (its sizes in the ds64 chunk)
    bool failed = false;                    // the header at open or a later write was refused or short
    bool header_missing = false;            // a named file's header at open did not go out whole: no WAV
                                            // file, which close removes
    bool header_pending = false;            // standard output: the header waits for the first bytes
    bool header_unstated = false;           // the header that went out states no length: no pad byte follows
    bool settled = false;                   // the header is rewritten with the final length at close
    sink_layout layout = sink_layout::wav;  // header and pad byte, none, or no stream at all
    std::vector<unsigned char> dropped;     // discard: the room the packer writes into
    bool extensible = false;                // --extensible: the 68-byte plain header (104 as RF64)
    std::string tags;                       // the chunk after the data, for a settled header only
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

// The header's room: the extensible plain header and the ds64 chunk.
constexpr size_t header_room = riff_header_max + 36;

size_t plain_size(const riff_writer* w) { return riff_header_size(w->extensible); }

// Whether a plain WAV header of the writer states data_length bytes exactly:
// the RIFF size, pad byte and trailing bytes included, below the writer's
// limit.
bool fits_plain(const riff_writer* w, uint64_t data_length, uint64_t trailing = 0)
{
    return static_cast<double>(data_length) + static_cast<double>(plain_size(w) - 8) +
               static_cast<double>(data_length % 2) + static_cast<double>(trailing) <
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

// The writer's header stating data_length into out (room for header_room
// bytes); w->header_size is its size. trailing counts the chunk after the
// data (settling only). A plain header that cannot state the length gets
// the largest sizes.
void header_of(const riff_writer* w, uint64_t data_length, bool exact, unsigned char* out, uint64_t trailing = 0)
{
    if (!w->rf64) {
        const bool too_long = (data_length != 0 || exact) && !fits_plain(w, data_length, trailing);
        riff_header_bytes_ex(*w->format, w->sample_rate, w->channels, too_long ? UINT64_MAX : data_length, exact,
                             w->extensible, trailing, out);
        return;
    }
    unsigned char plain[riff_header_max];
    const unsigned n = riff_header_bytes_ex(*w->format, w->sample_rate, w->channels, data_length, true,
                                            w->extensible, 0, plain);
    const uint64_t frame = static_cast<uint64_t>(bytes_per_sample(w)) * static_cast<uint64_t>(w->channels);
    // Everything after the RIFF size: the ds64 chunk's 36 bytes too.
    const uint64_t riff_size = n + 36 - 8 + data_length + data_length % 2 + trailing;
    rf64_header_bytes(plain, n, riff_size, data_length, frame > 0 ? data_length / frame : 0, out);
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
    w->header_size = plain_size(w) + (w->rf64 ? 36 : 0);
    w->header_unstated = !states(w, data_length, exact);
    unsigned char header[header_room];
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
    unsigned char header[riff_header_max];
    riff_header_bytes_ex(format, sample_rate, channels, data_length, exact, false, 0, header);
    std::memcpy(out, header, 44);
}

namespace {

// The extensible fmt chunk's body after the 16 plain bytes: cbSize 22, the
// valid bits, the speaker mask, the sub-format GUID (PCM or IEEE float).
void put_extensible(unsigned char* p, const output_format& format, int channels)
{
    static const unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put16(p, 22);
    put16(p + 2, static_cast<uint32_t>(format.bits_per_sample) & 0xFFFF);
    put32(p + 4, riff_channel_mask(channels));
    put16(p + 8, format.wav_format_tag);
    std::memcpy(p + 10, guid_tail, sizeof guid_tail);
}

}  // namespace

uint32_t riff_channel_mask(int channels)
{
    // The WAVE order the writer lays the channels out in (channel_order.h):
    // FL FR FC LFE BL BR FLC FRC BC SL SR are bits 0 to 10.
    static const uint32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels] : 0;
}

unsigned riff_header_bytes_ex(const output_format& format, uint32_t sample_rate, int channels, uint64_t data_length,
                              bool exact, bool extensible, uint64_t trailing, unsigned char out[riff_header_max])
{
    const unsigned b = static_cast<unsigned>(format.bytes_per_sample);
    const unsigned size = riff_header_size(extensible);
    // Worked out in double so that L + 36 cannot wrap. The RIFF size counts
    // the pad byte that follows an odd data chunk; a stream that states no
    // length gets none.
    double length = static_cast<double>(data_length);
    if (data_length == 0 && !exact)
        length = 2147483647.0;
    const double pad = length_is_stated(data_length, exact) && data_length % 2 == 1 ? 1.0 : 0.0;
    const double riff = length + (size - 8) + pad + static_cast<double>(trailing);
    const uint32_t riff_size = riff < size_limit ? static_cast<uint32_t>(riff) : 0xFFFFFF00u;
    const uint32_t data_size = length < size_limit ? static_cast<uint32_t>(length) : 0xFFFFFF00u;

    std::memcpy(out, "RIFF", 4);
    put32(out + 4, riff_size);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, extensible ? 40 : 16);
    put16(out + 20, extensible ? 0xFFFE : format.wav_format_tag);
    put16(out + 22, static_cast<uint32_t>(channels) & 0xFFFF);
    put32(out + 24, sample_rate);
    put32(out + 28, sample_rate * static_cast<uint32_t>(channels) * b);
    put16(out + 32, (b * static_cast<uint32_t>(channels)) & 0xFFFF);
    put16(out + 34, static_cast<uint32_t>(format.bits_per_sample) & 0xFFFF);
    unsigned char* data = out + 36;
    if (extensible) {
        put_extensible(out + 36, format, channels);
        data = out + 60;
    }
    std::memcpy(data, "data", 4);
    put32(data + 4, data_size);
    return size;
}

riff_writer* riff_writer_open(const char* path, uint32_t sample_rate, int channels, const output_format& format,
                              uint64_t expected_length, stdout_header stdout_mode, sink_layout layout,
                              uint64_t size_limit, const riff_extras* extras)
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
    if (extras)
        w->extensible = extras->extensible;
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
    // The chunk after the data goes only where the header is rewritten at
    // close, so that its RIFF size can count it.
    if (extras && w->settled)
        w->tags = extras->tags;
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
        w->header_size = plain_size(w.get()) + (w->rf64 ? 36 : 0);
        unsigned char header[header_room];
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

// Writes the chunk that follows the data (--tags) at at. False when there is
// none, the stream failed before, its header cannot state the data and the
// chunk, or the stream refused the chunk: what went out of it is cut off
// again, so that the file ends where its header says.
bool put_trailing(riff_writer* w, uint64_t at)
{
    if (w->tags.empty() || w->failed || !states(w, w->data_length, true) ||
        (!w->rf64 && !fits_plain(w, w->data_length, w->tags.size())))
        return false;
    if (byte_sink_put_at(w->sink.get(), at, w->tags.data(), w->tags.size()))
        return true;
    byte_sink_cut(w->sink.get(), at);
    return false;
}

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
    const bool padded = w->data_length % 2 == 1 && states(w, w->data_length, true);
    if (padded && !byte_sink_put_at(sink, end, &zero, 1))
        result = -1;
    const uint64_t trailing = put_trailing(w, end + (padded ? 1 : 0)) ? w->tags.size() : 0;
    unsigned char header[header_room];
    header_of(w, w->data_length, true, header, trailing);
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
