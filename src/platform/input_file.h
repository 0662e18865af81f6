// Inputs as the decoding threads open them: only regular files (which can be
// opened again and read from anywhere), never a pipe or a device that would
// make a reader wait or take its bytes from the one the program reads; the
// stamp that tells whether two openings saw the same contents; and the
// identity of a named file, which no output of the run may be.
#pragma once

#include <cstdint>
#include <cstdio>

// The identity of an open file and the state of its contents.
struct file_stamp {
    bool regular = false;   // a regular file on a disk
    uint64_t volume = 0;    // the device or volume it lies on
    uint64_t index = 0;     // its number there (inode, file index)
    uint64_t size = 0;      // its length in bytes
    int64_t modified = 0;   // the time of its last change, in the system's finest unit
};

// True when both stamps describe the same regular file with the same contents.
bool file_stamp_same(const file_stamp& a, const file_stamp& b);

// True when both stamps describe one regular file, whatever its contents.
bool file_stamp_same_file(const file_stamp& a, const file_stamp& b);

// The stamp of an open stream; not regular when it cannot be read.
file_stamp file_stamp_of(FILE* stream);

// The stamp of the file a name leads to, through links, taken without
// opening it for reading; not regular when nothing is there (yet) or it is
// no regular file.
file_stamp file_stamp_at(const char* path);

// Opens path for reading in binary mode when it names a regular file, without
// waiting on anything (a pipe without a writer, a device). Null otherwise.
FILE* open_regular_file(const char* path);
