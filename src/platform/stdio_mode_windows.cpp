#include "platform/stdio_mode.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

// A text-mode stdout would turn every byte 10 of the audio into 13 10.
void stdout_set_binary() { _setmode(_fileno(stdout), _O_BINARY); }

void stdin_set_binary() { _setmode(_fileno(stdin), _O_BINARY); }

// The C library reports a write to a closed pipe as EINVAL (the system's
// ERROR_NO_DATA), or as EPIPE.
bool stdout_reader_gone(int err) { return err == EPIPE || err == EINVAL; }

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

// A disk file can seek. Whether its handle only appends cannot be asked of
// the C runtime; cmd's ">>" opens for writing and moves to the end, so the
// header is written in place there too.
bool stdout_is_rewritable_file(uint64_t* position)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    if (std::fflush(stdout) != 0)
        return false;
    const __int64 at = _telli64(_fileno(stdout));
    if (at < 0)
        return false;
    *position = static_cast<uint64_t>(at);
    return true;
}
