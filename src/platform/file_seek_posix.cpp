/*
 * Both moves go through fseeko, which takes an off_t; any nonzero result becomes -1.
 */
#include "platform/file_seek.h"

#include <sys/types.h>

int file_seek(FILE* stream, uint64_t offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int file_seek_end(FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0 ? 0 : -1; }
