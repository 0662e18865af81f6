// Large blocks of memory straight from the system, given back whole when
// freed, that the pool of decoding threads cuts its sample chunks from. Only
// the pages written into are ever backed, so a block may be larger than
// what is cut from it.
#pragma once

#include <cstddef>

// The size blocks are rounded up to.
constexpr size_t large_memory_unit = 2 * 1024 * 1024;

// A block of bytes (rounded up to large_memory_unit), or null when the
// memory cannot be had. Its contents are undefined.
void* large_memory_alloc(size_t bytes);

// Gives back a block of large_memory_alloc, with the size it was asked for.
// Accepts a null block.
void large_memory_free(void* block, size_t bytes);
