#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

// The blocks are ordinary pages, not huge ones (no MADV_HUGEPAGE): in a
// virtual machine that hands free memory back to its host, a huge page the
// kernel gets back costs far more on first touch than its 512 small pages
// (80 MiB: about 150 ms against 27 ms), and the pool's first touches of
// its chunks were then the most expensive thing the workers did; a huge
// page under a chunk cut alone from its slab also backs 2 MiB for 256 KiB.

namespace {

size_t rounded(size_t bytes) { return (bytes + large_memory_unit - 1) / large_memory_unit * large_memory_unit; }

}  // namespace

void* large_memory_alloc(size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    void* block = mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void large_memory_free(void* block, size_t bytes)
{
    if (block)
        munmap(block, rounded(bytes));
}
