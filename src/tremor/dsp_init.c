/* Fills the table of dsp.h once with the forms of the SIMD level chosen,
   as dav1d's *_dsp_init fill theirs: the portable forms first, then each
   level's own forms over them. The level is the program's one probe's
   (platform/cpu_level.h). The choice is made by the library's constructor,
   before main and so before any thread decodes; the table is only read
   after that. */
#include "dsp.h"
#include "quillo_tremor.h"

tremor_dsp_table tremor_dsp = {
    cpu_level_portable,       "portable",
    tremor_couple_portable,   tremor_line_factors_portable,
    tremor_scale15_portable,  tremor_window31_portable,
    tremor_mdct_backward_portable, tremor_pack16_portable,
};

enum cpu_level tremor_dsp_fill(tremor_dsp_table* dsp, enum cpu_level level)
{
    dsp->level = cpu_level_portable;
    dsp->name = "portable";
    dsp->couple = tremor_couple_portable;
    dsp->line_factors = tremor_line_factors_portable;
    dsp->scale15 = tremor_scale15_portable;
    dsp->window31 = tremor_window31_portable;
    dsp->mdct_backward = tremor_mdct_backward_portable;
    dsp->pack16 = tremor_pack16_portable;
#if defined(__x86_64__) || defined(_M_X64)
    const enum cpu_level processor = cpu_level_of_processor();
    if (level > processor)
        level = processor;
    if (level >= cpu_level_sse2) {
        dsp->level = cpu_level_sse2;
        dsp->name = "sse2";
        dsp->couple = tremor_couple_sse2;
        dsp->pack16 = tremor_pack16_sse2;
    }
    if (level >= cpu_level_avx2) {
        dsp->level = cpu_level_avx2;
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

/* The level: the processor's, or a lower one named by QUILLO_TREMOR_SIMD
   (kept from before there was one variable for every module) or else by
   QUILLO_SIMD; never a higher one. */
__attribute__((constructor)) static void tremor_dsp_init(void)
{
    tremor_dsp_fill(&tremor_dsp, cpu_level_wanted("QUILLO_TREMOR_SIMD"));
}

const char* quillo_tremor_simd_path(void) { return tremor_dsp.name; }
