/* The per-sample loops of synthesis outside the transform, one form per
   SIMD level: channel coupling, the floor curve, the window. Each vector
   form gives the portable form's bytes (see the files). */
#ifndef QUILLO_TREMOR_DSP_H
#define QUILLO_TREMOR_DSP_H

#include "ivorbiscodec.h"

/* Turns magnitude and angle into the two channels, n values, in place. */
void tremor_couple_portable(ogg_int32_t* mag, ogg_int32_t* ang, long n);
void tremor_couple_sse2(ogg_int32_t* mag, ogg_int32_t* ang, long n);
void tremor_couple_avx2(ogg_int32_t* mag, ogg_int32_t* ang, long n);

/* d[i] = MULT31_SHIFT15(d[i], factor[i]) for i < n. */
void tremor_scale15_portable(ogg_int32_t* d, const ogg_int32_t* factor, long n);
void tremor_scale15_avx2(ogg_int32_t* d, const ogg_int32_t* factor, long n);

/* factor[x] = table[y(x)] for x in [x0, end), where y runs along floor 1's
   line from y0: y(x0 + k) = y0 + k * base + floor(k * ady / adx), that
   last term negated when `falling`; values may be written up to 7 places
   past end. Needs 0 <= ady < adx and end - x0 <= 4096. */
void tremor_line_factors_avx2(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady,
                              int adx, const ogg_int32_t* table);

/* d[i] = MULT31(d[i], w[i]) for i < n; with w_reversed, w[n - 1 - i]. */
void tremor_window31_portable(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed);
void tremor_window31_avx2(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed);

#endif
