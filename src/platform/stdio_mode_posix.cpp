#include "platform/stdio_mode.h"

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void stdout_set_binary() {}

void stdin_set_binary() {}

bool stdout_reader_gone(int err) { return err == EPIPE; }

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// A write past the file size limit (RLIMIT_FSIZE) raises SIGXFSZ, which would
// end the process just like SIGPIPE for a closed pipe; ignored, the write
// fails with EFBIG and the program reports it like a full disk.
void stdout_ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stdout_is_rewritable_file(uint64_t* position)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0)
        return false;
    if (std::fflush(stdout) != 0)
        return false;
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0)
        return false;
    *position = static_cast<uint64_t>(at);
    return true;
}
