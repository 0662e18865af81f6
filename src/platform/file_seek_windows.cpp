/*
 * Both moves go through _fseeki64, whose offset is a signed 64-bit integer.
 */
#include "platform/file_seek.h"

int file_seek(FILE* stream, uint64_t offset)
{
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int file_seek_end(FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : -1; }
