/*
 * Pulls interleaved audio from the decoder and spreads it into one array per channel, reusing the
 * same buffers, so a block must be used before the next one overwrites it. read_pcm_block runs
 * read_pcm_interleaved and then pcm_reader_fill on its result. Both need a reader that
 * pcm_reader_init has sized.
 */
#include "frontend/pcm_reader.h"

#include <new>

int pcm_reader_init(pcm_reader* reader, OggVorbis_File* vf, int channels)
{
    pcm_reader_clear(reader);
    if (channels < 1 || channels > 255)
        return -1;
    const size_t n = static_cast<size_t>(block_frames) * static_cast<size_t>(channels);
    try {
        reader->interleaved.resize(n);
        reader->samples.resize(n);
        reader->channel_ptrs.resize(static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
        // A failed init leaves vf null, so a later read returns OV_EINVAL.
        pcm_reader_clear(reader);
        return -1;
    }
    reader->vf = vf;
    reader->channels = channels;
    // With two channels, the second starts at samples[4096]. The pointers hold only while samples
    // is not resized.
    for (int c = 0; c < channels; ++c)
        reader->channel_ptrs[static_cast<size_t>(c)] = reader->samples.data() + static_cast<size_t>(c) * block_frames;
    return 0;
}

void pcm_reader_clear(pcm_reader* reader)
{
    *reader = pcm_reader{};
}

long read_pcm_block(pcm_reader* reader, int32_t*** channels_out, int max_frames, int* link_out,
                    int* channels_read)
{
    // Preset because a read that ends or fails reports no count.
    int channels = reader->channels;
    const long frames = read_pcm_interleaved(reader, max_frames, link_out, &channels);
    if (channels_read)
        *channels_read = channels;
    // On a channel count mismatch the frame count is still returned but channels_out stays unset,
    // so callers must compare channels_read first.
    if (frames > 0 && channels == reader->channels)
        pcm_reader_fill(reader, reader->interleaved.data(), frames, channels_out);
    return frames;
}

long read_pcm_interleaved(pcm_reader* reader, int max_frames, int* link_out, int* channels_read)
{
    OggVorbis_File* vf = reader->vf;
    if (!vf || vf->ready_state < OPENED)
        return OV_EINVAL;
    // Keeps the byte count passed to ov_read within interleaved.
    if (max_frames > block_frames)
        max_frames = block_frames;
    int link = 0;
    // ov_read gives the decoder's values shifted down by 9 and limited to
    // 16 bits, interleaved.
    const long bytes = ov_read(vf, reinterpret_cast<char*>(reader->interleaved.data()),
                               max_frames * reader->channels * 2, &link);
    if (bytes <= 0)
        return bytes;
    const vorbis_info* vi = ov_info(vf, -1);
    const int channels = vi ? vi->channels : 0;
    if (link_out)
        *link_out = link;
    if (channels_read)
        *channels_read = channels;
    // Bytes to samples to frames: 4608 stereo bytes are 2304 samples, 1152 frames.
    return bytes / 2 / (channels > 0 ? channels : 1);
}

void pcm_reader_fill(pcm_reader* reader, const int16_t* in, long frames, int32_t*** channels_out)
{
    const int channels = reader->channels;
    if (channels == 2) {
        int32_t* left = reader->channel_ptrs[0];
        int32_t* right = reader->channel_ptrs[1];
        for (long j = 0; j < frames; ++j) {
            left[j] = in[2 * j];
            right[j] = in[2 * j + 1];
        }
    } else {
        for (int c = 0; c < channels; ++c) {
            int32_t* out = reader->channel_ptrs[static_cast<size_t>(c)];
            const int16_t* from = in + c;
            for (long j = 0; j < frames; ++j, from += channels)
                out[j] = *from;
        }
    }
    *channels_out = reader->channel_ptrs.data();
}
