// The WAV writer: a 44-byte RIFF header and the samples after it, on a byte
// sink (byte_sink.h); an RF64 header (a ds64 chunk with 64-bit sizes) where
// the length will not fit a WAV header's 32-bit sizes. To a named file the header goes out at open and is
// rewritten with the final length at close; to standard output it is sent
// with the first bytes, or settled at close when asked and standard output is
// a file that can seek. An odd-length data chunk is followed by the pad byte
// RIFF asks for. A named file that cannot even take its header is removed at
// close: no file is left that is not a WAV file.
// The same writer makes headerless samples (--raw) and, for -t, a sink that
// packs into a buffer of its own and drops the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/byte_sink.h"

struct output_format;
struct riff_writer;

// The largest RIFF size a plain WAV header states: 256 below 2^32.
constexpr uint64_t riff_largest_size = 0xFFFFFF00u;

// An RF64 header: RF64, ds64 (28 bytes of sizes), fmt and data chunks.
constexpr size_t riff_rf64_header_size = 80;

// How a stream on standard output gets its header.
enum class stdout_header {
    // Sent with the first bytes that go out, stating expected_length; a
    // stream that ends before then (one shorter than byte_sink_write_size)
    // states exactly what it holds. For a run that writes several streams
    // one after another, and for a pipe.
    sent_ahead,
    // Settled at close with the final length, as for a named file, when
    // standard output is a regular file that can seek and does not append
    // (quillo -o x.ogg > x.wav); otherwise as sent_ahead. Only for a run
    // that writes one stream.
    settled_if_seekable,
};

// What a writer puts around the samples, or where they go.
enum class sink_layout {
    wav,      // a RIFF WAV stream: header, samples, pad byte
    raw,      // the samples alone, as a WAV's data chunk holds them: no header, no pad byte
    discard,  // nowhere: the bytes are packed and counted, and dropped (a test of the inputs)
};

// What a header holds beyond the plain one (--extensible, --tags).
struct riff_extras {
    bool extensible = false;  // a WAVE_FORMAT_EXTENSIBLE fmt chunk (68-byte header, 104 as RF64)
    std::string tags;         // a whole chunk (LIST/INFO) written after the data and its pad byte; only where
                              // the header is settled at close, left out of a stream sent ahead
};

// Opens path (null: standard output, switched to binary) for samples of
// format, and writes the provisional header stating expected_length bytes
// (0: not known) or keeps it for the first bytes. Returns null when the
// stream cannot be opened (or the memory had). stdout_mode applies to
// standard output only. A raw layout writes no header (a settled raw stream
// is only cut back to whole frames at close); a discard one opens nothing
// and ignores path.
//
// The header is RF64 where the length will not fit a plain one, decided
// before the first byte: a header sent ahead when the length it states does
// not fit; one settled at close when the expected length comes within 1/64
// of the limit (64 MiB of 4 GiB), so that a file that runs on a little past
// its stated length is still stated whole. Every other header is the plain
// 44 bytes; one that is settled with a length past the limit states the
// largest sizes (riff_writer_beyond_header). size_limit is the largest RIFF
// size a plain header states: tests lower it to write small RF64 files.
riff_writer* riff_writer_open(const char* path, uint32_t sample_rate, int channels, const output_format& format,
                              uint64_t expected_length, stdout_header stdout_mode = stdout_header::sent_ahead,
                              sink_layout layout = sink_layout::wav, uint64_t size_limit = riff_largest_size,
                              const riff_extras* extras = nullptr);

// Room for bytes more sample bytes, in the file's layout (the packer's
// output), valid until the next call; null once the stream has refused bytes
// or when the memory cannot be had (riff_writer_failed then says so).
unsigned char* riff_writer_room(riff_writer* w, size_t bytes);

// Counts bytes written into the room as the stream's. Returns false when
// the stream refused bytes (of earlier blocks, gathered or being written):
// the writer has failed, nothing more is taken, and the length counts what
// the stream took.
bool riff_writer_commit(riff_writer* w, size_t bytes);

// Copies bytes already in the file's layout in (room and commit).
bool riff_writer_write(riff_writer* w, const void* bytes, size_t size);

// Appends frames frames of silence (0; 0x80 for unsigned 8-bit).
bool riff_writer_write_silence(riff_writer* w, uint64_t frames);

// Hands every gathered byte to the stream and waits until it has taken them;
// meant for the end of the stream: a header of standard output still waiting
// for the first bytes goes out stating exactly what is gathered. Returns 0,
// or -1 when the stream refused some.
int riff_writer_flush(riff_writer* w);

// Finishes the stream (what is gathered is flushed first), so that its header
// states exactly what follows wherever it can: a settled header (a named
// file, standard output settled at close) is rewritten with the final
// length, 0 included, and the stream is cut back to its last whole frame
// after a refused write; a header of standard output still waiting is sent
// with the final length. After an odd number of data bytes comes one pad
// byte of 0, which the RIFF size counts and the data size does not (not
// after data whose header states no length, where a reader takes every byte
// to the end as audio). A named file is then closed; standard output is left
// open and flushed. A named file that did not even get its whole header is
// no WAV file: it is closed and removed, when its name itself is that
// regular file (never a device or a link's target), and *removed (when
// given) says so. Frees the writer. Returns 0, or -1 when the flush, the pad
// byte, the rewrite, the close or that removal failed (failed writes before
// it are reported by riff_writer_failed, not here).
int riff_writer_close(riff_writer* w, const char* path, bool* removed = nullptr);

// What the writer knows.
bool riff_writer_failed(const riff_writer* w);          // the header at open or a later write was refused
bool riff_writer_header_missing(const riff_writer* w);  // a named file's header did not go out whole
bool riff_writer_settled(const riff_writer* w);         // the header is rewritten with the final length
bool riff_writer_header_sent(const riff_writer* w);     // no header waits for the first bytes
bool riff_writer_rf64(const riff_writer* w);            // the header (sent or settled) is RF64
// A plain header settled at close cannot state the samples taken: it
// states the largest sizes, and readers stop there (a file that ran on past
// its stated length beyond the limit).
bool riff_writer_beyond_header(const riff_writer* w);
uint64_t riff_writer_length(const riff_writer* w);      // sample bytes taken: written or gathered
uint64_t riff_writer_frames(const riff_writer* w);      // whole frames of them
uint64_t riff_writer_written(riff_writer* w);           // sample bytes the stream took for sure

// The 44 header bytes for samples of format stating data_length bytes. A
// data_length of 0 states no length (2147483647 bytes) unless exact is set.
// The RIFF size counts the pad byte of an odd length; both sizes stop at
// 0xFFFFFF00.
void riff_header_bytes(const output_format& format, uint32_t sample_rate, int channels, uint64_t data_length,
                       bool exact, unsigned char out[44]);

// The RF64 header (riff_rf64_header_size bytes when plain is 44) made from a
// plain header of plain_size bytes ending in its data chunk's size: RF64 and
// 0xFFFFFFFF for RIFF and its size, a ds64 chunk after WAVE with the 64-bit
// RIFF size, data size and frames (and no table), then plain's chunks with
// the data size at 0xFFFFFFFF.
void rf64_header_bytes(const unsigned char* plain, size_t plain_size, uint64_t riff_size, uint64_t data_size,
                       uint64_t frames, unsigned char* out);

// Bytes of the plain header: 44, or 68 with the extensible fmt chunk.
constexpr unsigned riff_header_max = 68;
inline unsigned riff_header_size(bool extensible) { return extensible ? 68u : 44u; }

// The speaker mask of the extensible header for channels in the order the
// writer lays them out (WAVE's); 0 for more than 8.
uint32_t riff_channel_mask(int channels);

// The header as riff_header_bytes makes it, extensible or not, with trailing
// bytes after the data (and its pad byte) counted in the RIFF size. Returns
// the header's size.
unsigned riff_header_bytes_ex(const output_format& format, uint32_t sample_rate, int channels, uint64_t data_length,
                              bool exact, bool extensible, uint64_t trailing, unsigned char out[riff_header_max]);
