/*
 * Compares device and inode numbers of the open stream and the path; lstat makes a link fail the
 * regular-file test.
 */
#include "platform/file_remove.h"

#include <sys/stat.h>

bool file_named_by(FILE* stream, const char* path)
{
    struct stat open_file, named;
    if (!stream || !path || fstat(fileno(stream), &open_file) != 0 || lstat(path, &named) != 0)
        return false;
    return S_ISREG(open_file.st_mode) && S_ISREG(named.st_mode) && open_file.st_dev == named.st_dev &&
           open_file.st_ino == named.st_ino;
}
