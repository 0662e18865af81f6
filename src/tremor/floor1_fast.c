// replaces: floor1.c
// forked: floor1.c floor1_inverse2 fc4ae6f8df0f0adf09911fc570c6e04e8c740d0502f8e6e96e1fb1d72b66b396
// forked: floor1.c render_line dcf76448a218e8b600e7ad51760147e09bf56e9b02de7fcaeca26d413caaa5c2
/* Tremor's floor1.c with the curve (floor1_inverse2, render_line) applied
   in two passes: the line drawing (Tremor's steps, integer for integer, or
   their closed form in AVX2) writes each position's factor, and one loop
   then multiplies the spectrum by them; both through the table of dsp.h.
   The lines cover disjoint runs of positions, so the order of the
   multiplications changes nothing. */
#define floor1_exportbundle tremor_floor1_exportbundle
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "floor1.c"
#pragma GCC diagnostic pop
#undef floor1_exportbundle

#include "dsp.h"

/* Tremor's render_line, writing the factors instead of multiplying. */
static void line_factors(int n, int x0, int x1, int y0, int y1, ogg_int32_t* factor)
{
    const int dy = y1 - y0;
    const int adx = x1 - x0;
    int ady = abs(dy);
    const int base = dy / adx;

    if (n > x1)
        n = x1;
    ady -= abs(base * adx);
    if (x0 < n)
        tremor_dsp.line_factors(factor, x0, n, y0, base, dy < 0, ady, adx, FLOOR_fromdB_LOOKUP);
}

static int floor1_apply(vorbis_block* vb, vorbis_look_floor* in, void* memo, ogg_int32_t* out)
{
    vorbis_look_floor1* look = (vorbis_look_floor1*)in;
    vorbis_info_floor1* info = look->vi;
    codec_setup_info* ci = (codec_setup_info*)vb->vd->vi->codec_setup;
    const int n = ci->blocksizes[vb->W] / 2;

    if (!memo) {
        memset(out, 0, sizeof(*out) * n);
        return 0;
    }
    /* Blocks are at most 8192, so n at most 4096; the vector line may
       write 7 past its end. */
    ogg_int32_t factor[4096 + 8];
    const int* fit_value = (const int*)memo;
    int hx = 0, lx = 0;
    int ly = fit_value[0] * info->mult;
    ly = ly < 0 ? 0 : ly > 255 ? 255 : ly;
    for (int j = 1; j < look->posts; j++) {
        const int current = look->forward_index[j];
        int hy = fit_value[current] & 0x7fff;
        if (hy == fit_value[current]) {
            hx = info->postlist[current];
            hy *= info->mult;
            hy = hy < 0 ? 0 : hy > 255 ? 255 : hy;
            line_factors(n, lx, hx, ly, hy, factor);
            lx = hx;
            ly = hy;
        }
    }
    /* The lines cover [0, hx) up to the block's end. */
    const int drawn = hx < n ? hx : n;
    tremor_dsp.scale15(out, factor, drawn);
    for (int j = hx; j < n; j++)
        out[j] *= ly; /* as Tremor does */
    return 1;
}

vorbis_func_floor floor1_exportbundle = {&floor1_unpack, &floor1_look, &floor1_free_info,
                                         &floor1_free_look, &floor1_inverse1, &floor1_apply};
