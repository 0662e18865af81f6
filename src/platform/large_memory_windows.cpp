#include "platform/large_memory.h"

#include <windows.h>

// Large pages need a privilege ordinary users lack, so the blocks are
// ordinary committed memory.
void* large_memory_alloc(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void large_memory_free(void* block, size_t)
{
    if (block)
        VirtualFree(block, 0, MEM_RELEASE);
}
