/* The SIMD level our Tremor runs at, chosen once per process: the best the
   processor has, or a lower one named by QUILLO_TREMOR_SIMD. Each kernel that
   has vector forms picks its function from this level. */
#ifndef QUILLO_TREMOR_SIMD_H
#define QUILLO_TREMOR_SIMD_H

enum tremor_simd_level {
    tremor_simd_portable = 0, /* plain C, any processor */
    tremor_simd_sse2 = 1,     /* every x86-64 processor */
    tremor_simd_avx2 = 2      /* AVX2 found at run time */
};

/* The level in force; the first call decides it. Safe from any thread. */
enum tremor_simd_level tremor_simd(void);

#endif
