// One input file's decode, from opening the input to closing its sink.
// decode_file() is the one way in: the run's loop, the tests and the fuzz
// targets all call it. The decoder, the sink and the buffers of a file live
// in one decode_session, whose destructor releases whatever is still held,
// so a decode can end at any step without leaking or leaving a WAV header
// unsettled.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <tremor/ivorbisfile.h>

#include "decode/block_source.h"
#include "decode/decoder.h"
#include "output/riff_writer.h"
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
    uint64_t end = 0;  // the sink's length (riff_writer_length) after the block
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

// An input of the run's list as it was when the run began: no output of the
// run may be that file.
struct run_input {
    std::string name;  // as the file list names it
    file_stamp stamp;  // its identity then; not regular when nothing was there or it was no file
};

// What a run hands to the decode of every file.
struct decode_run {
    const decode_options* options = nullptr;  // the run's settings
    dither_state* dither = nullptr;           // the run's dither state, running on from file to file
    FILE* console = stderr;                   // where messages, stream information and progress go
    decode_engine* engine = nullptr;          // the threads decoding ahead (block_source.h); null: the
                                              // session's decoder decodes
    bool (*stop_requested)() = nullptr;       // asked between blocks: true stops the run; null: never
    std::vector<run_output>* outputs = nullptr;  // WAV files made so far, none to be replaced; null: none kept
    const std::vector<run_input>* inputs = nullptr;  // the run's list, none to be written over (the
                                                     // place in it is decode_input::index); null: none
    bool one_input = false;                   // the run's list has one input: a WAV stream on standard
                                              // output that is a file is settled at its end
};

// One input of the run, as decode_file() takes it.
struct decode_input {
    const char* name = nullptr;           // as the file list names it: opened by name ("-": standard
                                          // input), shown, and the output named after it
    size_t index = 0;                     // its place in the run's list (the engine's file)
    void* source = nullptr;               // with callbacks: read through them instead of by name
    const ov_callbacks* callbacks = nullptr;
    const char* output = nullptr;         // the WAV file to write; null: named after the input
    const double* scale = nullptr;        // the scale to use; null: settled from the run's options
};

// How one file's decode ended.
enum class decode_status {
    decoded,        // to the end of the stream
    failed,         // reported on the console; the run goes on with the next file
    interrupted,    // stopped between two blocks by a stop request; the output settled, the run ends
    output_closed,  // standard output's reader has gone: nothing more can be written, the run ends
};

// How one step of a decode went.
enum class step_result {
    done,    // the step is done; go on with the next one
    failed,  // reported on the console: the file has failed
};

// A file's WAV sink and where it goes. The destructor closes a sink whose
// end was not reached (its failure is already reported): the header states
// what was written.
struct wav_sink {
    riff_writer* file = nullptr;  // the open sink; null before it opens and once it is closed
    std::string path;            // the named WAV file; empty for standard output
    wav_sink() = default;
    wav_sink(const wav_sink&) = delete;
    wav_sink& operator=(const wav_sink&) = delete;
    ~wav_sink();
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
    decoder_ptr vf;                            // the open decoder
    file_stamp stamp;                          // the input's identity and state when it was opened
    vorbis_info first{};                       // the first stream's shape, which the output keeps
    wav_sink sink;                             // the WAV sink, unless playing
    playback_hold device;                      // the sound device, when playing
    block_source source;                       // the decoded blocks
    std::vector<int32_t> samples;              // a block from the pool, channel after channel, converted in
                                               // place (the own decoder's are converted where it read them)
    std::vector<int32_t*> channels;            // one pointer per channel into the block being converted
    std::vector<unsigned char> packed;         // one block's bytes for the sound device, when playing
    long long frames_total = 0;                // frames of all links, for the percentage; not positive
                                               // when the input's length is not known
    long long frames_done = 0;                 // frames read so far
    long long frames_expected = -1;            // frames the output should get, as the file states them (but
                                               // no more than its bytes can hold, and within the range);
                                               // -1 when it cannot be known (a pipe)
    stream_start start;                        // what the input's first pages show of its start
    long long largest_block = 0;               // the largest block size of the links the output takes: the
                                               // leeway of the stated length at the end
    size_t holes = 0;                          // failed reads: holes in the stream, damage
    int last_link = 0;                         // the logical stream of the last block with frames
    bool ended_whole = true;                   // the stream ended with its end mark, not cut off
    bool output_closed = false;                // standard output refused a write: its reader is gone
    bool from_stream = false;                  // the input can be read only once (standard input, a pipe,
                                               // a device): its tags come from the decoder
    bool decoded_is_output = false;            // the blocks go out as the decoder gives them
    bool keeps_stated_length = false;          // standard output whose header states frames_expected before
                                               // the end and is never rewritten (a pipe, several inputs):
                                               // the stream holds exactly that, cut or filled with silence
    gathered_blocks gathered;                  // the dither after each block not yet written
    frame_range range;                         // --start, --end at the file's rate; all of it by default
    bool ranged = false;                       // the run writes a range of each file
    char progress_shown[64] = {};              // the progress text last written, not written again unchanged

    decode_session() = default;
    decode_session(const decode_session&) = delete;
    decode_session& operator=(const decode_session&) = delete;
};

// Decodes one input into its sink: the banner, the input's own checks (a
// folder; an input read only once, without -o or -p), the ReplayGain scale,
// the decoder, the output's name checks, the sink, the stream information,
// every block, the close (with the warning of a damaged file). Returns how it ended; every failure has been
// reported on the run's console.
decode_status decode_file(const decode_run& run, const decode_input& input);

// The steps of decode_file, in their order, for tests that stop between
// them; each that can fail reports why on the run's console.

// Opens the input and its decoder (by name, or through the input's
// callbacks).
step_result decode_session_open(decode_session* s, const decode_run& run, const decode_input& input);

// Settles the run's range (--start, --end) at the file's rate: the frames the
// output gets and the WAV header states. Fails (reported) a range that is
// empty at this rate, or that starts at or beyond the end of a file whose
// length is known.
step_result decode_session_settle_range(decode_session* s);

// Opens the sink the run's options ask for: the sound device, standard
// output, or the WAV file at path.
step_result decode_session_open_sink(decode_session* s, const char* path);

// Reads, converts and hands on every block until the end of the stream, a
// stream the output cannot continue, damage too heavy to read on, a failed
// write, or a stop request (interrupted), which is looked at before each
// block.
decode_status decode_session_run(decode_session* s);

// Releases the decoder and closes the sink; a failure to finish the WAV
// turns a decoded file into a failed one. A file that failed part way on
// standard output that keeps the stated length, after its header went out,
// is filled with silence up to it first. An interrupted file's WAV header
// states the whole frames written and the console says how much that is; the
// sound device stops at once instead of playing out its queue, which a stop
// request during that wait also cuts short. Returns the file's status.
decode_status decode_session_close(decode_session* s, decode_status status);
