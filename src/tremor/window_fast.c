// replaces: window.c
// forked: window.c _vorbis_apply_window dccc59484c937c55027d9b75d3198b00890e1de6b4c0518e79ed10da54178b3d
/* Tremor's window.c with _vorbis_apply_window's slopes through the table of
   dsp.h (AVX2 where the processor has it). */
#define _vorbis_apply_window tremor_vorbis_apply_window
#include "window.c"
#undef _vorbis_apply_window

#include <string.h>

#include "dsp.h"

static void window31(ogg_int32_t* d, const ogg_int32_t* w, long n, int w_reversed)
{
    if (n > 0)
        tremor_dsp.window31(d, w, n, w_reversed);
}

/* Zero before the left slope, the slopes, zero after the right one; the
   bounds are Tremor's, also for block sizes that do not fit together. */
void _vorbis_apply_window(ogg_int32_t* d, const void* window_p[2], long* blocksizes, int lW, int W, int nW)
{
    const ogg_int32_t* window[2] = {window_p[0], window_p[1]};
    const long n = blocksizes[W], ln = blocksizes[lW], rn = blocksizes[nW];
    const long left_begin = n / 4 - ln / 4, left_end = left_begin + ln / 2;
    const long right_begin = n / 2 + n / 4 - rn / 4, right_end = right_begin + rn / 2;

    long i = 0;
    if (left_begin > 0) {
        memset(d, 0, sizeof(*d) * (size_t)left_begin);
        i = left_begin;
    }
    window31(d + i, window[lW], left_end - i, 0);
    window31(d + right_begin, window[nW], right_end - right_begin, 1);
    i = right_end > right_begin ? right_end : right_begin;
    if (i < n)
        memset(d + i, 0, sizeof(*d) * (size_t)(n - i));
}
