// Fuzz target: the whole per-file path of the program over arbitrary bytes.
// Tremor opens the bytes (as a seekable file or as a pipe), and every block
// read goes through the quantiser in one of the five output formats and the
// five dither settings, the sample packer and the WAV writer (to /dev/null),
// just as the decode loop does it.
//
// Byte 0 holds the settings: format = byte % 5, dither = byte / 5 % 5, the
// scale = byte / 25 % 4, and bit 0 of byte / 100 says "not seekable". The
// Ogg data follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/decode_loop.h"
#include "frontend/options.h"
#include "frontend/quantiser.h"
#include "memory_source.h"
#include "output/audio_file.h"
#include "output/sample_pack.h"
#include "shaping/dither.h"

extern const size_t fuzz_ogg_offset = 1;

namespace {

// Scales a ReplayGain tag can ask for: unity, quieter, louder, far louder
// (which drives every format into its range limits).
const double scales[4] = {1.0, 0.5, 2.5, 10.0};

// Reads that fail one after another before a file is given up (as the
// decode loop does).
constexpr int failed_read_limit = 256;

void print_like_stream_info(OggVorbis_File* vf)
{
    const vorbis_comment* vc = ov_comment(vf, -1);
    size_t total = 0;
    if (vc && vc->user_comments)
        for (int i = 0; i < vc->comments && vc->user_comments[i]; ++i)
            total += std::strlen(vc->user_comments[i]);
    if (vc && vc->vendor)
        total += std::strlen(vc->vendor);
    // Kept apart: a damaged stream can give any length, near INT64_MAX too.
    volatile long long sink = static_cast<long long>(total);
    sink = ov_serialnumber(vf, -1);
    sink = ov_pcm_total(vf, -1);
    (void)sink;
}

void decode_blocks(OggVorbis_File* vf, const vorbis_info& first, const decode_options& options, double scale,
                   audio_file* file)
{
    const int channels = first.channels;
    pcm_reader reader;
    if (pcm_reader_init(&reader, vf, channels) != 0)
        return;
    void* buffer = std::malloc(static_cast<size_t>(channels) * block_frames * 4);
    int failed_reads = 0;
    while (buffer) {
        int32_t** block = nullptr;
        int link = 0, block_channels = channels;
        const long n = read_pcm_block(&reader, &block, block_frames, &link, &block_channels);
        if (n == 0)
            break;
        if (n < 0) {
            if (n == OV_EBADLINK || ++failed_reads >= failed_read_limit)
                break;
            continue;
        }
        const vorbis_info* vi = ov_info(vf, -1);
        if (block_channels != channels || !vi || vi->rate != first.rate)
            break;
        failed_reads = 0;
        const int frames = n < block_frames ? static_cast<int>(n) : block_frames;
        quantise_block(block, frames, channels, &options, scale);
        void* packed = pack_samples(block, buffer, static_cast<unsigned>(channels), static_cast<unsigned>(frames),
                                    static_cast<unsigned>(options.format_code));
        const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
        if (audio_file_write(file, packed, samples) != samples)
            break;
    }
    std::free(buffer);
    pcm_reader_clear(&reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < fuzz_ogg_offset)
        return 0;
    const unsigned settings = data[0];
    decode_options options;
    options.format_code = 1 + static_cast<int>(settings % 5);
    const int dither = static_cast<int>(settings / 5 % 5);  // 0 off, then types 0 to 3
    options.dither_on = dither != 0;
    options.dither_type = dither == 0 ? 0 : dither - 1;
    const output_format& format = *output_format_lookup(options.format_code);
    options.bits_per_sample = format.bits_per_sample;
    const double scale = scales[settings / 25 % 4];
    const bool seekable = (settings / 100 % 2) == 0;
    dither_init(options.bits_per_sample, options.dither_type);

    memory_source source;
    source.data = data + fuzz_ogg_offset;
    source.size = size - fuzz_ogg_offset;
    OggVorbis_File vf;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, memory_callbacks(seekable)) < 0)
        return 0;
    const vorbis_info* vi = ov_info(&vf, -1);
    if (!vi) {
        ov_clear(&vf);
        return 0;
    }
    const vorbis_info first = *vi;
    uint64_t expected_length = 0;
    if (ov_seekable(&vf)) {
        const long long frames = ov_pcm_total(&vf, 0);
        if (frames > 0)
            expected_length = static_cast<uint64_t>(frames) * static_cast<uint64_t>(first.channels) *
                              static_cast<uint64_t>(format.bytes_per_sample);
    }
    audio_file* file = audio_file_open("/dev/null", static_cast<uint32_t>(first.rate), first.channels,
                                       options.format_code, 1, expected_length);
    if (file) {
        print_like_stream_info(&vf);
        decode_blocks(&vf, first, options, scale, file);
        audio_file_close(file, "/dev/null");
    }
    ov_clear(&vf);
    return 0;
}
