// The dither's table of block entries: each SIMD level fills its own entry,
// and never one this build or processor lacks (AVX-512 only where the
// processor has AVX-512F and VBMI2). That the entries give the same values
// is the other dither tests' part.
#include <gtest/gtest.h>

#include "samples/dither_steps.h"

namespace {

TEST(dither_table, each_level_fills_its_own_entry)
{
    dither_dsp_table t;
    EXPECT_EQ(dither_dsp_fill(&t, cpu_level_portable), cpu_level_portable);
    EXPECT_STREQ(t.name, "portable");
    EXPECT_EQ(t.block, &dither_block_portable);
#if QUILLO_DITHER_SSE2
    EXPECT_EQ(dither_dsp_fill(&t, cpu_level_sse2), cpu_level_sse2);
    EXPECT_STREQ(t.name, "sse2");
    EXPECT_EQ(t.block, &dither_block_sse2);
#endif
#if QUILLO_DITHER_AVX2
    if (cpu_level_of_processor() >= cpu_level_avx2) {
        EXPECT_EQ(dither_dsp_fill(&t, cpu_level_avx2), cpu_level_avx2);
        EXPECT_STREQ(t.name, "avx2");
        EXPECT_EQ(t.block, &dither_block_avx2);
    }
#endif
#if QUILLO_DITHER_AVX512
    if (cpu_level_of_processor() >= cpu_level_avx512) {
        EXPECT_EQ(dither_dsp_fill(&t, cpu_level_avx512), cpu_level_avx512);
        EXPECT_STREQ(t.name, "avx512");
        EXPECT_EQ(t.block, &dither_block_avx512);
    }
#endif
}

// Asking for more than the processor has fills the processor's best; a
// build without vector entries fills the portable one whatever is asked.
TEST(dither_table, a_level_above_the_processors_fills_its_best)
{
    dither_dsp_table best;
    dither_dsp_fill(&best, cpu_level_of_processor());
    dither_dsp_table t;
    EXPECT_EQ(dither_dsp_fill(&t, cpu_level_avx512), best.level);
    EXPECT_EQ(t.block, best.block);
#if !QUILLO_DITHER_SSE2
    EXPECT_EQ(best.block, &dither_block_portable);
#endif
}

}  // namespace
