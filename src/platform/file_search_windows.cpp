// The directory search on Windows: FindFirstFileA and FindNextFileA, which
// take ? and * in the last path component themselves. Matches come in the
// order the file system delivers them, by the system's own rules (hidden
// files and short names included), except that a wildcard never delivers a
// folder: "." and ".." are folders too.
#include "platform/file_search.h"

#include "platform/path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

struct file_search {
    HANDLE handle;            // the system's search handle
    WIN32_FIND_DATAA found;   // the latest match; cFileName is its final name component
    bool files_only;          // the pattern holds a wildcard: folders are passed over
};

namespace {

// A drive ("C:*.ogg") ends the directory part for the system as a separator does.
bool has_wildcard_in_last_component(const char* pattern)
{
    const char* last = pattern;
    for (const char* p = pattern; *p; ++p)
        if (path_is_separator(*p) || *p == ':')
            last = p + 1;
    for (; *last; ++last)
        if (*last == '?' || *last == '*')
            return true;
    return false;
}

bool passed_over(const file_search* search)
{
    return search->files_only && (search->found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Moves to the next match that is not passed over: 1, or 0 at the normal end,
// -1 when the search failed (GetLastError tells why).
int next_match(file_search* search)
{
    do {
        if (!FindNextFileA(search->handle, &search->found))
            return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
    } while (passed_over(search));
    return 1;
}

}  // namespace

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
    started->files_only = has_wildcard_in_last_component(pattern);
    if (passed_over(started)) {
        const int more = next_match(started);
        if (more != 1) {
            // Only folders matched: for the user, nothing did.
            const DWORD error = more == 0 ? ERROR_FILE_NOT_FOUND : GetLastError();
            FindClose(started->handle);
            delete started;
            SetLastError(error);
            return -1;
        }
    }
    *search = started;
    *name = started->found.cFileName;
    return 0;
}

int file_search_next(file_search* search, const char** name)
{
    const int more = next_match(search);
    if (more == 1)
        *name = search->found.cFileName;
    return more;
}

void file_search_close(file_search* search)
{
    if (!search)
        return;
    FindClose(search->handle);
    delete search;
}

int platform_last_error() { return static_cast<int>(GetLastError()); }
