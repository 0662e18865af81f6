// One input file's decode, from opening the input to closing its sink. The
// decoder, the sink and the buffers of a file live in one decode_session,
// whose destructor releases whatever is still held, so a decode can end at
// any step without leaking or leaving a WAV header unsettled. decode_file()
// runs the whole path for a named input; its steps are public so that the
// fuzz target and the tests drive the same path over bytes in memory.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <tremor/ivorbisfile.h>

#include "frontend/decode_pool.h"
#include "frontend/pcm_reader.h"
#include "output/audio_file.h"
#include "platform/input_file.h"
#include "samples/dither.h"

struct decode_options;
struct output_format;

// The dither state after each block the WAV sink has taken but not yet
// written for sure, with the sink's length after that block. A write the
// stream refuses part way counts as refused at the block where it stopped
// taking bytes, and the dither goes on from the state after that block, as
// it does when every block is written on its own.
struct gathered_block {
    dither_mark mark;  // the dither state after the block
    uint64_t end = 0;  // the sink's data_length after the block
};
struct gathered_blocks {
    std::deque<gathered_block> live;   // in order, oldest first
    std::vector<gathered_block> spare;  // kept for reuse
};

// A WAV file that the run has made, and the input it was decoded from.
struct run_output {
    std::string path;   // the output, as the run named it
    std::string input;  // the input, as the file list names it
};

// What a run hands to the decode of every file.
struct decode_run {
    const decode_options* options = nullptr;  // the run's settings
    dither_state* dither = nullptr;           // the run's dither state, running on from file to file
    FILE* console = stderr;                   // where messages, stream information and progress go
    decode_pool* pool = nullptr;              // the threads decoding ahead; null: this thread decodes
    bool (*stop_requested)() = nullptr;       // asked between blocks: true stops the run; null: never
    std::vector<run_output>* outputs = nullptr;  // WAV files made so far, none to be replaced; null: none kept
};

// How one file's decode ended.
enum class decode_status {
    decoded,      // to the end of the stream
    failed,       // reported on the console; the run goes on with the next file
    interrupted,  // stopped between two blocks by a stop request; the output settled, the run ends
};

// Releases a decoder with ov_clear (which also closes its input).
struct ov_file_release {
    void operator()(OggVorbis_File* vf) const;
};

// Closes a WAV sink whose end was not reached (its failure is already
// reported): the header states what was written.
struct audio_file_release {
    const char* path = nullptr;  // the named file, or null for standard output
    void operator()(audio_file* file) const;
};

// Closes the sound device of a file that is being played.
struct playback_hold {
    bool open = false;  // playback_open succeeded and playback_close is due
    playback_hold() = default;
    playback_hold(const playback_hold&) = delete;
    playback_hold& operator=(const playback_hold&) = delete;
    ~playback_hold();
};

struct decode_session {
    const decode_run* run = nullptr;           // the run this file belongs to
    const output_format* format = nullptr;     // the run's output format
    std::string name;                          // the input as the file list names it
    double scale = 1.0;                        // ReplayGain factor, or 1
    std::unique_ptr<OggVorbis_File, ov_file_release> vf;  // the open decoder
    file_stamp stamp;                          // the input's identity and state when it was opened
    file_job* ahead = nullptr;                 // the pool's decode of this file, when it has one
    decoded_block ahead_block;                 // the last block taken from it
    vorbis_info first{};                       // the first stream's shape, which the output keeps
    std::string output_path;                   // the WAV file; empty for standard output and playing
    std::unique_ptr<audio_file, audio_file_release> file;  // the WAV sink, unless playing
    playback_hold device;                      // the sound device, when playing
    pcm_reader reader;                         // the decoded blocks
    std::vector<uint32_t> packed;              // one block's packed words: four bytes a sample fit every format
    double frames_total = 0;                   // frames of all links, for the percentage
    double frames_done = 0;                    // frames read so far
    bool decoded_is_output = false;            // the blocks go out as the decoder gives them
    gathered_blocks gathered;                  // the dither after each block not yet written
    char progress_shown[64] = {};              // the progress text last written, not written again unchanged

    decode_session() = default;
    decode_session(const decode_session&) = delete;
    decode_session& operator=(const decode_session&) = delete;
};

// Decodes the named input into its sink: the banner, the ReplayGain scale,
// the decoder, the sink, the stream information, every block, the close.
decode_status decode_file(const decode_run& run, const char* name);

// The steps of decode_file, in their order; each returns failed after
// reporting why on the run's console, and the session then only needs to go.

// Prints the ReplayGain mode line and reads the file's scale, when the
// run's options ask for ReplayGain; the scale stays 1 otherwise.
void decode_session_settle_scale(decode_session* s, const decode_run& run, const char* name);

// Opens the named input and its decoder.
decode_status decode_session_open_file(decode_session* s, const decode_run& run, const char* name);

// Opens a decoder on a source read through callbacks (a file or a buffer).
decode_status decode_session_open_callbacks(decode_session* s, const decode_run& run, const char* name,
                                            void* source, const ov_callbacks& callbacks);

// Opens the sink the run's options ask for: the sound device, standard
// output, or the WAV file at path.
decode_status decode_session_open_sink(decode_session* s, const char* path);

// Writes the stream information block (not on standard output).
void decode_session_print_info(decode_session* s);

// Takes the blocks of the pool's decode of the file at index of the run's
// list, when the pool has it for the contents the session opened.
void decode_session_use_pool(decode_session* s, size_t index);

// Reads, converts and hands on every block until the end of the stream, a
// stream the output cannot continue, damage too heavy to read on, a failed
// write, or a stop request (interrupted), which is looked at before each
// block.
decode_status decode_session_run(decode_session* s);

// Releases the decoder and closes the sink; a failure to finish the WAV
// turns a decoded file into a failed one. An interrupted file's WAV header
// states the whole frames written and the console says how much that is; the
// sound device stops at once instead of playing out its queue, which a stop
// request during that wait also cuts short. Returns the file's status.
decode_status decode_session_close(decode_session* s, decode_status status);
