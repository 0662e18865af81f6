// Cutting an open output file back to a given length, so that a file whose
// last write was cut short (a full disk, a file size limit) ends where its
// header says.
#pragma once

#include <cstdint>
#include <cstdio>

// Flushes stream and sets the length of its file to size bytes. Returns 0, or
// -1 when the system refuses.
int file_truncate(FILE* stream, uint64_t size);
