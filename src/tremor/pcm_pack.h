/* Packing decoded samples as ov_read hands them out: each value shifted
   down by 9, held to 16 bits (Tremor's CLIP_TO_15) and interleaved. One
   form per SIMD level; vorbisfile_fast.c picks one. */
#ifndef QUILLO_TREMOR_PCM_PACK_H
#define QUILLO_TREMOR_PCM_PACK_H

#include "ivorbiscodec.h"

/* Writes frames * channels 16-bit samples to out from channels arrays. */
void tremor_pack_portable(ogg_int32_t** pcm, int channels, long frames, short* out);
void tremor_pack_sse2(ogg_int32_t** pcm, int channels, long frames, short* out);

#endif
