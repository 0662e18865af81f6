#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_stamp_same(const file_stamp& a, const file_stamp& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index == b.index && a.size == b.size &&
           a.modified == b.modified;
}

bool file_stamp_same_file(const file_stamp& a, const file_stamp& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index == b.index;
}

namespace {

file_stamp stamp_of(const struct stat& st)
{
    file_stamp stamp;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.volume = static_cast<uint64_t>(st.st_dev);
    stamp.index = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

}  // namespace

file_stamp file_stamp_of(FILE* stream)
{
    struct stat st;
    if (!stream || fstat(fileno(stream), &st) != 0)
        return file_stamp();
    return stamp_of(st);
}

file_stamp file_stamp_at(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return file_stamp();
    return stamp_of(st);
}

FILE* open_regular_file(const char* path)
{
    // Not even opened when it is not a regular file: opening a pipe makes
    // its writer go on as if the program read it. O_NONBLOCK in case it has
    // become one since: a pipe without a writer would otherwise wait.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    if (!stream)
        close(fd);
    return stream;
}
