/*
 * Cuts through the descriptor with _chsize_s, which returns zero on success, once stdio's buffer
 * is written out.
 */
#include "platform/file_truncate.h"

#include <io.h>

int file_truncate(FILE* stream, uint64_t length)
{
    if (std::fflush(stream) != 0)
        return -1;
    return _chsize_s(_fileno(stream), static_cast<__int64>(length)) == 0 ? 0 : -1;
}
