// replaces: vorbisfile.c
/* Tremor's vorbisfile.c with another ov_read: the same steps, but the
   packing of the samples into 16-bit frames goes through pcm_pack.h, in
   SSE2 where the processor has it (every x86-64 has). */
#define ov_read tremor_ov_read
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include "vorbisfile.c"
#pragma GCC diagnostic pop
#undef ov_read

#include "pcm_pack.h"
#include "simd.h"

void tremor_pack_portable(ogg_int32_t** pcm, int channels, long frames, short* out)
{
    for (int c = 0; c < channels; c++) {
        const ogg_int32_t* from = pcm[c];
        short* to = out + c;
        for (long j = 0; j < frames; j++, to += channels)
            *to = (short)CLIP_TO_15(from[j] >> 9);
    }
}

long ov_read(OggVorbis_File* vf, char* buffer, int bytes_req, int* bitstream)
{
    ogg_int32_t** pcm;
    long samples;

    if (vf->ready_state < OPENED)
        return OV_EINVAL;

    /* Decode packets until one gives samples. */
    for (;;) {
        if (vf->ready_state == INITSET) {
            samples = vorbis_synthesis_pcmout(&vf->vd, &pcm);
            if (samples)
                break;
        }
        const int ret = _fetch_and_process_packet(vf, NULL, 1, 1);
        if (ret == OV_EOF)
            return 0;
        if (ret <= 0)
            return ret;
    }
    if (samples <= 0)
        return samples;

    const long channels = ov_info(vf, -1)->channels;
    if (samples > bytes_req / (2 * channels))
        samples = bytes_req / (2 * channels);
#if defined(__x86_64__) || defined(_M_X64)
    if (tremor_simd() >= tremor_simd_sse2)
        tremor_pack_sse2(pcm, (int)channels, samples, (short*)buffer);
    else
#endif
        tremor_pack_portable(pcm, (int)channels, samples, (short*)buffer);

    vorbis_synthesis_read(&vf->vd, samples);
    vf->pcm_offset += samples;
    if (bitstream)
        *bitstream = vf->current_link;
    return samples * 2 * channels;
}
