// The loop that decodes one input file after another into its sink: a WAV
// file beside the input, a WAV stream on standard output, or the sound device.
#pragma once

#include <cstdint>
#include <string>

#include <tremor/ivorbisfile.h>

struct decode_options;

// Decodes the count names of list. Returns the number of files that failed
// (could not be opened, are not Ogg Vorbis, whose output could not be made or
// written); 0 when every file was decoded.
int decode_files(const decode_options* options, char** list, int count);

// Largest block read at once, in frames.
constexpr int block_frames = 4096;

// The block reader's per-file state: the decoder and the per-channel arrays
// it fills.
struct pcm_reader {
    OggVorbis_File* vf = nullptr;  // the open decoder
    int channels = 0;              // channel count the arrays were made for
    int16_t* interleaved = nullptr;  // block_frames * channels samples from ov_read
    int32_t* samples = nullptr;      // block_frames * channels, channel after channel
    int32_t* channel_ptrs[256] = {};  // one pointer per channel into samples
};

// Prepares the reader for a decoder with that many channels. Returns 0, or -1
// when memory cannot be had.
int pcm_reader_init(pcm_reader* reader, OggVorbis_File* vf, int channels);
void pcm_reader_clear(pcm_reader* reader);

// Reads the next block: the number of frames (at most max_frames), 0 at the
// end of the stream, or a negative decoder code. *channels_out receives the
// per-channel arrays, *link_out (may be null) the logical stream's number and
// *channels_read (may be null) the channel count of the block, which differs
// from the reader's when a chained stream changes it (the block then holds
// nothing usable).
long read_pcm_block(pcm_reader* reader, int32_t*** channels_out, int max_frames, int* link_out,
                    int* channels_read = nullptr);

// The WAV name for an input: the extension of the last path component
// replaced by ".wav", or ".wav" appended when it has none.
std::string output_file_name(const char* input_name);
