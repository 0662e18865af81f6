// The WAV writer: a 44-byte RIFF header and little-endian samples, to a named
// file (header rewritten with the final length at close) or to standard
// output (header sent with the first bytes, or settled at close when asked
// and standard output is a file that can seek). An odd-length data chunk is
// followed by the pad byte RIFF asks for. A named file that cannot even take
// its header is removed at close: no file is left that is not a WAV file.
// Output gathers in pieces of audio_file_write_size (1 MiB), which a thread
// of the stream's own writes while the next ones gather, up to four waiting
// (writes_in_flight in audio_file.cpp): one file's writing overlaps its
// decoding, so -j 1 runs two threads while it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

struct output_format;

// The thread that writes one gathered buffer while the next one fills.
struct audio_file_writer;
struct audio_file_writer_stop {
    void operator()(audio_file_writer* writer) const;
};

struct audio_file {
    FILE* stream = nullptr;                  // the named file, or standard output
    int with_header = 0;                     // 1: the stream carries a WAV header
    uint32_t sample_rate = 0;                // frames per second
    int channels = 0;                        // interleaved channels
    uint64_t data_length = 0;                // sample bytes the header states: expected at open, written later
    bool write_failed = false;               // the header at open or a later write was refused or short
    bool header_missing = false;             // a named file's header at open did not go out whole: no WAV
                                             // file, which close removes
    bool length_exact = false;               // a data_length of 0 is stated as 0, not as "not stated"
    const output_format* format = nullptr;   // the sample format: its row of the format table
    std::unique_ptr<unsigned char[]> pending;  // output bytes not yet handed to the stream
    size_t pending_size = 0;                 // bytes of it in use
    size_t pending_room = 0;                 // bytes it holds
    uint64_t written_length = 0;             // sample bytes the stream is known to have taken
    uint64_t stated_length = 0;              // what a header sent before the end states: the expected length
    bool header_pending = false;             // standard output: the header waits for the first bytes to go out
    bool header_unstated = false;            // the header that went out states no length: no pad byte follows
    bool settled = false;                    // the header is rewritten with the final length at close
    uint64_t header_at = 0;                  // where the header starts in the stream
    std::unique_ptr<audio_file_writer, audio_file_writer_stop> writer;  // the buffer being written; null before the first
};

// How a stream on standard output gets its header.
enum class stdout_header {
    // Sent with the first bytes that go out, stating expected_length; a
    // stream that ends before then (one shorter than audio_file_write_size)
    // states exactly what it holds. For a run that writes several streams
    // one after another, and for a pipe.
    sent_ahead,
    // Settled at close with the final length, as for a named file, when
    // standard output is a regular file that can seek and does not append
    // (quillo -o x.ogg > x.wav); otherwise as sent_ahead. Only for a run
    // that writes one stream.
    settled_if_seekable,
};

// Opens path (null: standard output, switched to binary) and writes the
// provisional header stating expected_length bytes (0: not known). Returns
// null when the format code is not 1 to 5 or the stream cannot be opened;
// nothing is created for a bad format code. stdout_mode applies to standard
// output only.
audio_file* audio_file_open(const char* path, uint32_t sample_rate, int channels, int format_code,
                            int with_header, uint64_t expected_length,
                            stdout_header stdout_mode = stdout_header::sent_ahead);

// Appends count packed words (frames * channels). The bytes are gathered and
// handed to the stream in writes of about audio_file_write_size bytes, each
// of whole samples, made in order by a thread of the file's own while the
// next bytes gather (a few writes may wait for it). Returns count, or 0 when the stream
// refused bytes (of earlier blocks, gathered or being written: write_failed
// is then set, and nothing more is taken). data_length counts what the
// stream took and what is gathered or being written for it; written_length
// only what it took for sure.
size_t audio_file_write(audio_file* file, const void* packed, size_t count);

// Hands every gathered byte to the stream and waits until it has taken them;
// meant for the end of the stream: a header of standard output still waiting
// for the first bytes goes out stating exactly what is gathered. Returns 0,
// or -1 when the stream refused some (write_failed is then set and
// data_length counts what it took).
int audio_file_flush(audio_file* file);

// Bytes gathered before they go to the stream in one write.
constexpr size_t audio_file_write_size = 1024 * 1024;

// Finishes the stream (what is gathered is flushed first), so that its header
// states exactly what follows wherever it can: a named file (and standard
// output settled at close) gets its header rewritten with the final length,
// 0 included, and is cut back to its last whole frame after a refused write;
// a stream on standard output whose header is still waiting sends it with
// the final length. After an odd number of data bytes comes one pad byte of
// 0, which the RIFF size counts and the data size does not (not after data
// whose header states no length, where a reader takes every byte to the end
// as audio). A named file is then closed; standard output is left open and
// flushed. A named file that did not even get its whole header is no WAV
// file: it is closed and removed, when its name itself is that regular file
// (never a device or a link's target), and *removed (when given) says so.
// Frees the handle. Returns 0, or -1 when the flush, the pad byte, the
// rewrite, the close or that removal failed (failed writes before it are
// reported by write_failed, not here).
int audio_file_close(audio_file* file, const char* path, bool* removed = nullptr);

// Whether a header can state a data chunk of length bytes: one of the
// largest size it holds or more gets that size, which states no length.
bool audio_file_can_state(uint64_t length);

// Writes the 44-byte header at the stream's current position. Returns 1 when
// it went out whole.
int audio_file_write_header(audio_file* file);

// The 44 header bytes for the handle's current fields. A data_length of 0
// states no length (2147483647 bytes) unless length_exact is set. The RIFF
// size counts the pad byte of an odd length; both sizes stop at 0xFFFFFF00.
void audio_file_header_bytes(const audio_file* file, unsigned char out[44]);
