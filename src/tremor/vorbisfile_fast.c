// replaces: vorbisfile.c
// forked: vorbisfile.c ov_read 2755c7486c8ab2d88b0feb40f9b155da4fffd25e06be7bd27c15d3577a48420b
/* Tremor's vorbisfile.c with another ov_read: the same steps, but the
   packing of the samples into 16-bit frames goes through the table of
   dsp.h, in SSE2 where the processor has it (every x86-64 has). */
#define ov_read tremor_ov_read
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include "vorbisfile.c"
#pragma GCC diagnostic pop
#undef ov_read

#include "dsp.h"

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
    tremor_dsp.pack16(pcm, (int)channels, samples, (short*)buffer);

    vorbis_synthesis_read(&vf->vd, samples);
    vf->pcm_offset += samples;
    if (bitstream)
        *bitstream = vf->current_link;
    return samples * 2 * channels;
}
