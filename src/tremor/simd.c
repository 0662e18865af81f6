/* Chooses the SIMD level once. The choice is a pure function of the
   processor and the environment, so threads that race on the first call
   all store the same value. */
#include "simd.h"

#include <stdlib.h>
#include <string.h>

#include "quillo_tremor.h"

static int cached = -1;

static enum tremor_simd_level processor_level(void)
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

enum tremor_simd_level tremor_simd(void)
{
    int level = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (level < 0) {
        level = processor_level();
        /* A lower level may be asked for, never a higher one. */
        const char* wanted = getenv("QUILLO_TREMOR_SIMD");
        if (wanted) {
            if (strcmp(wanted, "portable") == 0)
                level = tremor_simd_portable;
            else if (strcmp(wanted, "sse2") == 0 && level > tremor_simd_sse2)
                level = tremor_simd_sse2;
        }
        __atomic_store_n(&cached, level, __ATOMIC_RELAXED);
    }
    return (enum tremor_simd_level)level;
}

const char* quillo_tremor_simd_path(void)
{
    static const char* const names[] = {"portable", "sse2", "avx2"};
    return names[tremor_simd()];
}
