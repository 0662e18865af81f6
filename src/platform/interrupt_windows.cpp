#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

// The first console event that came, plus one; 0 for none.
std::atomic<DWORD> requested_event{0};

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        DWORD none = 0;
        if (requested_event.compare_exchange_strong(none, event + 1))
            return TRUE;
        // A second request ends the process at once, with the status the
        // system's own handler gives. Not through ExitProcess: its clean-up
        // can wait on the very thread that is stuck (Wine's does).
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        return FALSE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        DWORD none = 0;
        if (!requested_event.compare_exchange_strong(none, event + 1))
            return FALSE;
        // The system ends the process as soon as this returns, so the thread
        // waits here while the decode settles its output and ends the
        // process itself (the system gives up waiting after a few seconds).
        for (;;)
            Sleep(INFINITE);
    }
    default:
        return FALSE;
    }
}

}  // namespace

int interrupt_watch() { return SetConsoleCtrlHandler(on_console_event, TRUE) ? 0 : -1; }

bool interrupt_requested() { return requested_event.load() != 0; }

int interrupt_end()
{
    std::fflush(nullptr);
    if (requested_event.load() == 0)
        return 0;
    ExitProcess(STATUS_CONTROL_C_EXIT);
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}
