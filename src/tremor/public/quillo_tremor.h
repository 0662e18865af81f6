/* What Quillo's own Tremor adds to Tremor's interface: a read call that
   hands out the decoder's own 32-bit values, and which SIMD path decoding
   takes. Only our own Tremor has them: the target defines
   QUILLO_OWN_TREMOR=1 for what links it, and a build on the system's
   libvorbisidec does not. */
#ifndef QUILLO_TREMOR_H
#define QUILLO_TREMOR_H

#include <tremor/ivorbisfile.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The layouts of quillo_ov_read_fixed's values. */
enum {
    quillo_planar = 0,      /* channel c's m frames at out + c * m */
    quillo_interleaved = 1  /* frame after frame, the channels in turn */
};

/* Reads as ov_read(vf, buffer, max_frames * channels * 2, bitstream) reads,
   channels being the current link's (ov_info(vf, -1)->channels) when
   called, but hands out the decoder's values as they are before ov_read
   shifts them down by 9 and holds them to 16 bits: 32-bit fixed point with
   full scale at 2^24, so they may pass it. The same frames, the same
   trimming at the start and end of a stream and at chain links, the same
   holes and the same link number in *bitstream (may be null) as that
   ov_read call, on every SIMD path.
   out holds max_frames * channels values. Returns the number of frames m
   (at most max_frames; laid out as `layout` says), 0 at the end, or a
   negative code as ov_read gives (OV_HOLE, OV_EBADLINK, ...); OV_EINVAL
   also when out is null, max_frames is below 1 or layout is neither. Like
   ov_read it also gives 0, and keeps the frames for the next call, when it
   meets a link of more channels than max_frames * channels values hold one
   frame of (only with max_frames under 255). */
long quillo_ov_read_fixed(OggVorbis_File* vf, ogg_int32_t* out, int max_frames, int layout, int* bitstream);

/* "avx2", "sse2" or "portable": the path chosen once, when the library is
   loaded, from the processor and the environment: QUILLO_TREMOR_SIMD, or
   where that names no level QUILLO_SIMD (portable, sse2, avx2 or avx512),
   may ask for less than the processor has; asking for more gives the
   processor's best, and another value counts as unset. */
const char* quillo_tremor_simd_path(void);

#ifdef __cplusplus
}
#endif

#endif
