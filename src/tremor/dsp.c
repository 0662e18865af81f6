/* The portable forms of dsp.h: Tremor's arithmetic, loop by loop. */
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
