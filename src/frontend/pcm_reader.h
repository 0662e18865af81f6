// The block reader: decoded audio of an open Tremor decoder, one block at a
// time, as one array of 16-bit values (held in 32 bits) per channel, which the
// quantiser then converts in place.
#pragma once

#include <cstdint>
#include <vector>

#include <tremor/ivorbisfile.h>

// Largest block read at once, in frames.
constexpr int block_frames = 4096;

// Reads that fail one after another without a decoded frame between them
// before a file is given up as unreadable.
constexpr int failed_read_limit = 256;

// Whether a failed read ends the file's decode: OV_EBADLINK (the decoder
// could not be set up from the stream's setup header; Tremor keeps the
// codebooks half built after the failed attempt and would decode with them
// on the next read, a division by zero), or the last of failed_read_limit in
// a row (failures_in_a_row counts this one).
inline bool read_ends_decode(long result, int failures_in_a_row)
{
    return result == OV_EBADLINK || failures_in_a_row >= failed_read_limit;
}

// The block reader's per-file state: the decoder and the per-channel arrays
// it fills.
struct pcm_reader {
    OggVorbis_File* vf = nullptr;        // the open decoder; not owned
    int channels = 0;                    // channel count the arrays were made for
    std::vector<int16_t> interleaved;    // block_frames * channels samples from ov_read
    std::vector<int32_t> samples;        // block_frames * channels, channel after channel
    std::vector<int32_t*> channel_ptrs;  // one pointer per channel into samples
};

// Prepares the reader for a decoder with that many channels (1 to 255).
// Returns 0, or -1 for another count or when memory cannot be had.
int pcm_reader_init(pcm_reader* reader, OggVorbis_File* vf, int channels);

// Releases the arrays.
void pcm_reader_clear(pcm_reader* reader);

// Spreads frames interleaved frames of the reader's channel count out into
// the per-channel arrays, as read_pcm_block does with what ov_read gives;
// *channels_out receives the arrays.
void pcm_reader_fill(pcm_reader* reader, const int16_t* interleaved, long frames, int32_t*** channels_out);

// Reads the next block as ov_read gives it, interleaved in
// reader->interleaved: the number of frames, 0 at the end of the stream, or a
// negative decoder code; *link_out and *channels_read as for read_pcm_block
// (a block of another channel count than the reader's holds nothing usable).
long read_pcm_interleaved(pcm_reader* reader, int max_frames, int* link_out, int* channels_read);

// Reads the next block: the number of frames (at most max_frames), 0 at the
// end of the stream, or a negative decoder code. *channels_out receives the
// per-channel arrays, *link_out (may be null) the logical stream's number and
// *channels_read (may be null) the channel count of the block, which differs
// from the reader's when a chained stream changes it (the block then holds
// nothing usable).
long read_pcm_block(pcm_reader* reader, int32_t*** channels_out, int max_frames, int* link_out,
                    int* channels_read = nullptr);
