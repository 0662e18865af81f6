// The directory search on Windows: FindFirstFileA and FindNextFileA, which
// take ? and * in the last path component themselves. Matches come in the
// order the file system delivers them.
#include "platform/file_search.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

struct file_search {
    HANDLE handle;            // the system's search handle
    WIN32_FIND_DATAA found;   // the latest match; cFileName is its final name component
};

int file_search_first(const char* pattern, file_search** search, const char** name)
{
    file_search* started = new (std::nothrow) file_search;
    if (!started) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    started->handle = FindFirstFileA(pattern, &started->found);
    if (started->handle == INVALID_HANDLE_VALUE) {
        // Keep the search's error for the caller across the release.
        DWORD error = GetLastError();
        delete started;
        SetLastError(error);
        return -1;
    }
    *search = started;
    *name = started->found.cFileName;
    return 0;
}

int file_search_next(file_search* search, const char** name)
{
    if (FindNextFileA(search->handle, &search->found)) {
        *name = search->found.cFileName;
        return 1;
    }
    return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
}

void file_search_close(file_search* search)
{
    if (!search)
        return;
    FindClose(search->handle);
    delete search;
}

int platform_last_error() { return static_cast<int>(GetLastError()); }
