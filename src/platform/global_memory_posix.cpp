// Global memory on a system without it: a block is one allocation that starts
// with a small prefix, its handle is the start and its address lies just past
// the prefix, so the handle is found again from the address by arithmetic.
#include "platform/global_memory.h"

#include <cstdlib>
#include <new>

namespace {

// The prefix: the block's lock count, padded so that the address behind it is
// aligned for any type.
struct alignas(std::max_align_t) block_prefix {
    unsigned locks;  // locks not yet undone
};

global_handle posix_alloc(unsigned flags, size_t bytes)
{
    if (bytes > static_cast<size_t>(-1) - sizeof(block_prefix))
        return nullptr;
    void* start = (flags & global_zero_init) ? std::calloc(1, sizeof(block_prefix) + bytes)
                                             : std::malloc(sizeof(block_prefix) + bytes);
    if (!start)
        return nullptr;
    new (start) block_prefix{0};
    return start;
}

void* posix_lock(global_handle block)
{
    if (!block)
        return nullptr;
    auto* prefix = static_cast<block_prefix*>(block);
    ++prefix->locks;
    return prefix + 1;
}

global_handle posix_handle(const void* address)
{
    if (!address)
        return nullptr;
    return const_cast<block_prefix*>(static_cast<const block_prefix*>(address) - 1);
}

void posix_unlock(global_handle block)
{
    auto* prefix = static_cast<block_prefix*>(block);
    if (prefix && prefix->locks > 0)
        --prefix->locks;
}

void posix_free(global_handle block) { std::free(block); }

const global_memory_ops system_memory = {posix_alloc, posix_lock, posix_handle, posix_unlock,
                                         posix_free};

}  // namespace

const global_memory_ops* global_memory_system() { return &system_memory; }
