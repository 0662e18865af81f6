// File-name rules of the system: directory separators and file identity.
#pragma once

// True for a character that ends a directory part: '/' on POSIX systems,
// '\\' and '/' on Windows.
bool path_is_separator(char c);

// True when both names exist and are the same file (a link or another
// spelling included).
bool path_same_file(const char* a, const char* b);

// True when path names a folder (through links too). The program says so
// for a folder named as an input instead of trying to decode it.
bool path_is_folder(const char* path);
