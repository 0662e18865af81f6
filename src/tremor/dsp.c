/* The portable forms of dsp.h: Tremor's arithmetic, loop by loop, as the
   forked functions that use them had it (coupling from mapping0_inverse,
   the line and its products from render_line, the slopes from
   _vorbis_apply_window, the packing from ov_read; see the records in
   mapping0_fast.c, floor1_fast.c, window_fast.c and vorbisfile_fast.c).
   The inverse MDCT's portable form is Tremor's own (mdct_fast.c). */
#include "dsp.h"

#include "misc.h"

void tremor_couple_portable(ogg_int32_t* mag, ogg_int32_t* ang, long n)
{
    for (long j = 0; j < n; j++) {
        const ogg_int32_t m = mag[j], a = ang[j];
        if (m > 0) {
            if (a > 0) {
                ang[j] = m - a;
            } else {
                ang[j] = m;
                mag[j] = m + a;
            }
        } else {
            if (a > 0) {
                ang[j] = m + a;
            } else {
                ang[j] = m;
                mag[j] = m - a;
            }
        }
    }
}

void tremor_line_factors_portable(ogg_int32_t* factor, int x0, int end, int y0, int base, int falling, int ady,
                                  int adx, const ogg_int32_t* table)
{
    const int sy = falling ? base - 1 : base + 1;
    int y = y0, err = 0;
    factor[x0] = table[y];
    for (int x = x0 + 1; x < end; x++) {
        err += ady;
        if (err >= adx) {
            err -= adx;
            y += sy;
        } else {
            y += base;
        }
        factor[x] = table[y];
    }
}

void tremor_scale15_portable(ogg_int32_t* d, const ogg_int32_t* factor, long n)
{
    for (long i = 0; i < n; i++)
        d[i] = MULT31_SHIFT15(d[i], factor[i]);
}

void tremor_window31_portable(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed)
{
    if (w_reversed)
        for (long i = 0; i < n; i++)
            d[i] = MULT31(d[i], w[n - 1 - i]);
    else
        for (long i = 0; i < n; i++)
            d[i] = MULT31(d[i], w[i]);
}

void tremor_pack16_portable(ogg_int32_t** pcm, int channels, long frames, short* out)
{
    for (int c = 0; c < channels; c++) {
        const ogg_int32_t* from = pcm[c];
        short* to = out + c;
        for (long j = 0; j < frames; j++, to += channels)
            *to = (short)CLIP_TO_15(from[j] >> 9);
    }
}
