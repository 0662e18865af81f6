// replaces: mapping0.c
// forked: mapping0.c mapping0_inverse 238158fb451446c68ced26216ad057bb2e5ce1ada58bbdfc864c863e0760b9fa
/* Tremor's mapping0.c with its synthesis step (mapping0_inverse) rewritten
   around the kernels of dsp.h: coupling and the transform go through the
   table; the steps and their order are Tremor's. */
#define mapping0_exportbundle tremor_mapping0_exportbundle
/* Tremor's file as it is; its warnings are not ours to fix. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "mapping0.c"
#pragma GCC diagnostic pop
#undef mapping0_exportbundle

#include "dsp.h"

static int mapping0_synthesis(vorbis_block* vb, vorbis_look_mapping* l)
{
    vorbis_dsp_state* vd = vb->vd;
    vorbis_info* vi = vd->vi;
    codec_setup_info* ci = (codec_setup_info*)vi->codec_setup;
    private_state* b = (private_state*)vd->backend_state;
    vorbis_look_mapping0* look = (vorbis_look_mapping0*)l;
    vorbis_info_mapping0* info = look->map;
    const long n = vb->pcmend = ci->blocksizes[vb->W];
    const int channels = vi->channels;

    ogg_int32_t** bundle = (ogg_int32_t**)alloca(sizeof(*bundle) * channels);
    int* bundle_nonzero = (int*)alloca(sizeof(*bundle_nonzero) * channels);
    int* nonzero = (int*)alloca(sizeof(*nonzero) * channels);
    void** floor_memo = (void**)alloca(sizeof(*floor_memo) * channels);

    /* The spectral envelope of each channel; the vectors start at zero. */
    for (int i = 0; i < channels; i++) {
        const int submap = info->chmuxlist[i];
        floor_memo[i] = look->floor_func[submap]->inverse1(vb, look->floor_look[submap]);
        nonzero[i] = floor_memo[i] != NULL;
        memset(vb->pcm[i], 0, sizeof(*vb->pcm[i]) * n / 2);
    }
    /* A coupled pair is decoded when either of its channels is. */
    for (int i = 0; i < info->coupling_steps; i++) {
        if (nonzero[info->coupling_mag[i]] || nonzero[info->coupling_ang[i]]) {
            nonzero[info->coupling_mag[i]] = 1;
            nonzero[info->coupling_ang[i]] = 1;
        }
    }
    /* The residue, submap by submap. */
    for (int i = 0; i < info->submaps; i++) {
        int in_bundle = 0;
        for (int j = 0; j < channels; j++) {
            if (info->chmuxlist[j] == i) {
                bundle_nonzero[in_bundle] = nonzero[j] ? 1 : 0;
                bundle[in_bundle++] = vb->pcm[j];
            }
        }
        look->residue_func[i]->inverse(vb, look->residue_look[i], bundle, bundle_nonzero, in_bundle);
    }
    /* Coupling, last step first. */
    for (int i = info->coupling_steps - 1; i >= 0; i--)
        tremor_dsp.couple(vb->pcm[info->coupling_mag[i]], vb->pcm[info->coupling_ang[i]], n / 2);
    /* The envelope applied, the transform, the window. */
    for (int i = 0; i < channels; i++) {
        const int submap = info->chmuxlist[i];
        look->floor_func[submap]->inverse2(vb, look->floor_look[submap], floor_memo[i], vb->pcm[i]);
    }
    for (int i = 0; i < channels; i++)
        tremor_dsp.mdct_backward((int)n, vb->pcm[i], vb->pcm[i]);
    for (int i = 0; i < channels; i++) {
        if (nonzero[i])
            _vorbis_apply_window(vb->pcm[i], b->window, ci->blocksizes, vb->lW, vb->W, vb->nW);
        else
            memset(vb->pcm[i], 0, sizeof(*vb->pcm[i]) * n);
    }
    return 0;
}

vorbis_func_mapping mapping0_exportbundle = {&mapping0_unpack, &mapping0_look, &mapping0_free_info,
                                             &mapping0_free_look, &mapping0_synthesis};
