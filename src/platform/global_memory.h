// Movable blocks of memory in the manner of Windows' global memory: a block is
// allocated as a handle, locked to get its address, and found again from that
// address when it is released. The player keeps its queued buffers in them.
#pragma once

#include <cstddef>

// A movable block; null when there is none.
using global_handle = void*;

// Allocation flags (Windows' GMEM_MOVEABLE and GMEM_ZEROINIT).
enum : unsigned {
    global_moveable = 0x0002,
    global_zero_init = 0x0040,
};

struct global_memory_ops {
    // A block of bytes bytes, or null when there is no memory.
    global_handle (*alloc)(unsigned flags, size_t bytes);
    // The block's address, or null.
    void* (*lock)(global_handle block);
    // The handle of the block whose locked address this is.
    global_handle (*handle)(const void* address);
    // Undoes one lock.
    void (*unlock)(global_handle block);
    // Releases the block.
    void (*free)(global_handle block);
};

// The system's global memory.
const global_memory_ops* global_memory_system();
