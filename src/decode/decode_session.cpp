#include "decode/decode_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "build_info.h"
#include "decode/codec_probe.h"
#include "output/info_chunk.h"
#include "output/output_name.h"
#include "decode/decode_options.h"
#include "output/playback.h"
#include "output/sample_pack.h"
#include "platform/path.h"
#include "platform/stdio_mode.h"
#include "replaygain/replaygain.h"
#include "samples/output_format.h"
#include "samples/quantiser.h"
#include "text/console_text.h"

namespace {

// The named file of a sink, or null for standard output.
const char* sink_path(const wav_sink& sink) { return sink.path.empty() ? nullptr : sink.path.c_str(); }

// The sink as messages name it.
std::string sink_name(const wav_sink& sink)
{
    return sink.path.empty() ? "standard output" : console_name(sink.path.c_str());
}

// Closes the sink: the header settled, the file closed (or removed, which
// *removed says, when it did not even get its header). Returns
// riff_writer_close's result.
int close_sink(wav_sink* sink, bool* removed = nullptr)
{
    riff_writer* file = sink->file;
    sink->file = nullptr;
    return file ? riff_writer_close(file, sink_path(*sink), removed) : 0;
}

// The one report of a sink that refused its bytes (what: "write") or its
// ending ("finish"), with the system's reason. Standard output whose reader
// has gone is not reported here: the run stops, and its loop says so once.
void report_sink_error(decode_session* s, const char* what)
{
    if (s->sink.path.empty() && !s->run->options->play_audio && stdout_reader_gone(errno)) {
        s->output_closed = true;
        return;
    }
    std::fprintf(s->run->console, "\n ERROR: cannot %s %s: %s\n", what, sink_name(s->sink).c_str(),
                 std::strerror(errno));
}

// The most frames a stream can decode to, from the bytes after its headers
// to the end of the file: an audio packet takes at least one byte and one
// lacing value, and gives at most half of the stream's long block. A stated
// length beyond it is a damaged granule position, not audio the file holds.
long long frames_the_bytes_can_hold(OggVorbis_File* vf, long link)
{
    const long long bytes = vf->end - vf->dataoffsets[link];
    const long long block = vorbis_info_blocksize(ov_info(vf, static_cast<int>(link)), 1);
    return (bytes > 0 ? bytes / 2 + 1 : 1) * (block > 0 ? block / 2 : 0);
}

// The frames the output will get from a seekable input: those of the first
// stream and of every chained stream after it in the same shape, up to the
// first that changes it (decoding stops there), each as its stream states
// it but no more than its bytes can hold. A header on standard output keeps
// this length, so a reader of a chained file finds all of it, and a damaged
// length of years is not filled with silence.
long long frames_to_decode(OggVorbis_File* vf)
{
    long long frames = 0;
    const long links = streams_in_first_shape(vf);
    for (long i = 0; i < links; ++i) {
        const long long n = std::min<long long>(ov_pcm_total(vf, static_cast<int>(i)), frames_the_bytes_can_hold(vf, i));
        if (n > 0)
            frames += n;
    }
    return frames;
}

// Frames as a position in the file: minutes, seconds and milliseconds
// (rounded down), 19:00.000.
std::string position_text(long long frames, long rate)
{
    const long long seconds = rate > 0 ? frames / rate : 0;
    const long long millis = rate > 0 ? frames % rate * 1000 / rate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", seconds / 60, seconds % 60, millis);
    return text;
}

// The file's range as the console shows it: "19:00.000-20:00.000", or
// "19:00.000-end" where the end is the file's end, not yet known.
std::string range_text(const decode_session& s)
{
    const long rate = s.first.rate;
    std::string text = position_text(s.range.start, rate) + "-";
    if (s.range.end >= 0 && (s.frames_expected <= 0 || s.range.end <= s.range.start + s.frames_expected))
        text += position_text(s.range.end, rate);
    else if (s.frames_expected > 0)
        text += position_text(s.range.start + s.frames_expected, rate);
    else
        text += "end";
    return text;
}

// Rewrites the progress line when its text has changed: a terminal shows the
// same, and a log or a pipe gets about a hundred lines a file, not one a block.
void print_progress(decode_session* s)
{
    const decode_options* options = s->run->options;
    if (options->quiet || (!options->play_audio && options->to_stdout && !options->test_only))
        return;
    char line[sizeof s->progress_shown];
    if (options->play_audio) {
        const long seconds = s->first.rate > 0 ? static_cast<long>(s->frames_done / s->first.rate) : 0;
        std::snprintf(line, sizeof line, " Played %ld:%02ld mins.\r", seconds / 60, seconds % 60);
    } else {
        // An input whose length is not known shows 0 until its end.
        const double percent = s->frames_total > 0 ? static_cast<double>(s->frames_done) /
                                                         static_cast<double>(s->frames_total) * 100.0
                                                   : 0.0;
        if (s->ranged)
            std::snprintf(line, sizeof line,
                          options->test_only ? " %4.0lf%% of %s tested.\r" : " %4.0lf%% of %s decoded.\r", percent,
                          range_text(*s).c_str());
        else
            std::snprintf(line, sizeof line, options->test_only ? " %4.0lf%% tested.\r" : " %4.0lf%% decoded.\r",
                          percent);
    }
    if (std::strcmp(line, s->progress_shown) == 0)
        return;
    std::fputs(line, s->run->console);
    std::memcpy(s->progress_shown, line, sizeof line);
}

// Frames as the console shows a length: minutes and seconds.
std::string minutes_and_seconds(long long frames, long rate)
{
    const long long seconds = rate > 0 ? frames / rate : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Says what an interrupt left: how much of the output was written, of how
// much the whole would have been (when the input's length is known).
void report_interrupt(const decode_session& s, long long frames_written)
{
    FILE* console = s.run->console;
    if (s.run->options->play_audio) {
        std::fprintf(console, "\n Interrupted: playing of %s stopped.\n", console_name(s.name.c_str()).c_str());
        return;
    }
    if (s.run->options->test_only) {
        std::fprintf(console, "\n Interrupted: testing of %s stopped.\n", console_name(s.name.c_str()).c_str());
        return;
    }
    const std::string what = s.sink.path.empty()
                                 ? (s.run->options->raw ? "the raw stream of " : "the WAV stream of ") + console_name(s.name.c_str()) + " on standard output"
                                 : console_name(s.sink.path.c_str());
    const long rate = s.first.rate;
    const long long total = s.frames_total;
    if (total > 0)
        std::fprintf(console, "\n Interrupted: %s is incomplete, %s of %s written (%s of %s frames).\n",
                     what.c_str(), minutes_and_seconds(frames_written, rate).c_str(),
                     minutes_and_seconds(total, rate).c_str(), with_thousands(frames_written).c_str(),
                     with_thousands(total).c_str());
    else
        std::fprintf(console, "\n Interrupted: %s is incomplete, %s written (%s frames).\n", what.c_str(),
                     minutes_and_seconds(frames_written, rate).c_str(), with_thousands(frames_written).c_str());
}

bool stop_now() { return true; }

// Frames a clean file's stated length may be off at its end: some encoders
// (ffmpeg's) leave the last granule position beyond the last packet, by less
// than one of the stream's own largest blocks (stated_length_leeway). Within
// it a shortfall at the end is no damage, and on standard output that keeps
// the stated length, what is filled or cut goes without a word; at the start
// or in the middle every frame counts.
long long length_leeway(const decode_session& s) { return s.largest_block; }

// Frames the decode did not give of those the file states, when it states
// them; 0 when it gave them all or cannot tell.
long long frames_missing(const decode_session& s)
{
    const long long missing = s.frames_expected - s.frames_done;
    return s.frames_expected > 0 && missing > 0 ? missing : 0;
}

// Frames the decode gave beyond those the file states; 0 when it gave no
// more or cannot tell.
long long frames_beyond(const decode_session& s)
{
    const long long beyond = s.frames_done - s.frames_expected;
    return s.frames_expected >= 0 && beyond > 0 ? beyond : 0;
}

// Frames lost at the start: those the stated length counts and the decode
// began after, and those on pages missing before the first audio page found.
long long frames_missing_at_start(const decode_session& s)
{
    return s.start.frames_skipped + s.start.frames_lost_before;
}

// Frames missing at the end: what the decode fell short of the stated length
// by, besides the start.
long long frames_missing_at_end(const decode_session& s)
{
    const long long end = frames_missing(s) - s.start.frames_skipped;
    return end > 0 ? end : 0;
}

// Whether a file decoded to its end lost audio on the way: holes or read
// errors, an end cut off, pages or frames missing at the start, or less
// audio at the end than the file states, by the leeway or more; on standard
// output that keeps the stated length, also audio beyond it by the leeway or
// more, which was cut.
bool lost_audio(const decode_session& s)
{
    const long long leeway = length_leeway(s);
    const long long at_end = frames_missing_at_end(s);
    return s.holes > 0 || !s.ended_whole || s.start.pages_missing || frames_missing_at_start(s) > 0 ||
           (at_end > 0 && at_end >= leeway) || (s.keeps_stated_length && frames_beyond(s) >= leeway);
}

// A stretch of audio as a warning names it: "less than a second" or
// "about 1:02".
std::string how_long(long long frames, long rate)
{
    return frames < rate ? "less than a second" : "about " + minutes_and_seconds(frames, rate);
}

// Says what a damaged file lost, e.g.
// " Warning: song.ogg is damaged: 14 holes, about 0:16 of audio missing."
// or " ... damaged: less than a second of audio missing at its start."
// On standard output that keeps the stated length it also says what was
// done about a length that was off: "about 0:08 of audio missing, filled
// with silence", "about 1:02 of audio beyond its stated length cut off".
void report_damage(const decode_session& s)
{
    std::string what;
    auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (s.holes > 0)
        add(with_thousands(static_cast<long long>(s.holes)) + (s.holes == 1 ? " hole" : " holes"));
    if (!s.ended_whole)
        add("its end is cut off");
    const long long leeway = length_leeway(s);
    const char* filled = s.keeps_stated_length ? ", filled with silence" : "";
    const long long at_start = frames_missing_at_start(s);
    if (at_start > 0)
        add(how_long(at_start, s.first.rate) + " of audio missing at its start" +
            (s.keeps_stated_length && frames_missing(s) > 0 ? ", filled with silence at its end" : ""));
    else if (s.start.pages_missing)
        add("pages missing at its start");
    const long long at_end = frames_missing_at_end(s);
    if (at_end > 0 && at_end >= leeway)
        add(how_long(at_end, s.first.rate) + " of audio missing" + filled);
    const long long beyond = frames_beyond(s);
    if (s.keeps_stated_length && beyond >= leeway)
        add(how_long(beyond, s.first.rate) + " of audio beyond its stated length cut off");
    std::fprintf(s.run->console, "\n Warning: %s is damaged: %s.\n", console_name(s.name.c_str()).c_str(),
                 what.c_str());
}

// A range that starts at or beyond the file's end (frames long).
void report_range_beyond(const decode_session& s, long long frames)
{
    std::fprintf(s.run->console, "\n ERROR: --start %s is at or beyond the end of %s (%s): nothing to write.\n",
                 position_text(s.range.start, s.first.rate).c_str(), console_name(s.name.c_str()).c_str(),
                 position_text(frames, s.first.rate).c_str());
}

void out_of_memory(const decode_session& s)
{
    std::fprintf(s.run->console, "\n ERROR: out of memory while decoding %s\n", console_name(s.name.c_str()).c_str());
}

// Says why an input could not be opened as Ogg Vorbis; a named input's
// first bytes can tell an empty file or another codec's Ogg stream.
void report_open_error(const decode_session& s, const decode_input& input, decoder_error error)
{
    const std::string name = console_name(s.name.c_str());
    if (error == decoder_error::not_vorbis && !input.callbacks && !s.from_stream) {
        const char* codec = nullptr;
        switch (probe_input_file(input.name, &codec)) {
        case input_kind::empty:
            std::fprintf(s.run->console, "\n Input %s is empty.\n", name.c_str());
            return;
        case input_kind::other_ogg:
            std::fprintf(s.run->console, "\n Input %s is an Ogg %s stream, not Vorbis.\n", name.c_str(), codec);
            return;
        case input_kind::vorbis_cut:
            std::fprintf(s.run->console, "\n Input %s is an Ogg Vorbis file whose headers are cut off or damaged.\n",
                         name.c_str());
            return;
        case input_kind::unknown:
            break;
        }
    }
    switch (error) {
    case decoder_error::cannot_open:
    case decoder_error::not_regular:
        std::fprintf(s.run->console, "\n ERROR: cannot open %s\n", name.c_str());
        return;
    case decoder_error::out_of_memory:
        out_of_memory(s);
        return;
    case decoder_error::none:
    case decoder_error::not_vorbis:
        std::fprintf(s.run->console, "\n Input %s does not appear to be an Ogg bitstream.\n", name.c_str());
        return;
    }
}

// Whether the run's options ask for ReplayGain; on standard output only
// --radio switches it on.
bool replaygain_wanted(const decode_options& options, bool* album)
{
    *album = options.album_mode && (!options.to_stdout || options.radio_mode);
    return *album || options.radio_mode;
}

// Prints the ReplayGain mode line and reads the file's scale, when the
// run's options ask for ReplayGain; the scale stays 1 otherwise. An input
// that can be read only once gets its scale when its decoder is open.
void settle_scale(decode_session* s, const decode_run& run, const decode_input& input)
{
    s->scale = 1.0;
    if (input.scale) {
        s->scale = *input.scale;
        return;
    }
    const decode_options* options = run.options;
    bool album = false;
    if (!replaygain_wanted(*options, &album))
        return;
    if (!options->quiet)
        std::fputs(album ? " Running in Album/Audiophile mode\n\n" : " Running in Track/Radio mode\n\n",
                   run.console);
    if (!s->from_stream)
        s->scale = replaygain_scale(input.name, options->album_mode, options->radio_mode);
}

// The scale of an input read only once, from its decoder's comments.
void settle_stream_scale(decode_session* s, const decode_input& input)
{
    const decode_options* options = s->run->options;
    bool album = false;
    if (s->from_stream && !input.scale && replaygain_wanted(*options, &album))
        s->scale = replaygain_scale_of_decoder(input.name, ov_comment(s->vf.get(), -1), options->album_mode,
                                               options->radio_mode);
}

bool is_standard_input(const char* name) { return std::strcmp(name, "-") == 0; }

// Looks at a named input before anything reads it: a folder is refused, and
// so is an input that can be read only once when its output would be a WAV
// file beside it (there is none: standard input, a pipe, a device).
step_result check_input(decode_session* s, const decode_input& input)
{
    if (input.callbacks)
        return step_result::done;
    const decode_options* options = s->run->options;
    const std::string name = console_name(input.name);
    const bool standard_input = is_standard_input(input.name);
    if (!standard_input && path_is_folder(input.name)) {
        std::fprintf(s->run->console, "\n Input %s is a folder, not an Ogg Vorbis file.\n", name.c_str());
        return step_result::failed;
    }
    s->from_stream = standard_input || path_is_stream(input.name);
    if (!s->from_stream)
        return step_result::done;
    if (!options->to_stdout && !options->play_audio && !options->test_only) {
        std::fprintf(s->run->console,
                     "\n ERROR: %s is not a regular file, so no WAV file can be written beside it; "
                     "decode it with -o or -p.\n",
                     standard_input ? "standard input" : name.c_str());
        return step_result::failed;
    }
    if (standard_input && stdin_is_terminal()) {
        std::fputs("\n ERROR: standard input is a terminal; - reads audio only from a file or a pipe.\n",
                   s->run->console);
        return step_result::failed;
    }
    return step_result::done;
}

// Whether the output samples of a block are the decoded 16-bit values
// themselves: 16-bit output at unit scale without dither (quantising changes
// no value, packing keeps every value's 16 bits): the packer makes them from
// Tremor's values as it interleaves them.
bool output_is_decoded(const decode_session& s)
{
    return !s.run->options->full_precision && s.format->word == packed_word::int16 && s.scale == 1.0 &&
           !options_dither_on(*s.run->options);
}

// Notes the dither state after a block the sink has taken: kept while the
// block waits in the sink, dropped once it is written.
void gather(decode_session* s)
{
    gathered_blocks& g = s->gathered;
    riff_writer* file = s->sink.file;
    const uint64_t written = riff_writer_written(file);
    const uint64_t length = riff_writer_length(file);
    while (!g.live.empty() && g.live.front().end <= written) {
        g.spare.push_back(std::move(g.live.front()));
        g.live.pop_front();
    }
    if (length <= written)
        return;
    if (g.spare.empty()) {
        g.live.emplace_back();
    } else {
        g.live.push_back(std::move(g.spare.back()));
        g.spare.pop_back();
    }
    dither_mark_take(s->run->dither, s->first.channels, &g.live.back().mark);
    g.live.back().end = length;
}

// After a refused write: the state after the first block that the stream did
// not take whole (the current block's, when all before it went out).
void rewind_dither(decode_session* s)
{
    gathered_blocks& g = s->gathered;
    const uint64_t taken = riff_writer_length(s->sink.file);
    for (const gathered_block& b : g.live) {
        if (b.end > taken) {
            dither_mark_restore(s->run->dither, s->first.channels, b.mark);
            break;
        }
    }
    g.live.clear();
}

// The block's values where they are converted in place, channel c's from
// channel_values[c]: where the session's decoder read them, or copied from
// the pool's block.
void take_block(decode_session* s, const decoded_block& block, int frames)
{
    const size_t channels = static_cast<size_t>(s->first.channels);
    int32_t* values = s->source.buffer.data();
    if (block.samples != values) {
        values = s->samples.data();
        std::memcpy(values, block.samples, channels * static_cast<size_t>(frames) * sizeof(int32_t));
    }
    for (size_t c = 0; c < channels; ++c)
        s->channels[c] = values + c * static_cast<size_t>(frames);
}

// Frames the WAV sink has taken (gathered or written).
long long frames_in_sink(const decode_session& s)
{
    return static_cast<long long>(riff_writer_frames(s.sink.file));
}

// The frames of a block that go out: all of them, but on standard output
// that keeps the stated length none beyond it.
int frames_within_stated_length(const decode_session& s, int frames)
{
    if (!s.keeps_stated_length)
        return frames;
    const long long room = s.frames_expected - frames_in_sink(s);
    return room <= 0 ? 0 : room < frames ? static_cast<int>(room) : frames;
}

// Converts one decoded block and packs it straight into the sink's room
// (or the sound device's buffer). False when the write failed (reported
// here). Frames beyond a stated length that is kept are not even quantised:
// the dither runs on as for the frames written.
bool deliver_block(decode_session* s, const decoded_block& block, int frames)
{
    const int channels = s->first.channels;
    const bool dither_on = options_dither_on(*s->run->options);
    const int out = frames_within_stated_length(*s, frames);
    if (out == 0)
        return true;
    take_block(s, block, frames);
    int32_t* const* values = s->channels.data();
    if (!s->decoded_is_output) {
        // On the decoded16 grid the quantiser makes the 16-bit values from
        // Tremor's (the plain dither as it reads each one).
        quantise_block(s->channels.data(), out, channels, *s->format, s->scale,
                       dither_on ? s->run->dither : nullptr, block.grid, block.grid == sample_grid::decoded16);
    }
    const size_t bytes = static_cast<size_t>(out) * static_cast<size_t>(channels) *
                         static_cast<size_t>(s->format->bytes_per_sample);
    const bool playing = s->run->options->play_audio;
    unsigned char* room = playing ? s->packed.data() : riff_writer_room(s->sink.file, bytes);
    if (room && s->decoded_is_output)
        pack_decoded16(values, room, static_cast<unsigned>(channels), static_cast<unsigned>(out));
    else if (room)
        pack_samples(values, room, static_cast<unsigned>(channels), static_cast<unsigned>(out), *s->format,
                     block.grid);
    // A device that fails part way has said why.
    if (playing)
        return playback_write(room, static_cast<uint32_t>(bytes)) >= 0;
    const bool taken = room && riff_writer_commit(s->sink.file, bytes);
    if (dither_on) {
        if (!taken)
            rewind_dither(s);
        else
            gather(s);
    }
    if (!taken) {
        report_sink_error(s, "write");
        return false;
    }
    return true;
}

// Fills standard output that keeps the stated length with silence up to
// it, so that the next stream begins where the header says. Plain silence
// (0, 0x80 for unsigned 8-bit), not dithered: the dither runs on from the
// last frame decoded. False when the write failed (reported here).
bool fill_to_stated_length(decode_session* s)
{
    if (!s->keeps_stated_length || !s->sink.file || riff_writer_failed(s->sink.file))
        return true;
    const long long left = s->frames_expected - frames_in_sink(*s);
    if (left <= 0)
        return true;
    if (!riff_writer_write_silence(s->sink.file, static_cast<uint64_t>(left))) {
        if (options_dither_on(*s->run->options))
            rewind_dither(s);
        report_sink_error(s, "write");
        return false;
    }
    return true;
}

// The end of the stream: what the sink still gathers goes out now, so that
// a refusal is reported as a refused write.
decode_status finish_output(decode_session* s)
{
    if (!fill_to_stated_length(s))
        return decode_status::failed;
    if (s->sink.file && riff_writer_flush(s->sink.file) != 0) {
        if (options_dither_on(*s->run->options))
            rewind_dither(s);
        report_sink_error(s, "write");
        return decode_status::failed;
    }
    return decode_status::decoded;
}

// The earlier output of this run that output_name would replace (the same
// file, however it is spelled: ./a.wav and a.wav, a link, another case on a
// system that ignores case), or null. Each earlier one was made before this
// look, so the file system can tell.
const run_output* earlier_output(const decode_run& run, const std::string& output_name)
{
    if (!run.outputs)
        return nullptr;
    for (const run_output& earlier : *run.outputs)
        if (path_same_file(output_name.c_str(), earlier.path.c_str()))
            return &earlier;
    return nullptr;
}

// The input of the run's list, other than input itself, that output_name
// would write over (the same file through a link, a hard link or another
// spelling), or null. The inputs were known by their identity at the start
// of the run, so a file that is there only since is none of them.
const run_input* listed_input(const decode_run& run, const decode_input& input, const std::string& output_name)
{
    if (!run.inputs)
        return nullptr;
    const file_stamp output = file_stamp_at(output_name.c_str());
    if (!output.regular)
        return nullptr;
    for (size_t i = 0; i < run.inputs->size(); ++i)
        if (i != input.index && file_stamp_same_file(output, (*run.inputs)[i].stamp))
            return &(*run.inputs)[i];
    return nullptr;
}

// The WAV file the input is to be written to, checked against the input
// itself, against the other inputs of the run and against what the run has
// already written. Empty on standard output and when playing; failed
// (reported) when the name may not be used.
step_result choose_output(const decode_run& run, const decode_input& input, std::string* output_name)
{
    output_name->clear();
    const decode_options* options = run.options;
    if (options->play_audio || options->to_stdout || options->test_only)
        return step_result::done;
    const char* extension = options->raw ? ".raw" : ".wav";
    if (input.output)
        *output_name = input.output;
    else if (options->output_dir)
        *output_name = path_join(options->output_dir, output_file_name(path_file_part(input.name), extension));
    else
        *output_name = output_file_name(input.name, extension);
    // Never write over the file being read (an Ogg file named x.wav).
    if (path_same_file(input.name, output_name->c_str())) {
        std::fprintf(run.console, "\n ERROR: the output %s would replace the input itself; %s is skipped.\n",
                     console_name(output_name->c_str()).c_str(), console_name(input.name).c_str());
        return step_result::failed;
    }
    // Nor over another input of the run, before or after this one (song.ogg
    // and an Ogg file song.wav; a.ogg and b.ogg with a link a.wav to b.ogg).
    if (const run_input* other = listed_input(run, input, *output_name)) {
        std::fprintf(run.console, "\n ERROR: the output %s would replace the input %s of this run; %s is skipped.\n",
                     console_name(output_name->c_str()).c_str(), console_name(other->name.c_str()).c_str(),
                     console_name(input.name).c_str());
        return step_result::failed;
    }
    // Nor over what an earlier input of the run made (a.ogg and a.oga).
    if (const run_output* earlier = earlier_output(run, *output_name)) {
        std::fprintf(run.console,
                     "\n ERROR: the output %s was already written for %s in this run; %s is skipped.\n",
                     console_name(output_name->c_str()).c_str(), console_name(earlier->input.c_str()).c_str(),
                     console_name(input.name).c_str());
        return step_result::failed;
    }
    return step_result::done;
}

// Writes the stream information block.
void print_info(decode_session* s)
{
    FILE* console = s->run->console;
    OggVorbis_File* vf = s->vf.get();
    const vorbis_info* vi = &s->first;
    const vorbis_comment* vc = ov_comment(vf, -1);
    if (vc && vc->user_comments) {
        for (int i = 0; i < vc->comments && vc->user_comments[i]; ++i) {
            // A comment holds any bytes, NULs too; its length says how many.
            const char* text = vc->user_comments[i];
            const int length = vc->comment_lengths ? vc->comment_lengths[i] : -1;
            const size_t bytes = length >= 0 ? static_cast<size_t>(length) : std::strlen(text);
            std::fprintf(console, " %s\n", console_comment(text, bytes).c_str());
        }
    }
    std::fprintf(console, " Encoder Version: %d\n", vi->version);
    std::fprintf(console, " Serial Number: %ld\n", ov_serialnumber(vf, -1));
    std::fprintf(console, "\n Bitstream is %d channel, %ldHz\n", vi->channels, vi->rate);
    std::fprintf(console, " Scale = %6.4lf\n", s->scale);
    // The length of an input that cannot be measured (a pipe) shows as 0.
    long long total = ov_pcm_total(vf, -1);
    if (total < 0)
        total = 0;
    const long long seconds = vi->rate > 0 ? total / vi->rate : 0;
    std::fprintf(console, " Decoded length: %lld samples = %lld:%02lld mins.\n", total, seconds / 60,
                 seconds % 60);
    if (s->ranged) {
        const std::string length =
            s->frames_expected > 0 ? ", " + with_thousands(s->frames_expected) + " samples" : "";
        std::fprintf(console, " Range: %s%s\n", range_text(*s).c_str(), length.c_str());
    }
    const char* vendor = vc && vc->vendor ? vc->vendor : "";
    std::fprintf(console, " Encoded by: %s\n", console_comment(vendor, std::strlen(vendor)).c_str());
    std::fprintf(console, s->run->options->test_only ? " Testing: %s\n\n" : " Decoding: %s\n\n",
                 console_name(s->name.c_str()).c_str());
}

// With QUILLO_POOL_REPORT set, for benchmarks and tests: where the file's
// blocks came from, one line on standard error.
void report_sources(const decode_session& s)
{
    static const bool wanted = std::getenv("QUILLO_POOL_REPORT") != nullptr;
    if (!wanted)
        return;
    const block_source_stats& st = s.source.stats;
    const size_t all = st.from_pool + st.from_self;
    std::fprintf(stderr, " pool: %s: %zu segments, %zu joins, %zu of %zu blocks from the workers (%.1f%%)%s\n",
                 console_name(s.name.c_str()).c_str(), st.segments, st.joins, st.from_pool, all,
                 all ? 100.0 * static_cast<double>(st.from_pool) / static_cast<double>(all) : 0.0,
                 st.fell_back ? ", fell back" : "");
}

}  // namespace

wav_sink::~wav_sink() { close_sink(this); }

playback_hold::~playback_hold()
{
    if (open)
        playback_close();
}

step_result decode_session_open(decode_session* s, const decode_run& run, const decode_input& input)
{
    s->run = &run;
    s->name = input.name;
    s->format = &options_format(*run.options);
    const decoder_source source = input.callbacks ? decoder_source_callbacks(input.source, *input.callbacks)
                                  : is_standard_input(input.name) ? decoder_source_standard_input()
                                                                  : decoder_source_file(input.name, open_kind::any);
    decoder_error error = decoder_error::none;
    s->vf = decoder_open(source, &s->stamp, &error);
    const vorbis_info* vi = s->vf ? ov_info(s->vf.get(), -1) : nullptr;
    if (!vi) {
        report_open_error(*s, input, error);
        return step_result::failed;
    }
    s->first = *vi;
    if (ov_seekable(s->vf.get())) {
        s->frames_expected = frames_to_decode(s->vf.get());
        // Before any read: the decoder's position is where its reads begin.
        s->start = decoder_stream_start(s->vf.get());
        s->largest_block = stated_length_leeway(s->vf.get());
        if (s->start.ends_after_headers)
            s->ended_whole = false;
    }
    return step_result::done;
}

step_result decode_session_settle_range(decode_session* s)
{
    const decode_range& range = s->run->options->range;
    if (!range_given(range))
        return step_result::done;
    s->ranged = true;
    s->range = range_frames(range, s->first.rate);
    if (s->range.end >= 0 && s->range.end <= s->range.start) {
        std::fprintf(s->run->console,
                     "\n ERROR: --end %s is not after --start %s at the %ldHz of %s: nothing to write.\n",
                     position_text(s->range.end, s->first.rate).c_str(),
                     position_text(s->range.start, s->first.rate).c_str(), s->first.rate,
                     console_name(s->name.c_str()).c_str());
        return step_result::failed;
    }
    // An input read once tells its length at its end only, and so does one
    // that states none.
    if (s->frames_expected <= 0)
        return step_result::done;
    if (s->range.start >= s->frames_expected) {
        report_range_beyond(*s, s->frames_expected);
        return step_result::failed;
    }
    const long long end =
        s->range.end >= 0 && s->range.end < s->frames_expected ? s->range.end : s->frames_expected;
    s->frames_expected = end - s->range.start;
    return step_result::done;
}

namespace {

// What --extensible and --tags add to the WAV: the tags are the first
// link's comments.
riff_extras extras_of(const decode_session& s)
{
    riff_extras extras;
    extras.extensible = s.run->options->extensible;
    if (s.run->options->tags) {
        const vorbis_comment* vc = ov_comment(s.vf.get(), 0);
        if (vc)
            extras.tags = info_chunk_of(vc->user_comments, vc->comment_lengths, vc->comments, vc->vendor);
    }
    return extras;
}

}  // namespace

step_result decode_session_open_sink(decode_session* s, const char* path)
{
    const decode_options* options = s->run->options;
    const vorbis_info& first = s->first;
    const size_t channels = static_cast<size_t>(first.channels);
    try {
        s->samples.resize(channels * block_frames);
        s->channels.resize(channels);
        if (options->play_audio)
            s->packed.resize(channels * block_frames * static_cast<size_t>(s->format->bytes_per_sample));
    } catch (const std::bad_alloc&) {
        out_of_memory(*s);
        return step_result::failed;
    }

    if (options->play_audio) {
        if (playback_open(static_cast<double>(first.rate), static_cast<uint16_t>(s->format->bits_per_sample),
                          static_cast<uint16_t>(first.channels), options->priority_class) < 0) {
            std::fputs("\n\n\n" QUILLO_BANNER ": Can't access WAVE OUT\n", s->run->console);
            return step_result::failed;
        }
        s->device.open = true;
        return step_result::done;
    }

    uint64_t expected_length = 0;
    if (s->frames_expected > 0)
        expected_length = static_cast<uint64_t>(s->frames_expected) * static_cast<uint64_t>(first.channels) *
                          static_cast<uint64_t>(s->format->bytes_per_sample);
    s->sink.path = options->to_stdout || options->test_only ? "" : path;
    // One stream on standard output into a file that can seek gets its
    // header settled at its end, as a named WAV does; several streams one
    // after another, or a pipe, keep the header they sent.
    const stdout_header header =
        s->run->one_input ? stdout_header::settled_if_seekable : stdout_header::sent_ahead;
    const riff_extras extras = extras_of(*s);
    s->sink.file = riff_writer_open(sink_path(s->sink), static_cast<uint32_t>(first.rate), first.channels,
                                    *s->format, expected_length, header, options_layout(*options), riff_largest_size,
                                    &extras);
    if (!s->sink.file) {
        std::fprintf(s->run->console, "Not able to open output file: %s (%s)\n", sink_name(s->sink).c_str(),
                     std::strerror(errno));
        return step_result::failed;
    }
    if (riff_writer_failed(s->sink.file)) {
        report_sink_error(s, "write");
        // A file without its whole header is no WAV file: removed now,
        // which the console says.
        if (riff_writer_header_missing(s->sink.file)) {
            bool removed = false;
            close_sink(&s->sink, &removed);
            if (removed)
                std::fprintf(s->run->console, " %s was removed: not even its WAV header could be written.\n",
                             sink_name(s->sink).c_str());
        }
        return step_result::failed;
    }
    // Standard output whose header is not settled at the end (a pipe, or
    // one stream of several) keeps the file's stated length: the header may
    // go out before the end stating it, and a reader takes that many bytes
    // and looks for the next stream right after. A file decoded to its end
    // keeps it also when its header waits until then, so that what a pipe
    // gets does not depend on the size of the writes. A length too long for
    // a plain header goes out as RF64 and is kept too. Raw samples have no
    // header to keep to: what is decoded goes out.
    s->keeps_stated_length = options->to_stdout && !options->raw && !options->test_only &&
                             !riff_writer_settled(s->sink.file) && s->frames_expected >= 0;
    return step_result::done;
}

namespace {

// The decode of the file ends at this read (read_ends_decode): how.
decode_status end_decode(decode_session* s, read_verdict verdict, const decoded_block& block)
{
    if (verdict == read_verdict::end) {
        s->ended_whole = s->ended_whole && block.ended_whole;
        if (s->ranged && !s->source.range_reached) {
            report_range_beyond(*s, s->source.next_frame);
            return decode_status::failed;
        }
        return finish_output(s);
    }
    if (verdict == read_verdict::shape_changed) {
        std::fprintf(s->run->console,
                     "\n ERROR: a later stream of %s changes the channel count or the sample "
                     "rate; decoding stops there.\n",
                     console_name(s->name.c_str()).c_str());
        return decode_status::failed;
    }
    ++s->holes;
    std::fprintf(s->run->console, "\n ERROR: %s is too damaged to read on; decoding stops here.\n",
                 console_name(s->name.c_str()).c_str());
    return decode_status::failed;
}

}  // namespace

decode_status decode_session_run(decode_session* s)
{
    OggVorbis_File* vf = s->vf.get();
    s->frames_total = s->ranged ? s->frames_expected : ov_pcm_total(vf, -1);
    s->frames_done = 0;
    s->decoded_is_output = output_is_decoded(*s);
    for (;;) {
        // The block in hand is out; what the sink holds is whole frames.
        if (s->run->stop_requested && s->run->stop_requested())
            return decode_status::interrupted;
        decoded_block block;
        const read_verdict verdict = block_source_next(&s->source, &block);
        if (s->source.stopped)
            return decode_status::interrupted;
        if (verdict == read_verdict::frames) {
            s->frames_done += block.result;
            s->last_link = block.link;
        }
        // A stream in another shape is no part of the output.
        if (verdict != read_verdict::shape_changed)
            print_progress(s);
        if (read_ends_decode(verdict))
            return end_decode(s, verdict, block);
        if (verdict == read_verdict::failed) {
            // Read as a stream, Tremor takes the page that opens a chained
            // link in twice and reports the second as a hole; nothing is
            // lost there.
            if (ov_seekable(vf) || block.link == s->last_link)
                ++s->holes;
            continue;
        }
        const int frames = block.result < block_frames ? static_cast<int>(block.result) : block_frames;
        if (!deliver_block(s, block, frames))
            return decode_status::failed;
    }
}

decode_status decode_session_close(decode_session* s, decode_status status)
{
    s->vf.reset();
    if (s->device.open) {
        s->device.open = false;
        // Interrupted, the queue is dropped at once; otherwise it plays out
        // unless a stop request comes while it does.
        if (playback_close(status == decode_status::interrupted ? stop_now : s->run->stop_requested) == 1 &&
            status == decode_status::decoded)
            status = decode_status::interrupted;
    }
    long long frames_written = s->frames_done;
    if (s->sink.file) {
        riff_writer* file = s->sink.file;
        frames_written = static_cast<long long>(riff_writer_frames(file));
        // A file that failed part way after its header went out still fills
        // its stated length, so that the streams after it can be read (a
        // header still waiting states what was written, and an interrupt
        // before the first block leaves a header that states no frames).
        // One that was interrupted ends the run, and does not wait for that.
        if (status == decode_status::failed && !s->output_closed && riff_writer_header_sent(file))
            fill_to_stated_length(s);
        // A file that ran on past 4 GiB in a plain WAV header (longer than
        // stated, or of no stated length): the header states the largest
        // sizes, and readers stop there.
        if (riff_writer_beyond_header(file))
            std::fprintf(s->run->console,
                         "\n Warning: %s is longer than a WAV header can state (4 GiB): its header states the "
                         "largest sizes, and readers stop there.\n",
                         sink_name(s->sink).c_str());
        if (close_sink(&s->sink) != 0 && status != decode_status::failed) {
            report_sink_error(s, "finish");
            if (status == decode_status::decoded)
                status = decode_status::failed;
        }
    }
    if (status == decode_status::decoded && lost_audio(*s)) {
        report_damage(*s);
        status = decode_status::failed;
    }
    if (status == decode_status::interrupted)
        report_interrupt(*s, frames_written);
    if (s->output_closed && status != decode_status::interrupted)
        status = decode_status::output_closed;
    return status;
}

decode_status decode_file(const decode_run& run, const decode_input& input)
{
    const decode_options* options = run.options;
    if ((!options->to_stdout || options->test_only) && !options->quiet)
        std::fputs("\n\n" QUILLO_BANNER, run.console);
    decode_session s;
    s.run = &run;
    s.name = input.name;
    if (check_input(&s, input) == step_result::failed)
        return decode_status::failed;
    settle_scale(&s, run, input);
    if (decode_session_open(&s, run, input) == step_result::failed)
        return decode_status::failed;
    settle_stream_scale(&s, input);
    if (decode_session_settle_range(&s) == step_result::failed)
        return decode_status::failed;
    std::string output_name;
    if (choose_output(run, input, &output_name) == step_result::failed)
        return decode_status::failed;
    if (decode_session_open_sink(&s, output_name.c_str()) == step_result::failed)
        return s.output_closed ? decode_status::output_closed : decode_status::failed;
    if (run.outputs && !output_name.empty())
        run.outputs->push_back({output_name, input.name});
    if ((!options->to_stdout || options->test_only) && !options->quiet)
        print_info(&s);
    const int opened = block_source_open(&s.source, s.vf.get(), s.first.channels, s.first.rate,
                                         options_grid(*options), run.engine, input.index, s.stamp,
                                         s.ranged ? &s.range : nullptr);
    if (opened == -2) {
        std::fprintf(run.console, "\n ERROR: cannot seek to --start %s in %s\n",
                     position_text(s.range.start, s.first.rate).c_str(), console_name(s.name.c_str()).c_str());
        return decode_session_close(&s, decode_status::failed);
    }
    if (opened != 0) {
        out_of_memory(s);
        return decode_session_close(&s, decode_status::failed);
    }
    const decode_status status = decode_session_close(&s, decode_session_run(&s));
    report_sources(s);
    return status;
}
