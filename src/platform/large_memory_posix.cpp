#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

size_t rounded(size_t bytes) { return (bytes + large_memory_unit - 1) / large_memory_unit * large_memory_unit; }

}  // namespace

void* large_memory_alloc(size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t size = rounded(bytes);
    // A mapping one unit longer, cut to a unit's alignment, so that the
    // kernel can put huge pages under all of it.
    void* wide = mmap(nullptr, size + large_memory_unit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
    const uintptr_t aligned = (start + large_memory_unit - 1) / large_memory_unit * large_memory_unit;
    if (aligned > start)
        munmap(wide, aligned - start);
    const uintptr_t end = start + size + large_memory_unit;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only a hint: where the system says no, the block is ordinary memory.
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void large_memory_free(void* block, size_t bytes)
{
    if (block)
        munmap(block, rounded(bytes));
}
