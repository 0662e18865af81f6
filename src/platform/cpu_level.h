/* The SIMD level this processor runs, and the one the user asks for: the one
   probe that every module with vector forms (our Tremor's kernel table, the
   dither's) fills its table from, once, before main. A C interface, so
   that Tremor's C files and the C++ modules share it. */
#ifndef QUILLO_PLATFORM_CPU_LEVEL_H
#define QUILLO_PLATFORM_CPU_LEVEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Each level runs everything below it. */
enum cpu_level {
    cpu_level_portable = 0, /* plain C, any processor */
    cpu_level_sse2 = 1,     /* every x86-64 processor */
    cpu_level_avx2 = 2,     /* AVX2 */
    cpu_level_avx512 = 3    /* AVX2, AVX-512F and VBMI2: the processors (Ice Lake,
                               Zen 4 on) that run full-width arithmetic without
                               slowing the clock down for everything else */
};

/* The highest level this processor and its system run (the system must save
   the wide registers too); asked afresh at each call, the same answer every
   time. cpu_level_x86.c on x86, cpu_level_portable.c elsewhere. */
enum cpu_level cpu_level_of_processor(void);

/* "portable", "sse2", "avx2" or "avx512". */
const char* cpu_level_name(enum cpu_level level);

/* The level a text names, exactly as cpu_level_name() spells it, into *level;
   0 (and *level untouched) for any other text and for null. */
int cpu_level_from_name(const char* text, enum cpu_level* level);

/* The level a module fills its table for, from the processor's level and
   the values of the module's own environment variable (null when it has
   none or it is unset) and of QUILLO_SIMD: the first of the two that names
   a level is a ceiling, and the processor's level is the other; a value
   that names no level counts as unset. So a level above the processor's
   gives the processor's, never code it cannot run. */
enum cpu_level cpu_level_choose(enum cpu_level processor, const char* own_value, const char* shared_value);

/* cpu_level_choose() for this processor and this process's environment:
   own_variable (may be null) and QUILLO_SIMD. */
enum cpu_level cpu_level_wanted(const char* own_variable);

#ifdef __cplusplus
}
#endif

#endif
