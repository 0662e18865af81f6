/* The names of the levels and the choice from the environment; the probe of
   the processor itself is cpu_level_x86.c or cpu_level_portable.c. */
#include "platform/cpu_level.h"

#include <stdlib.h>
#include <string.h>

/* Indexed by level value, so the order must follow enum cpu_level. */
static const char* const level_names[] = {"portable", "sse2", "avx2", "avx512"};

const char* cpu_level_name(enum cpu_level level)
{
    /* The int casts let the negative test work even where the enum's underlying type is unsigned. */
    if ((int)level < 0 || (int)level > cpu_level_avx512)
        return "portable";
    return level_names[level];
}

int cpu_level_from_name(const char* text, enum cpu_level* level)
{
    if (!text)
        return 0;
    for (int i = 0; i <= cpu_level_avx512; ++i) {
        if (strcmp(text, level_names[i]) == 0) {
            *level = (enum cpu_level)i;
            return 1;
        }
    }
    return 0;
}

enum cpu_level cpu_level_choose(enum cpu_level processor, const char* own_value, const char* shared_value)
{
    enum cpu_level asked;
    /* The shared value counts only when the module's own names no level: on an avx2 processor, own
       "fast" with shared "sse2" gives sse2, while own "avx512" gives avx2 whatever the shared
       value. */
    if (!cpu_level_from_name(own_value, &asked) && !cpu_level_from_name(shared_value, &asked))
        return processor;
    return asked < processor ? asked : processor;
}

enum cpu_level cpu_level_wanted(const char* own_variable)
{
    const char* own = own_variable ? getenv(own_variable) : NULL;
    return cpu_level_choose(cpu_level_of_processor(), own, getenv("QUILLO_SIMD"));
}
