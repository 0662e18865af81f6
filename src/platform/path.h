// File-name rules of the system: directory separators and file identity.
#pragma once

#include <string>

// True for a character that ends a directory part: '/' on POSIX systems,
// '\\' and '/' on Windows.
bool path_is_separator(char c);

// The file's own name in path: what follows its last directory separator
// (all of path when it has none; empty when it ends in one).
inline const char* path_file_part(const char* path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (path_is_separator(*p))
            part = p + 1;
    return part;
}

// True when both names exist and are the same file (a link or another
// spelling included).
bool path_same_file(const char* a, const char* b);

// True when path names a folder (through links too). The program says so
// for a folder named as an input instead of trying to decode it.
bool path_is_folder(const char* path);

// True when path names something that exists and is neither a regular file
// nor a folder: a pipe, a device, a socket (through links too). Such an
// input can be read only once, from its start, and has no folder of its own
// to write beside.
bool path_is_stream(const char* path);

// name inside folder, with the system's separator between them (none added
// when folder already ends in one).
std::string path_join(const std::string& folder, const std::string& name);
