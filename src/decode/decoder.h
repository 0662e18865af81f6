// One Tremor decoder on an input, and the read that every decoding path of
// the program goes through. The session's own decoder and the pool's workers
// open, read and judge their reads here, so that what one decoder reading a
// whole file gives and what the workers give are made by the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <tremor/ivorbisfile.h>

#include "platform/input_file.h"
#include "samples/output_format.h"

// Largest block read at once, in frames. One read gives the frames of one
// packet: a Vorbis I packet gives a quarter of the previous block and a
// quarter of its own, at most half the largest block size (8192), so a
// block of block_frames always holds all a packet gives. The pool relies on
// this to cut a file where a packet begins (decoder_read checks it).
constexpr int block_frames = 4096;
constexpr int vorbis_largest_block = 8192;
static_assert(block_frames >= vorbis_largest_block / 2, "a block must hold every frame of one packet");

// Reads that fail one after another without a decoded frame between them
// before a file is given up as unreadable.
constexpr int failed_read_limit = 256;

// Releases a decoder with ov_clear (which also closes its input).
struct decoder_close {
    void operator()(OggVorbis_File* vf) const;
};
using decoder_ptr = std::unique_ptr<OggVorbis_File, decoder_close>;

// Why a decoder could not be opened.
enum class decoder_error {
    none,
    cannot_open,    // the input could not be opened (errno tells why)
    not_regular,    // only a regular file was asked for, and it is not one
    not_vorbis,     // ov_open refused it: not Ogg, or not Vorbis
    out_of_memory,
};

// How a named file is opened.
enum class open_kind {
    any,           // whatever fopen opens (the writing thread's input)
    regular_only,  // only a regular file, without waiting on anything (a worker's)
};

// What a decoder reads.
enum class source_kind {
    named_file,      // a file opened here by name, which the decoder closes
    standard_input,  // the program's standard input, read once and never closed
    callbacks,       // the caller's source through the caller's callbacks
};

// One description of a decoder's input, whichever kind it is; the
// decoder_source_* functions below make each kind.
struct decoder_source {
    source_kind kind = source_kind::named_file;
    const char* path = nullptr;               // named_file: the name to open
    open_kind open = open_kind::any;          // named_file: what may be opened by it
    void* data = nullptr;                     // callbacks: what they read; the caller's until the
                                              // open succeeds, the decoder's (its close_func) after
    const ov_callbacks* callbacks = nullptr;  // callbacks: how it is read (needed during the open only)
    file_stamp stamp;                         // callbacks: the identity of the file they read when the
                                              // caller opened one for them (a worker's), handed back
};

decoder_source decoder_source_file(const char* path, open_kind open);
decoder_source decoder_source_standard_input();
decoder_source decoder_source_callbacks(void* data, const ov_callbacks& callbacks, const file_stamp& stamp = {});

// A decoder on the source; *stamp (unless stamp is null) receives the
// identity and state of what was opened: a named file's, the callbacks' own
// stamp, nothing regular for standard input. Null on failure, with *error
// saying why; after cannot_open errno holds the system's reason.
decoder_ptr decoder_open(const decoder_source& source, file_stamp* stamp, decoder_error* error);

// What a seekable input's first pages show of its start that Tremor does not
// say: Tremor opens at the first audio page it finds and counts the stream
// from there, so pages lost between the headers and the audio, or a file
// that ends with its headers, read as a shorter stream.
struct stream_start {
    bool pages_missing = false;  // the page after the headers' last page does not follow it in sequence
    bool ends_after_headers = false;  // no page follows the headers' last page, and that one carries no
                                      // end mark: the file was cut there
    long long frames_skipped = 0;     // frames of the stated length before the first one Tremor reads
                                      // (its position at the open)
    long long frames_lost_before = 0; // with pages missing: the frames before the first page found, which
                                      // the stated length leaves out (the stream's start position there)
};

// Looks at the first pages of the decoder's input again (read through its
// callbacks; the read position is put back). All false for an input that
// cannot seek.
stream_start decoder_stream_start(OggVorbis_File* vf);

// Frames by which a clean file's stated length may exceed what its decode
// gives, at the end of the stream only: the last granule position may lie
// beyond the last packet's frames (some encoders leave it so), by less than
// one of the stream's own largest blocks. The largest block size of the
// links the output takes (those in the first one's shape); 0 when the input
// states no length.
long long stated_length_leeway(OggVorbis_File* vf);

// One read result of a decoder: the frames of one packet, Tremor's own
// 32-bit values channel after channel, on either grid. On the decoded16
// grid a value stands for the 16-bit one ov_read makes of it (shifted down
// by 9 and held to 16 bits: decoded16_of in samples/output_format.h), made
// where the values are used; a build on the system's Tremor, which cannot
// hand out its own values, gives ov_read's times 512, which stand for the
// same.
struct decoded_block {
    long result = 0;                   // frames (> 0), 0 at the end of the stream, or a negative decoder code
    int link = 0;                      // logical stream the frames came from (for a failed read,
                                       // the one being read)
    int channels = 0;                  // that stream's channel count
    long rate = 0;                     // that stream's sample rate
    sample_grid grid = sample_grid::decoded16;  // what the samples are
    const void* samples = nullptr;     // sample_count int32_t values, valid until the next read,
                                       // channel c's frames from c * result on
    size_t sample_count = 0;           // result * channels when the stream has the first stream's
                                       // channel count, else 0 (such frames are never used)
    bool whole_packet = true;          // the read took every frame its packet gave
    bool ended_whole = true;           // at the end (result 0): the stream's last page carried its
                                       // end mark and no part of a page was left after it; false when
                                       // the data just stopped (a cut file)
};

// Bytes of one value: Tremor's own, 32 bits, on either grid.
constexpr size_t sample_bytes(sample_grid) { return 4; }

// Bytes that hold one block of that many channels.
constexpr size_t block_bytes(int channels, sample_grid grid)
{
    return static_cast<size_t>(block_frames) * static_cast<size_t>(channels) * sample_bytes(grid);
}

// Whether this build can give Tremor's own values (our Tremor can; the
// system's library cannot).
bool decoder_has_full_values();

// Reads the decoder's next packet into out, which has room for
// block_bytes(first_channels, grid), and describes it in *block.
void decoder_read(OggVorbis_File* vf, int first_channels, sample_grid grid, void* out, decoded_block* block);

// The one rule of what a chained stream must keep to continue the output
// that the first stream set up: its channel count and its rate. A stream in
// another shape ends the file's decode there (judge_read), so the stated
// length counts the streams up to it and the pool cuts only files whose
// streams all keep it.
bool same_shape(int channels, long rate, int first_channels, long first_rate);

// The streams of a seekable input from the first on that keep the first's
// shape: the ones its decode takes. 0 when it states none.
long streams_in_first_shape(OggVorbis_File* vf);

// The position of the whole decode's first frame as Tremor's reads count
// positions (ov_pcm_tell): the first logical stream's starting offset, past
// 0 in a file whose first audio page starts late. Frame n of the whole
// decode is at this position plus n.
int64_t decoder_first_position(const OggVorbis_File* vf);

// Whether Tremor's exact seek counts positions as its reads do. Reads take
// the position from each page's granule position as it stands in the first
// logical stream, and less the stream's starting offset in later ones; the
// seek takes the starting offset off in every stream. So in a file whose
// first audio page starts past 0 (ffmpeg writes such files from input that
// starts late), a decoder that seeks with ov_pcm_seek runs that many frames
// behind one reading from the start.
bool seek_counts_like_reads(const OggVorbis_File* vf);

// Puts a decoder at the start of the packet after the one that holds the
// frame at position `from`: a packet boundary of the whole file's decode, at
// the position that decode gives it, so that the reads from there give the
// very blocks the whole decode gives (the pool's segments begin so, and so
// does a range). Seeks exactly and drops the rest of the packet it lands in,
// or, where the seek does not count like the reads, seeks to a page before
// and decodes on past `from`. Returns that position, or -1 when the decoder
// cannot be put there. dropped has room for one block.
int64_t decoder_start_after(OggVorbis_File* vf, int first_channels, sample_grid grid, int64_t from, void* dropped);

// Where a decode that is to give the whole decode's blocks from the one that
// holds frame `start` (of the whole decode, from 0) begins: the position to
// give decoder_start_after, or 0 when it reads from the file's start.
int64_t range_seek_from(const OggVorbis_File* vf, int64_t start);

// What a read means for the decode of a file that keeps the first
// stream's shape (its channel count and rate).
enum class read_verdict {
    frames,         // frames to use
    end,            // the end of the stream
    failed,         // a hole or damage: nothing to use, read on
    too_damaged,    // damage too heavy to read on: the decode stops here
    shape_changed,  // a chained stream in another shape: the decode stops here
};

// Judges a read; *failures_in_a_row counts the failed reads since the last
// one with frames. A decoder that could not be set up from the stream's setup
// header (OV_EBADLINK) is never read again: Tremor keeps the codebooks half
// built and would divide by zero on the next read.
read_verdict judge_read(const decoded_block& block, int first_channels, long first_rate,
                        int* failures_in_a_row);

// Whether the decode of a file stops at a read so judged: the end, damage
// too heavy to read on, or a stream in another shape. The session stops
// there, the pool decodes no further, and the tests take it from here.
bool read_ends_decode(read_verdict verdict);
