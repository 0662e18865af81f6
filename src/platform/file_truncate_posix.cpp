/*
 * Cuts the file through its descriptor with ftruncate, after a flush so that no buffered bytes
 * land behind the cut.
 */
#include "platform/file_truncate.h"

#include <sys/types.h>
#include <unistd.h>

int file_truncate(FILE* stream, uint64_t length)
{
    if (std::fflush(stream) != 0)
        return -1;
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0 ? 0 : -1;
}
