/*
 * Path questions answered through stat, which follows links; a failed stat gives false.
 */
#include "platform/path.h"

#include <sys/stat.h>

bool path_is_separator(char c) { return c == '/'; }

bool path_same_file(const char* a, const char* b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    // Inode numbers are unique only within one device.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
