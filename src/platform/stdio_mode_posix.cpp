#include "platform/stdio_mode.h"

#include <csignal>
#include <unistd.h>

void stdout_set_binary() {}

void stdin_set_binary() {}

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
