// Reads the three header packets at the start of an Ogg Vorbis stream on a
// handle of its own, apart from the decoder, and hands out the stream's
// comments. Use: header_reader_new, one _open, then _comments (on 0) or
// _error (on -1), then header_reader_free; the caller closes the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

// A byte source with the shape of fread; always called with element size 1.
typedef size_t (*header_read_func)(void* buffer, size_t size, size_t count, void* source);

// Bytes the reader takes from its source, at most, before the headers must be
// complete: far above any real comment packet (cover art runs to megabytes),
// low enough that a hostile stream cannot make memory grow without end.
constexpr long header_bytes_limit = 64L * 1024 * 1024;

// Each library record the reader holds is released with its own clear
// function, then freed.
struct ogg_sync_release { void operator()(ogg_sync_state* s) const; };
struct ogg_stream_release { void operator()(ogg_stream_state* s) const; };
struct vorbis_comment_release { void operator()(vorbis_comment* c) const; };
struct vorbis_info_release { void operator()(vorbis_info* i) const; };

struct header_reader {
    std::unique_ptr<ogg_sync_state, ogg_sync_release> sync_state;        // page synchroniser; none while empty
    std::unique_ptr<ogg_stream_state, ogg_stream_release> stream_state;  // logical stream of the first page; none while empty
    std::unique_ptr<vorbis_comment, vorbis_comment_release> comments;    // from the second header packet; none while empty
    std::unique_ptr<vorbis_info, vorbis_info_release> info;              // from the first and third header packets; none while empty
    header_read_func read_func = nullptr;  // the byte source's read function
    void* source = nullptr;                // handed to read_func; not owned, never closed here
    int32_t serial = 0;                    // serial number of the first page
    const char* last_error = nullptr;      // text of the last failure; kept across clear
};

// A new empty reader, or null when memory is exhausted.
header_reader* header_reader_new();

// Reads the headers from file (positioned at the start of the stream) through
// fread. 0 on success; -1 on failure, with the reason in header_reader_error
// and the reader empty again.
int header_reader_open(header_reader* reader, FILE* file);

// As header_reader_open, reading through read_func(buffer, 1, count, source).
int header_reader_open_callbacks(header_reader* reader, void* source, header_read_func read_func);

// The comment record of an open reader (valid until it is cleared or freed);
// null before a successful open.
vorbis_comment* header_reader_comments(header_reader* reader);

// The text of the last failed open (no final newline), or null if none failed.
const char* header_reader_error(const header_reader* reader);

// Releases everything the reader holds and makes it empty; keeps the error text.
void header_reader_clear(header_reader* reader);

// Clears the reader and releases the record; does nothing for null.
void header_reader_free(header_reader* reader);
