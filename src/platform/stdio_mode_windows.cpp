#include "platform/stdio_mode.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

// A text-mode stdout would turn every byte 10 of the audio into 13 10.
void stdout_set_binary() { _setmode(_fileno(stdout), _O_BINARY); }

void stdin_set_binary() { _setmode(_fileno(stdin), _O_BINARY); }

bool stdin_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error that the writer sees.
void stdout_ignore_broken_pipe() {}

// _isatty is true for every character device, the null device included
// (quillo -o x.ogg > NUL); only a console has a console mode.
bool stdout_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
