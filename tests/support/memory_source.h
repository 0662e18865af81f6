// A byte buffer read like a file, for the fuzz targets: the fread shape the
// header reader takes and the four callbacks Tremor's ov_open_callbacks
// takes (seekable or not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <tremor/ivorbisfile.h>

struct memory_source {
    const uint8_t* data = nullptr;  // the bytes; not owned
    size_t size = 0;                // number of bytes
    size_t at = 0;                  // read position
};

inline size_t memory_read(void* buffer, size_t size, size_t count, void* source)
{
    memory_source* m = static_cast<memory_source*>(source);
    if (size == 0 || m->at >= m->size)
        return 0;
    size_t items = (m->size - m->at) / size;
    if (items > count)
        items = count;
    std::memcpy(buffer, m->data + m->at, items * size);
    m->at += items * size;
    return items;
}

// Like a file: no position before the start; one past the end reads nothing.
inline int memory_seek(void* source, ogg_int64_t offset, int whence)
{
    memory_source* m = static_cast<memory_source*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<ogg_int64_t>(m->at);
    else if (whence == SEEK_END)
        base = static_cast<ogg_int64_t>(m->size);
    else if (whence != SEEK_SET)
        return -1;
    if (offset < -base || offset > (ogg_int64_t{1} << 40))
        return -1;
    m->at = static_cast<size_t>(base + offset);
    return 0;
}

inline long memory_tell(void* source) { return static_cast<long>(static_cast<memory_source*>(source)->at); }

// Callbacks of a seekable source (Tremor then measures the file and finds
// its chained links by bisection) or of a pipe-like one.
inline ov_callbacks memory_callbacks(bool seekable)
{
    ov_callbacks cb;
    cb.read_func = memory_read;
    cb.seek_func = seekable ? memory_seek : nullptr;
    cb.close_func = nullptr;
    cb.tell_func = seekable ? memory_tell : nullptr;
    return cb;
}
