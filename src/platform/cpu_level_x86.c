/* The probe on x86 (32 and 64 bits), through the compiler's own CPUID
   reader, which also asks the system (XGETBV) whether it saves the AVX and
   AVX-512 registers. */
#include "platform/cpu_level.h"

enum cpu_level cpu_level_of_processor(void)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse2"))
        return cpu_level_portable;
    if (!__builtin_cpu_supports("avx2"))
        return cpu_level_sse2;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vbmi2"))
        return cpu_level_avx2;
    return cpu_level_avx512;
}
