#include "frontend/decode_session.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "build_info.h"
#include "frontend/decode_pool.h"
#include "frontend/options.h"
#include "output/channel_order.h"
#include "output/playback.h"
#include "output/sample_pack.h"
#include "replaygain/replaygain.h"
#include "samples/output_format.h"
#include "samples/quantiser.h"
#include "text/console_text.h"

namespace {

// The sink as messages name it.
std::string sink_name(const char* path) { return path ? console_name(path) : "standard output"; }

std::string sink_name(const decode_session& s)
{
    return s.output_path.empty() ? "standard output" : console_name(s.output_path.c_str());
}

// The frames the output will get from a seekable input: those of the first
// stream and of every chained stream after it in the same shape, up to the
// first that changes it (decoding stops there). A header on standard output
// keeps this length, so a reader of a chained file finds all of it.
long long frames_to_decode(OggVorbis_File* vf, const vorbis_info& first)
{
    long long frames = 0;
    const long links = ov_streams(vf);
    for (long i = 0; i < links; ++i) {
        const vorbis_info* vi = ov_info(vf, static_cast<int>(i));
        if (!vi || vi->channels != first.channels || vi->rate != first.rate)
            break;
        const long long n = ov_pcm_total(vf, static_cast<int>(i));
        if (n > 0)
            frames += n;
    }
    return frames;
}

// Rewrites the progress line when its text has changed: a terminal shows the
// same, and a log or a pipe gets about a hundred lines a file, not one a block.
void print_progress(decode_session* s)
{
    const decode_options* options = s->run->options;
    if (options->quiet || (!options->play_audio && options->to_stdout))
        return;
    char line[sizeof s->progress_shown];
    if (options->play_audio) {
        const long seconds = static_cast<long>(s->frames_done / s->first.rate);
        std::snprintf(line, sizeof line, " Played %ld:%02ld mins.\r", seconds / 60, seconds % 60);
    } else {
        // An input whose length is not known shows 0 until its end.
        const double percent = s->frames_total > 0 ? s->frames_done / s->frames_total * 100.0 : 0.0;
        std::snprintf(line, sizeof line, " %4.0lf%% decoded.\r", percent);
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
    const std::string what = s.output_path.empty()
                                 ? "the WAV stream of " + console_name(s.name.c_str()) + " on standard output"
                                 : console_name(s.output_path.c_str());
    const long rate = s.first.rate;
    const long long total = static_cast<long long>(s.frames_total);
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

void not_ogg(const decode_run& run, const char* name)
{
    std::fprintf(run.console, "\n Input %s does not appear to be an Ogg bitstream.\n", console_name(name).c_str());
}

// Takes the decoder of a successful ov_open_callbacks into the session.
decode_status adopt_decoder(decode_session* s, const decode_run& run, const char* name,
                            std::unique_ptr<OggVorbis_File> vf)
{
    s->run = &run;
    s->name = name;
    s->format = output_format_lookup(run.options->format_code);
    s->vf.reset(vf.release());
    const vorbis_info* vi = ov_info(s->vf.get(), -1);
    if (!vi || !s->format) {
        not_ogg(run, name);
        return decode_status::failed;
    }
    s->first = *vi;
    return decode_status::decoded;
}

void out_of_memory(const decode_session& s)
{
    std::fprintf(s.run->console, "\n ERROR: out of memory while decoding %s\n", console_name(s.name.c_str()).c_str());
}

// Whether the output words of a block are the decoded values themselves, as
// ov_read interleaves them: 16-bit output at unit scale without dither
// (quantising changes no value, packing keeps every value's 16 bits) in the
// decoder's channel order.
bool output_is_decoded(const decode_session& s)
{
    return s.format->word == packed_word::int16 && s.scale == 1.0 && !s.run->options->dither_on &&
           channel_order_wave_slots(static_cast<unsigned>(s.first.channels)) == nullptr;
}

// Notes the dither state after a block the sink has taken: kept while the
// block waits in the sink, dropped once it is written.
void gather(decode_session* s)
{
    gathered_blocks& g = s->gathered;
    const audio_file* file = s->file.get();
    while (!g.live.empty() && g.live.front().end <= file->written_length) {
        g.spare.push_back(std::move(g.live.front()));
        g.live.pop_front();
    }
    if (file->data_length <= file->written_length)
        return;
    if (g.spare.empty()) {
        g.live.emplace_back();
    } else {
        g.live.push_back(std::move(g.spare.back()));
        g.spare.pop_back();
    }
    dither_mark_take(s->run->dither, s->first.channels, &g.live.back().mark);
    g.live.back().end = file->data_length;
}

// After a refused write: the state after the first block that the stream did
// not take whole (the current block's, when all before it went out).
void rewind_dither(decode_session* s)
{
    gathered_blocks& g = s->gathered;
    const uint64_t taken = s->file->data_length;
    for (const gathered_block& b : g.live) {
        if (b.end > taken) {
            dither_mark_restore(s->run->dither, s->first.channels, b.mark);
            break;
        }
    }
    g.live.clear();
}

// Converts one decoded block, given interleaved as ov_read gives it, and
// hands it to the sink. False when the write failed (reported here).
bool deliver_block(decode_session* s, const int16_t* interleaved, int frames)
{
    const int channels = s->first.channels;
    const void* packed = interleaved;
    if (!s->decoded_is_output) {
        int32_t** block = nullptr;
        pcm_reader_fill(&s->reader, interleaved, frames, &block);
        quantise_block(block, frames, channels, *s->format, s->scale,
                       s->run->options->dither_on ? s->run->dither : nullptr);
        packed = pack_samples(block, s->packed.data(), static_cast<unsigned>(channels),
                              static_cast<unsigned>(frames), static_cast<unsigned>(s->format->format_code));
    }
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    if (s->run->options->play_audio) {
        playback_write(packed, static_cast<uint32_t>(samples * 2));
        return true;
    }
    const bool taken = audio_file_write(s->file.get(), packed, samples) == samples;
    if (s->run->options->dither_on) {
        if (!taken)
            rewind_dither(s);
        else
            gather(s);
    }
    if (!taken) {
        const std::string sink = sink_name(*s);
        std::fprintf(s->run->console, "\n ERROR: cannot write %s: %s\n", sink.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

void decode_session_settle_scale(decode_session* s, const decode_run& run, const char* name)
{
    s->run = &run;
    s->name = name;
    s->scale = 1.0;
    const decode_options* options = run.options;
    // On standard output only --radio switches ReplayGain on.
    const bool album = options->album_mode && (!options->to_stdout || options->radio_mode);
    const bool radio = options->radio_mode;
    if (!album && !radio)
        return;
    if (!options->quiet)
        std::fputs(album ? " Running in Album/Audiophile mode\n\n" : " Running in Track/Radio mode\n\n",
                   run.console);
    s->scale = replaygain_scale(name, options->album_mode, options->radio_mode);
}

void ov_file_release::operator()(OggVorbis_File* vf) const
{
    ov_clear(vf);
    delete vf;
}

void audio_file_release::operator()(audio_file* file) const
{
    audio_file_close(file, path);
}

playback_hold::~playback_hold()
{
    if (open)
        playback_close();
}

decode_status decode_session_open_callbacks(decode_session* s, const decode_run& run, const char* name,
                                            void* source, const ov_callbacks& callbacks)
{
    s->run = &run;
    s->name = name;
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf) {
        out_of_memory(*s);
        return decode_status::failed;
    }
    if (ov_open_callbacks(source, vf.get(), nullptr, 0, callbacks) < 0) {
        not_ogg(run, name);
        return decode_status::failed;
    }
    return adopt_decoder(s, run, name, std::move(vf));
}

decode_status decode_session_open_file(decode_session* s, const decode_run& run, const char* name)
{
    s->run = &run;
    s->name = name;
    FILE* in = std::fopen(name, "rb");
    if (!in) {
        std::fprintf(run.console, "\n ERROR: cannot open %s\n", console_name(name).c_str());
        return decode_status::failed;
    }
    std::unique_ptr<OggVorbis_File> vf(new (std::nothrow) OggVorbis_File);
    if (!vf) {
        std::fclose(in);
        out_of_memory(*s);
        return decode_status::failed;
    }
    s->stamp = file_stamp_of(in);
    // On success the decoder owns the stream and closes it in ov_clear.
    if (ov_open(in, vf.get(), nullptr, 0) < 0) {
        not_ogg(run, name);
        std::fclose(in);
        return decode_status::failed;
    }
    return adopt_decoder(s, run, name, std::move(vf));
}

decode_status decode_session_open_sink(decode_session* s, const char* path)
{
    const decode_options* options = s->run->options;
    const vorbis_info& first = s->first;
    if (pcm_reader_init(&s->reader, s->vf.get(), first.channels) != 0) {
        out_of_memory(*s);
        return decode_status::failed;
    }
    try {
        s->packed.resize(static_cast<size_t>(first.channels) * block_frames);
    } catch (const std::bad_alloc&) {
        out_of_memory(*s);
        return decode_status::failed;
    }

    if (options->play_audio) {
        if (playback_open(static_cast<double>(first.rate), 16, static_cast<uint16_t>(first.channels),
                          options->priority_class) < 0) {
            std::fputs("\n\n\n" QUILLO_BANNER ": Can't access WAVE OUT\n", s->run->console);
            return decode_status::failed;
        }
        s->device.open = true;
        return decode_status::decoded;
    }

    uint64_t expected_length = 0;
    if (ov_seekable(s->vf.get())) {
        const long long frames = frames_to_decode(s->vf.get(), first);
        if (frames > 0)
            expected_length = static_cast<uint64_t>(frames) * static_cast<uint64_t>(first.channels) *
                              static_cast<uint64_t>(s->format->bytes_per_sample);
    }
    if (!options->to_stdout)
        s->output_path = path;
    const char* out = options->to_stdout ? nullptr : s->output_path.c_str();
    audio_file* file = audio_file_open(out, static_cast<uint32_t>(first.rate), first.channels,
                                       s->format->format_code, 1, expected_length);
    if (!file) {
        std::fprintf(s->run->console, "Not able to open output file: %s\n", sink_name(out).c_str());
        return decode_status::failed;
    }
    s->file = std::unique_ptr<audio_file, audio_file_release>(file, audio_file_release{out});
    if (file->write_failed) {
        const std::string sink = sink_name(out);
        std::fprintf(s->run->console, "\n ERROR: cannot write %s: %s\n", sink.c_str(), std::strerror(errno));
        return decode_status::failed;
    }
    return decode_status::decoded;
}

void decode_session_print_info(decode_session* s)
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
    const char* vendor = vc && vc->vendor ? vc->vendor : "";
    std::fprintf(console, " Encoded by: %s\n", console_comment(vendor, std::strlen(vendor)).c_str());
    std::fprintf(console, " Decoding: %s\n\n", console_name(s->name.c_str()).c_str());
}

void decode_session_use_pool(decode_session* s, size_t index)
{
    if (s->run->pool && s->stamp.regular)
        s->ahead = decode_pool_take(s->run->pool, index, s->stamp);
}

namespace {

// The next read result of the file, its frames interleaved as ov_read gives
// them, with the channel count and rate of the stream it came from: the
// pool's, while it has them, else the session's own decoder's, which first
// passes over what the pool handed out.
long next_result(decode_session* s, const int16_t** interleaved, int* block_channels, long* block_rate)
{
    if (s->ahead) {
        decoded_block& b = s->ahead_block;
        size_t delivered = 0;
        switch (pool_stream_next(s->ahead, &b, &delivered)) {
        case pool_answer::block:
            *block_channels = b.channels;
            *block_rate = b.rate;
            *interleaved = b.samples;
            return b.result;
        case pool_answer::end:
            return 0;
        case pool_answer::fallback:
            s->ahead = nullptr;
            for (size_t i = 0; i < delivered; ++i) {
                if (read_pcm_interleaved(&s->reader, block_frames, nullptr, nullptr) == 0)
                    return 0;
            }
            break;
        }
    }
    int link = 0;
    const long n = read_pcm_interleaved(&s->reader, block_frames, &link, block_channels);
    const vorbis_info* vi = ov_info(s->vf.get(), -1);
    *block_rate = vi ? vi->rate : 0;
    *interleaved = s->reader.interleaved.data();
    return n;
}

// The end of the stream: what the sink still gathers goes out now, so that
// a refusal is reported as a refused write.
decode_status finish_output(decode_session* s)
{
    if (s->file && audio_file_flush(s->file.get()) != 0) {
        if (s->run->options->dither_on)
            rewind_dither(s);
        const std::string sink = sink_name(*s);
        std::fprintf(s->run->console, "\n ERROR: cannot write %s: %s\n", sink.c_str(), std::strerror(errno));
        return decode_status::failed;
    }
    return decode_status::decoded;
}

}  // namespace

decode_status decode_session_run(decode_session* s)
{
    OggVorbis_File* vf = s->vf.get();
    const int channels = s->first.channels;
    s->frames_total = static_cast<double>(ov_pcm_total(vf, -1));
    s->frames_done = 0;
    s->decoded_is_output = output_is_decoded(*s);
    int failed_reads = 0;
    for (;;) {
        // The block in hand is out; what the sink holds is whole frames.
        if (s->run->stop_requested && s->run->stop_requested())
            return decode_status::interrupted;
        const int16_t* interleaved = nullptr;
        int block_channels = channels;
        long block_rate = 0;
        const long n = next_result(s, &interleaved, &block_channels, &block_rate);
        if (n > 0) {
            // The output was set up for the first stream; a chained stream in
            // another shape cannot continue it.
            if (block_channels != channels || block_rate != s->first.rate) {
                std::fprintf(s->run->console,
                             "\n ERROR: a later stream of %s changes the channel count or the sample "
                             "rate; decoding stops there.\n",
                             console_name(s->name.c_str()).c_str());
                return decode_status::failed;
            }
            s->frames_done += static_cast<double>(n);
        }
        print_progress(s);
        if (n == 0)
            return finish_output(s);
        if (n < 0) {
            if (read_ends_decode(n, ++failed_reads)) {
                std::fprintf(s->run->console,
                             "\n ERROR: %s is too damaged to read on; decoding stops here.\n",
                             console_name(s->name.c_str()).c_str());
                return decode_status::failed;
            }
            continue;
        }
        failed_reads = 0;
        const int frames = n < block_frames ? static_cast<int>(n) : block_frames;
        if (!deliver_block(s, interleaved, frames))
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
    long long frames_written = static_cast<long long>(s->frames_done);
    if (s->file) {
        audio_file* file = s->file.get();
        const uint64_t frame_bytes =
            static_cast<uint64_t>(file->channels) * static_cast<uint64_t>(s->format->bytes_per_sample);
        if (frame_bytes > 0)
            frames_written = static_cast<long long>(file->data_length / frame_bytes);
        // An interrupt before the first block leaves a file that holds no
        // frames, and its header says so.
        if (status == decode_status::interrupted)
            file->length_exact = true;
        const char* path = s->file.get_deleter().path;
        if (audio_file_close(s->file.release(), path) != 0 && status != decode_status::failed) {
            const std::string sink = sink_name(path);
            std::fprintf(s->run->console, "\n ERROR: cannot finish %s: %s\n", sink.c_str(), std::strerror(errno));
            if (status == decode_status::decoded)
                status = decode_status::failed;
        }
    }
    if (status == decode_status::interrupted)
        report_interrupt(*s, frames_written);
    return status;
}
