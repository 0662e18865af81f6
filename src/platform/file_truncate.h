// Cutting an open output file to a length, so that a file whose writing was
// refused part of the way ends exactly where its header says it does.
#pragma once

#include <cstdint>
#include <cstdio>

// Flushes stream and sets the length of the file behind it. Returns 0, or -1
// when the system refuses.
int file_truncate(FILE* stream, uint64_t length);
