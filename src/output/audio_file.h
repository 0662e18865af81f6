// The WAV writer: a 44-byte RIFF header and little-endian samples, to a named
// file (header rewritten with the final length at close) or to standard
// output (header kept as written at open).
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
    int format_code = 0;                     // 1 to 5
    FILE* stream = nullptr;                  // the named file, or standard output
    int with_header = 0;                     // 1: the stream carries a WAV header
    uint32_t sample_rate = 0;                // frames per second
    uint32_t bits_per_sample = 0;            // 8, 16, 24 or 32
    int channels = 0;                        // interleaved channels
    uint64_t data_length = 0;                // sample bytes the header states: expected at open, written later
    bool write_failed = false;               // the header at open or a later write was refused or short
    bool length_exact = false;               // a data_length of 0 is stated as 0, not as "not stated"
    const output_format* format = nullptr;   // the row of format_code
    std::unique_ptr<unsigned char[]> pending;  // output bytes not yet handed to the stream
    size_t pending_size = 0;                 // bytes of it in use
    size_t pending_room = 0;                 // bytes it holds
    uint64_t written_length = 0;             // sample bytes the stream is known to have taken
    std::unique_ptr<audio_file_writer, audio_file_writer_stop> writer;  // the buffer being written; null before the first
};

// Opens path (null: standard output, switched to binary) and writes the
// provisional header stating expected_length bytes (0: not known). Returns
// null when the format code is not 1 to 5 or the stream cannot be opened;
// nothing is created for a bad format code.
audio_file* audio_file_open(const char* path, uint32_t sample_rate, int channels, int format_code,
                            int with_header, uint64_t expected_length);

// Appends count packed words (frames * channels). The bytes are gathered and
// handed to the stream in writes of about audio_file_write_size bytes, each
// of whole samples, made by a thread of the file's own while the next bytes
// gather (one write at a time, in order). Returns count, or 0 when the stream
// refused bytes (of earlier blocks, gathered or being written: write_failed
// is then set, and nothing more is taken). data_length counts what the
// stream took and what is gathered or being written for it; written_length
// only what it took for sure.
size_t audio_file_write(audio_file* file, const void* packed, size_t count);

// Hands every gathered byte to the stream and waits until it has taken them.
// Returns 0, or -1 when the stream refused some (write_failed is then set and
// data_length counts what it took).
int audio_file_flush(audio_file* file);

// Bytes gathered before they go to the stream in one write.
constexpr size_t audio_file_write_size = 256 * 1024;

// Finishes the stream (what is gathered is flushed first): a named file gets
// its header rewritten and is closed;
// standard output is left open and only flushed. Frees the handle. Returns 0,
// or -1 when the flush, the rewrite or the close failed (failed writes before
// it are reported by write_failed, not here).
int audio_file_close(audio_file* file, const char* path);

// Writes the 44-byte header at the stream's current position. Returns 1 when
// it went out whole.
int audio_file_write_header(audio_file* file);

// The 44 header bytes for the handle's current fields.
void audio_file_header_bytes(const audio_file* file, unsigned char out[44]);
