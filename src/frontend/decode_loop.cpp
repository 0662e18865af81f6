#include "frontend/decode_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_info.h"
#include "frontend/options.h"
#include "frontend/quantiser.h"
#include "output/audio_file.h"
#include "output/playback.h"
#include "output/sample_pack.h"
#include "platform/path.h"
#include "replaygain/replaygain.h"
#include "text/console_text.h"

namespace {

// Reads that fail one after another without a decoded frame between them
// before a file is given up as unreadable.
constexpr int failed_read_limit = 256;

// What one file's decode ended with.
enum class file_result { decoded, failed };

void print_stream_info(OggVorbis_File* vf, const vorbis_info* vi, double scale, const char* name)
{
    const vorbis_comment* vc = ov_comment(vf, -1);
    if (vc && vc->user_comments) {
        for (int i = 0; i < vc->comments && vc->user_comments[i]; ++i) {
            // A comment holds any bytes, NULs too; its length says how many.
            const char* text = vc->user_comments[i];
            const int length = vc->comment_lengths ? vc->comment_lengths[i] : -1;
            const size_t bytes = length >= 0 ? static_cast<size_t>(length) : std::strlen(text);
            std::fprintf(stderr, " %s\n", console_comment(text, bytes).c_str());
        }
    }
    std::fprintf(stderr, " Encoder Version: %d\n", vi->version);
    std::fprintf(stderr, " Serial Number: %ld\n", ov_serialnumber(vf, -1));
    std::fprintf(stderr, "\n Bitstream is %d channel, %ldHz\n", vi->channels, vi->rate);
    std::fprintf(stderr, " Scale = %6.4lf\n", scale);
    // The length of an input that cannot be measured (a pipe) shows as 0.
    long long total = ov_pcm_total(vf, -1);
    if (total < 0)
        total = 0;
    const long long seconds = vi->rate > 0 ? total / vi->rate : 0;
    std::fprintf(stderr, " Decoded length: %lld samples = %lld:%02lld mins.\n", total, seconds / 60,
                 seconds % 60);
    const char* vendor = vc && vc->vendor ? vc->vendor : "";
    std::fprintf(stderr, " Encoded by: %s\n", console_comment(vendor, std::strlen(vendor)).c_str());
    std::fprintf(stderr, " Decoding: %s\n\n", console_name(name).c_str());
}

void print_progress(const decode_options* options, double frames_done, double frames_total, long rate)
{
    if (options->play_audio) {
        const long seconds = static_cast<long>(frames_done / rate);
        std::fprintf(stderr, " Played %ld:%02ld mins.\r", seconds / 60, seconds % 60);
    } else if (!options->to_stdout) {
        // An input whose length is not known shows 0 until its end.
        const double percent = frames_total > 0 ? frames_done / frames_total * 100.0 : 0.0;
        char line[64];
        std::snprintf(line, sizeof line, "%4.0lf%% decoded.", percent);
        std::fprintf(stderr, " %s\r", line);
    }
}

double settle_scale(const decode_options* options, const char* name)
{
    // On standard output only --radio switches ReplayGain on.
    const bool album = options->album_mode && (!options->to_stdout || options->radio_mode);
    const bool radio = options->radio_mode;
    if (album)
        std::fputs(" Running in Album/Audiophile mode\n\n", stderr);
    else if (radio)
        std::fputs(" Running in Track/Radio mode\n\n", stderr);
    else
        return 1.0;
    return replaygain_scale(name, options->album_mode, options->radio_mode);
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

const char* sink_name(const char* output_name) { return output_name ? output_name : "standard output"; }

// Reads, converts and hands on every block of an open decoder.
file_result run_blocks(const decode_options* options, OggVorbis_File* vf, const vorbis_info& first,
                       double scale, audio_file* file, const char* name, const char* output_name)
{
    const output_format& format = *output_format_lookup(options->format_code);
    const int channels = first.channels;
    pcm_reader reader;
    if (pcm_reader_init(&reader, vf, channels) != 0) {
        std::fprintf(stderr, "\n ERROR: out of memory while decoding %s\n", console_name(name).c_str());
        return file_result::failed;
    }
    double frames_total = static_cast<double>(ov_pcm_total(vf, -1));
    double frames_done = 0;
    int failed_reads = 0;
    file_result result = file_result::decoded;
    void* buffer = std::malloc(static_cast<size_t>(channels) * block_frames * 4);
    if (!buffer) {
        std::fprintf(stderr, "\n ERROR: out of memory while decoding %s\n", console_name(name).c_str());
        pcm_reader_clear(&reader);
        return file_result::failed;
    }

    for (;;) {
        int32_t** block = nullptr;
        int link = 0, block_channels = channels;
        const long n = read_pcm_block(&reader, &block, block_frames, &link, &block_channels);
        if (n > 0) {
            // The output was set up for the first stream; a chained stream in
            // another shape cannot continue it.
            const vorbis_info* vi = ov_info(vf, -1);
            if (block_channels != channels || !vi || vi->rate != first.rate) {
                std::fprintf(stderr,
                             "\n ERROR: a later stream of %s changes the channel count or the sample "
                             "rate; decoding stops there.\n",
                             console_name(name).c_str());
                result = file_result::failed;
                break;
            }
            frames_done += static_cast<double>(n);
        }
        print_progress(options, frames_done, frames_total, first.rate);
        if (n == 0)
            break;
        if (n < 0) {
            // OV_EBADLINK: the decoder could not be set up from the stream's
            // setup header. Tremor keeps the codebooks half built after the
            // failed attempt and would decode with them on the next read (a
            // division by zero), so the file is given up at once.
            if (n == OV_EBADLINK || ++failed_reads >= failed_read_limit) {
                std::fprintf(stderr, "\n ERROR: %s is too damaged to read on; decoding stops here.\n",
                             console_name(name).c_str());
                result = file_result::failed;
                break;
            }
            continue;
        }
        failed_reads = 0;

        const int frames = n < block_frames ? static_cast<int>(n) : block_frames;
        quantise_block(block, frames, channels, options, scale);
        void* packed = pack_samples(block, buffer, static_cast<unsigned>(channels),
                                    static_cast<unsigned>(frames),
                                    static_cast<unsigned>(format.format_code));
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
        if (options->play_audio) {
            playback_write(packed, static_cast<uint32_t>(samples * 2));
        } else if (audio_file_write(file, packed, samples) != samples) {
            std::fprintf(stderr, "\n ERROR: cannot write %s: %s\n",
                         console_name(sink_name(output_name)).c_str(), std::strerror(errno));
            result = file_result::failed;
            break;
        }
    }
    std::free(buffer);
    pcm_reader_clear(&reader);
    return result;
}

file_result decode_one(const decode_options* options, const char* name)
{
    if (!options->to_stdout)
        std::fputs("\n\n" QUILLO_BANNER, stderr);
    const double scale = settle_scale(options, name);

    FILE* in = std::fopen(name, "rb");
    if (!in) {
        std::fprintf(stderr, "\n ERROR: cannot open %s\n", console_name(name).c_str());
        return file_result::failed;
    }
    OggVorbis_File vf;
    if (ov_open(in, &vf, nullptr, 0) < 0) {
        std::fprintf(stderr, "\n Input %s does not appear to be an Ogg bitstream.\n",
                     console_name(name).c_str());
        std::fclose(in);
        return file_result::failed;
    }
    const vorbis_info first = *ov_info(&vf, -1);
    const output_format& format = *output_format_lookup(options->format_code);
    uint64_t expected_length = 0;
    if (ov_seekable(&vf)) {
        const long long frames = frames_to_decode(&vf, first);
        if (frames > 0)
            expected_length = static_cast<uint64_t>(frames) * static_cast<uint64_t>(first.channels) *
                              static_cast<uint64_t>(format.bytes_per_sample);
    }

    audio_file* file = nullptr;
    std::string output_name;
    if (options->play_audio) {
        if (playback_open(static_cast<double>(first.rate), 16, static_cast<uint16_t>(first.channels),
                          options->priority_class) < 0) {
            std::fputs("\n\n\n" QUILLO_BANNER ": Can't access WAVE OUT\n", stderr);
            ov_clear(&vf);
            return file_result::failed;
        }
    } else {
        if (!options->to_stdout) {
            output_name = output_file_name(name);
            // Never write over the file being read (an Ogg file named x.wav).
            if (path_same_file(name, output_name.c_str())) {
                std::fprintf(stderr, "\n ERROR: the output %s would replace the input itself; %s is skipped.\n",
                             console_name(output_name.c_str()).c_str(), console_name(name).c_str());
                ov_clear(&vf);
                return file_result::failed;
            }
        }
        const char* path = options->to_stdout ? nullptr : output_name.c_str();
        file = audio_file_open(path, static_cast<uint32_t>(first.rate), first.channels, format.format_code, 1,
                               expected_length);
        if (!file) {
            std::fprintf(stderr, "Not able to open output file: %s\n", console_name(sink_name(path)).c_str());
            ov_clear(&vf);
            return file_result::failed;
        }
        if (file->write_failed) {
            std::fprintf(stderr, "\n ERROR: cannot write %s: %s\n", console_name(sink_name(path)).c_str(),
                         std::strerror(errno));
            ov_clear(&vf);
            audio_file_close(file, path);
            return file_result::failed;
        }
    }

    if (!options->to_stdout)
        print_stream_info(&vf, &first, scale, name);

    const char* path = file && !options->to_stdout ? output_name.c_str() : nullptr;
    file_result result = run_blocks(options, &vf, first, scale, file, name, path);

    ov_clear(&vf);
    if (options->play_audio) {
        playback_close();
    } else if (audio_file_close(file, path) != 0 && result == file_result::decoded) {
        std::fprintf(stderr, "\n ERROR: cannot finish %s: %s\n", console_name(sink_name(path)).c_str(),
                     std::strerror(errno));
        result = file_result::failed;
    }
    return result;
}

}  // namespace

int pcm_reader_init(pcm_reader* reader, OggVorbis_File* vf, int channels)
{
    *reader = pcm_reader{};
    if (channels < 1 || channels > 255)
        return -1;
    const size_t n = static_cast<size_t>(block_frames) * static_cast<size_t>(channels);
    reader->interleaved = static_cast<int16_t*>(std::malloc(n * sizeof(int16_t)));
    reader->samples = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
    if (!reader->interleaved || !reader->samples) {
        pcm_reader_clear(reader);
        return -1;
    }
    reader->vf = vf;
    reader->channels = channels;
    for (int c = 0; c < channels; ++c)
        reader->channel_ptrs[c] = reader->samples + static_cast<size_t>(c) * block_frames;
    return 0;
}

void pcm_reader_clear(pcm_reader* reader)
{
    std::free(reader->interleaved);
    std::free(reader->samples);
    *reader = pcm_reader{};
}

long read_pcm_block(pcm_reader* reader, int32_t*** channels_out, int max_frames, int* link_out,
                    int* channels_read)
{
    OggVorbis_File* vf = reader->vf;
    if (!vf || vf->ready_state < OPENED)
        return OV_EINVAL;
    if (max_frames > block_frames)
        max_frames = block_frames;
    int link = 0;
    // ov_read gives the decoder's values shifted down by 9 and limited to
    // 16 bits, interleaved; they are spread out into one array per channel.
    const long bytes = ov_read(vf, reinterpret_cast<char*>(reader->interleaved),
                               max_frames * reader->channels * 2, &link);
    if (bytes <= 0)
        return bytes;
    const vorbis_info* vi = ov_info(vf, -1);
    const int channels = vi ? vi->channels : 0;
    if (link_out)
        *link_out = link;
    if (channels_read)
        *channels_read = channels;
    if (channels != reader->channels || channels <= 0)
        return bytes / 2 / (channels > 0 ? channels : 1);
    const long frames = bytes / 2 / channels;
    if (channels == 2) {
        int32_t* left = reader->channel_ptrs[0];
        int32_t* right = reader->channel_ptrs[1];
        const int16_t* in = reader->interleaved;
        for (long j = 0; j < frames; ++j) {
            left[j] = in[2 * j];
            right[j] = in[2 * j + 1];
        }
        *channels_out = reader->channel_ptrs;
        return frames;
    }
    for (int c = 0; c < channels; ++c) {
        int32_t* out = reader->channel_ptrs[c];
        const int16_t* in = reader->interleaved + c;
        for (long j = 0; j < frames; ++j, in += channels)
            out[j] = *in;
    }
    *channels_out = reader->channel_ptrs;
    return frames;
}

std::string output_file_name(const char* input_name)
{
    std::string name(input_name);
    size_t file_part = 0;
    for (size_t i = 0; i < name.size(); ++i)
        if (path_is_separator(name[i]))
            file_part = i + 1;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot >= file_part)
        name.erase(dot);
    return name + ".wav";
}

int decode_files(const decode_options* options, char** list, int count)
{
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (decode_one(options, list[i]) == file_result::failed)
            ++failed;
    if (!options->to_stdout)
        std::fputs("\n\n ********** Done decoding all input files. **********\n", stderr);
    return failed;
}
