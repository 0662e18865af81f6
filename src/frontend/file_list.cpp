// Stand-in until the wildcard search lands: every operand is one name.
#include "frontend/file_list.h"

#include <cstdlib>
#include <cstring>

char** expand_file_list(char** operands, int* count, int shuffle, int* failed)
{
    (void)shuffle;
    char** list = static_cast<char**>(std::calloc(static_cast<size_t>(*count) + 1, sizeof(char*)));
    for (int i = 0; i < *count; ++i)
        list[i] = strdup(operands[i]);
    if (failed)
        *failed = 0;
    return list;
}

void shuffle_file_list(char**, int, int (*)()) {}
