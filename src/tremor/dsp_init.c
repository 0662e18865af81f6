/* Chooses the SIMD level once and fills the table of dsp.h with its forms,
   as dav1d's *_dsp_init fill theirs: the portable forms first, then each
   level's own forms over them. The choice is made by the library's
   constructor, before main and so before any thread decodes; the table is
   only read after that. */
#include <stdlib.h>
#include <string.h>

#include "dsp.h"
#include "quillo_tremor.h"

tremor_dsp_table tremor_dsp = {
    tremor_simd_portable,     "portable",
    tremor_couple_portable,   tremor_line_factors_portable,
    tremor_scale15_portable,  tremor_window31_portable,
    tremor_mdct_backward_portable, tremor_pack16_portable,
};

enum tremor_simd_level tremor_processor_level(void)
{
#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return tremor_simd_avx2;
#endif
    return tremor_simd_sse2;
#else
    return tremor_simd_portable;
#endif
}

enum tremor_simd_level tremor_dsp_fill(tremor_dsp_table* dsp, enum tremor_simd_level level)
{
    dsp->level = tremor_simd_portable;
    dsp->name = "portable";
    dsp->couple = tremor_couple_portable;
    dsp->line_factors = tremor_line_factors_portable;
    dsp->scale15 = tremor_scale15_portable;
    dsp->window31 = tremor_window31_portable;
    dsp->mdct_backward = tremor_mdct_backward_portable;
    dsp->pack16 = tremor_pack16_portable;
#if defined(__x86_64__) || defined(_M_X64)
    const enum tremor_simd_level processor = tremor_processor_level();
    if (level > processor)
        level = processor;
    if (level >= tremor_simd_sse2) {
        dsp->level = tremor_simd_sse2;
        dsp->name = "sse2";
        dsp->couple = tremor_couple_sse2;
        dsp->pack16 = tremor_pack16_sse2;
    }
    if (level >= tremor_simd_avx2) {
        dsp->level = tremor_simd_avx2;
        dsp->name = "avx2";
        dsp->couple = tremor_couple_avx2;
        dsp->line_factors = tremor_line_factors_avx2;
        dsp->scale15 = tremor_scale15_avx2;
        dsp->window31 = tremor_window31_avx2;
        dsp->mdct_backward = tremor_mdct_backward_avx2;
    }
#else
    (void)level;
#endif
    return dsp->level;
}

/* The level asked for: the processor's, or a lower one named by
   QUILLO_TREMOR_SIMD (never a higher one). */
static enum tremor_simd_level wanted_level(void)
{
    const char* wanted = getenv("QUILLO_TREMOR_SIMD");
    if (wanted && strcmp(wanted, "portable") == 0)
        return tremor_simd_portable;
    if (wanted && strcmp(wanted, "sse2") == 0)
        return tremor_simd_sse2;
    return tremor_simd_avx2;
}

__attribute__((constructor)) static void tremor_dsp_init(void)
{
    tremor_dsp_fill(&tremor_dsp, wanted_level());
}

const char* quillo_tremor_simd_path(void) { return tremor_dsp.name; }
