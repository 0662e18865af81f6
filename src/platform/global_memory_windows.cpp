// Global memory on Windows: the system's own movable blocks.
#include "platform/global_memory.h"

#include <windows.h>

namespace {

global_handle windows_alloc(unsigned flags, size_t bytes)
{
    // Translated flag by flag, so other bits are dropped; without global_moveable the block is a
    // fixed one, as GMEM_FIXED is 0.
    UINT system_flags = 0;
    if (flags & global_moveable)
        system_flags |= GMEM_MOVEABLE;
    if (flags & global_zero_init)
        system_flags |= GMEM_ZEROINIT;
    return GlobalAlloc(system_flags, bytes);
}

void* windows_lock(global_handle block) { return block ? GlobalLock(static_cast<HGLOBAL>(block)) : nullptr; }

global_handle windows_handle(const void* address) { return address ? GlobalHandle(address) : nullptr; }

void windows_unlock(global_handle block)
{
    // The result is ignored because GlobalUnlock also returns zero when it undoes the last lock,
    // so zero alone is no failure.
    if (block)
        GlobalUnlock(static_cast<HGLOBAL>(block));
}

void windows_free(global_handle block)
{
    if (block)
        GlobalFree(static_cast<HGLOBAL>(block));
}

// Filled by position: unlock and free have the same type, so swapping them would still compile.
const global_memory_ops system_memory = {windows_alloc, windows_lock, windows_handle, windows_unlock,
                                         windows_free};

}  // namespace

const global_memory_ops* global_memory_system() { return &system_memory; }
