// Large blocks of memory that the system may back with huge pages (2 MiB on
// x86-64 Linux), so that filling one costs a few page faults instead of one
// every 4 KiB. The pool of decoding threads keeps its sample chunks in them.
#pragma once

#include <cstddef>

// The size blocks are best made in: a multiple of it is backed by whole huge
// pages where the system has them.
constexpr size_t large_memory_unit = 2 * 1024 * 1024;

// A block of bytes (rounded up to large_memory_unit), or null when the
// memory cannot be had. Its contents are undefined.
void* large_memory_alloc(size_t bytes);

// Gives back a block of large_memory_alloc, with the size it was asked for.
// Accepts a null block.
void large_memory_free(void* block, size_t bytes);
