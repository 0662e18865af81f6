/* The per-sample kernels of our Tremor, one form per SIMD level, and the
   table that holds the forms this process runs: chosen once, when the
   library is loaded (dsp_init.c), so that no call site chooses. Every vector
   form gives the portable form's bytes for every input (see the files;
   tests/tremor/kernel_test.cpp holds each to it). The levels are the
   program's one probe's (platform/cpu_level.h); Tremor has forms up to
   AVX2. */
#ifndef QUILLO_TREMOR_DSP_H
#define QUILLO_TREMOR_DSP_H

#include "ivorbiscodec.h"
#include "platform/cpu_level.h"

typedef struct {
    enum cpu_level level; /* portable, sse2 or avx2 */
    const char* name;     /* "portable", "sse2" or "avx2" */

    /* Channel coupling: turns magnitude and angle into the two channels, n
       values, in place (mapping0_inverse's loop). */
    void (*couple)(ogg_int32_t* mag, ogg_int32_t* ang, long n);

    /* Floor 1's line: factor[x] = table[y(x)] for x in [x0, end), where y
       runs along the line from y0: y(x0 + k) = y0 + k * base + floor(k * ady
       / adx), that last term negated when `falling` (render_line's steps).
       Needs x0 < end, 0 <= ady < adx and end - x0 <= 4096; may write up to
       7 values past end. */
    void (*line_factors)(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady, int adx,
                         const ogg_int32_t* table);

    /* d[i] = MULT31_SHIFT15(d[i], factor[i]) for i < n: the floor curve
       applied to the spectrum. */
    void (*scale15)(ogg_int32_t* d, const ogg_int32_t* factor, long n);

    /* d[i] = MULT31(d[i], w[i]) for i < n; with w_reversed, w[n - 1 - i]:
       a window slope. */
    void (*window31)(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed);

    /* The inverse MDCT of a block of n = 64 .. 8192: Tremor's
       mdct_backward. */
    void (*mdct_backward)(int n, ogg_int32_t* in, ogg_int32_t* out);

    /* ov_read's packing: frames * channels 16-bit samples to out, each
       value shifted down by 9 and held to 16 bits (CLIP_TO_15),
       interleaved, from channels arrays. */
    void (*pack16)(ogg_int32_t** pcm, int channels, long frames, short* out);
} tremor_dsp_table;

/* The table in force. It holds the portable forms until the library's
   constructor has run (before main), then the forms of the level chosen:
   the best the processor has, or a lower one named by QUILLO_TREMOR_SIMD
   or, where that names none, by QUILLO_SIMD (cpu_level_wanted()). */
extern tremor_dsp_table tremor_dsp;

/* Fills a table with the forms of `level`, or of the highest level under it
   that this build and processor have; returns the level filled. */
enum cpu_level tremor_dsp_fill(tremor_dsp_table* dsp, enum cpu_level level);

/* The forms, by level. */
void tremor_couple_portable(ogg_int32_t* mag, ogg_int32_t* ang, long n);
void tremor_couple_sse2(ogg_int32_t* mag, ogg_int32_t* ang, long n);
void tremor_couple_avx2(ogg_int32_t* mag, ogg_int32_t* ang, long n);

void tremor_line_factors_portable(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady,
                                  int adx, const ogg_int32_t* table);
void tremor_line_factors_avx2(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady,
                              int adx, const ogg_int32_t* table);

void tremor_scale15_portable(ogg_int32_t* d, const ogg_int32_t* factor, long n);
void tremor_scale15_avx2(ogg_int32_t* d, const ogg_int32_t* factor, long n);

void tremor_window31_portable(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed);
void tremor_window31_avx2(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed);

void tremor_mdct_backward_portable(int n, ogg_int32_t* in, ogg_int32_t* out); /* mdct_fast.c */
void tremor_mdct_backward_avx2(int n, ogg_int32_t* in, ogg_int32_t* out);

void tremor_pack16_portable(ogg_int32_t** pcm, int channels, long frames, short* out);
void tremor_pack16_sse2(ogg_int32_t** pcm, int channels, long frames, short* out);

#endif
