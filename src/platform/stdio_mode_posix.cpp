#include "platform/stdio_mode.h"

#include <csignal>

void stdout_set_binary() {}

void stdout_ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
