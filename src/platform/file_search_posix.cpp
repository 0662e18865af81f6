// The directory search on POSIX systems, with opendir/readdir and a matcher of
// our own: only ? and * are wildcards, as on Windows, so a file called
// "01 Song [Live].ogg" is found by its own name and [, ] and \ need no escape
// (fnmatch and glob would read the brackets as a set). Matching is
// case-sensitive. What a wildcard finds follows the shell and glob(3): a name
// that begins with "." is found only by a pattern that begins with "." too,
// "." and ".." are never found, and neither is a folder (a link to one
// included), since a folder is never an input. A name without wildcards is
// taken as it is, a folder too, so that the program can say what it is.
#include "platform/file_search.h"

#include "platform/path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

struct file_search {
    std::vector<std::string> names;  // the matches, sorted by name in byte order
    size_t next = 0;                 // index of the next name to deliver
    int read_error = 0;              // errno of a directory read that failed part way; 0 if none
};

namespace {

// The number of bytes that the character starting at s takes: a UTF-8
// sequence counts as one character for ? and *, so that "caf?.ogg" finds
// "café.ogg"; any other byte stands for itself.
size_t character_length(const char* s)
{
    unsigned char lead = static_cast<unsigned char>(s[0]);
    size_t wanted = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    size_t length = 1;
    while (wanted-- > 0 && (static_cast<unsigned char>(s[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// Matches name against pattern, where ? stands for one character and * for
// any run of characters. On a mismatch the last * takes one more character
// and matching resumes after it; earlier stars never need to be revisited.
bool name_matches(const char* pattern, const char* name)
{
    const char* star = nullptr;    // the last * of the pattern met so far
    const char* resume = nullptr;  // where the name goes on when that * grows
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?') {
            ++pattern;
            name += character_length(name);
        } else if (*pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            resume += character_length(resume);
            name = resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool has_wildcard(const char* s) { return std::strpbrk(s, "?*") != nullptr; }

// Whether a wildcard may find this entry by its name: never the folder's own
// entries, and a hidden name only when the pattern asks for one.
bool name_may_match(const char* pattern, const char* name)
{
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return name[0] != '.' || pattern[0] == '.';
}

// True when the entry is a folder or a link to one. The entry's type saves a
// stat for most entries; a link, or a file system that gives no type, needs one.
bool entry_is_folder(const std::string& directory, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    const std::string path = directory + "/" + entry->d_name;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gathers the entries of directory that match pattern. Returns 0 or an errno
// code for a directory that cannot be read.
int gather_matches(const std::string& directory, const char* pattern, file_search* search)
{
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return errno;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            // A read that fails after some matches still delivers those, and
            // the failure is reported when asking for more, as the Windows
            // search would do.
            search->read_error = errno;
            break;
        }
        if (name_may_match(pattern, entry->d_name) && name_matches(pattern, entry->d_name) &&
            !entry_is_folder(directory, entry))
            search->names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(search->names.begin(), search->names.end(),
              [](const std::string& a, const std::string& b) {
                  return std::strcmp(a.c_str(), b.c_str()) < 0;
              });
    if (search->names.empty())
        return search->read_error ? search->read_error : ENOENT;
    return 0;
}

// A pattern without wildcards names one file; lstat, not stat, so that it is
// found exactly when a directory read would list it (a dangling link too).
int gather_one(const char* path, const char* last_component, file_search* search)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno;
    search->names.push_back(last_component);
    return 0;
}

}  // namespace

int file_search_first(const char* pattern, file_search** search, const char** name)
{
    const char* last_component = path_file_part(pattern);
    const size_t name_start = static_cast<size_t>(last_component - pattern);
    if (*last_component == '\0') {
        // "music/" names no file; the Windows search finds nothing either.
        errno = ENOENT;
        return -1;
    }

    file_search* found = new (std::nothrow) file_search;
    if (!found) {
        errno = ENOMEM;
        return -1;
    }
    int error;
    try {
        if (has_wildcard(last_component)) {
            // The directory part as typed; wildcards in it are ordinary characters.
            std::string directory = name_start ? std::string(pattern, name_start) : ".";
            error = gather_matches(directory, last_component, found);
        } else {
            error = gather_one(pattern, last_component, found);
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error) {
        delete found;
        errno = error;
        return -1;
    }
    found->next = 1;
    *search = found;
    *name = found->names[0].c_str();
    return 0;
}

int file_search_next(file_search* search, const char** name)
{
    if (search->next < search->names.size()) {
        *name = search->names[search->next++].c_str();
        return 1;
    }
    if (search->read_error) {
        errno = search->read_error;
        return -1;
    }
    return 0;
}

void file_search_close(file_search* search) { delete search; }

int platform_last_error() { return errno; }
