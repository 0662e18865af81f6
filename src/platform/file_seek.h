// Moving within an open output file by a 64-bit offset, so that a header can
// be rewritten in place however long the file has grown (the C library's
// fseek takes a long, 32 bits on Windows).
#pragma once

#include <cstdint>
#include <cstdio>

// Moves stream to offset bytes from the file's start. Returns 0, or -1 when
// the stream cannot seek there.
int file_seek(FILE* stream, uint64_t offset);

// Moves stream to the end of its file. Returns 0, or -1 when it cannot.
int file_seek_end(FILE* stream);
