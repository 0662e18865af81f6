// A Windows helper for the Wine tests: starts a program on this console,
// waits until the WAV file it writes has begun to grow, sends the console a
// Ctrl-C or Ctrl-Break event as a user's key press would, and reports what
// happened, since the console itself may mangle what is printed on it.
//
// Usage: send_ctrl_event.exe EVENT WAV REPORT COMMAND-LINE
//   EVENT 0 Ctrl-C, 1 Ctrl-Break. REPORT receives the lines
//   "generated G error E" (G 1 when the event was sent, E GetLastError) and
//   "exit 0xXXXXXXXX" (the program's exit code).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The helper shares the console, so the event reaches it too: it stays.
BOOL WINAPI stay(DWORD) { return TRUE; }

bool grown(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(path, GetFileExInfoStandard, &data) &&
           (data.nFileSizeHigh > 0 || data.nFileSizeLow > 44 + 16384);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: send_ctrl_event EVENT WAV REPORT COMMAND-LINE\n", stderr);
        return 2;
    }
    const DWORD event = static_cast<DWORD>(std::atoi(argv[1]));
    FILE* report = std::fopen(argv[3], "w");
    if (!report)
        return 2;
    SetConsoleCtrlHandler(stay, TRUE);
    std::string command = argv[4];
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(report, "could not start: error %lu\n", GetLastError());
        return 2;
    }
    for (int i = 0; i < 60000 && !grown(argv[2]); ++i)
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            break;
    const BOOL sent = GenerateConsoleCtrlEvent(event, 0);
    std::fprintf(report, "generated %d error %lu\n", sent ? 1 : 0, sent ? 0 : GetLastError());
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::fputs("timed out\n", report);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::fprintf(report, "exit 0x%08lX\n", code);
    std::fclose(report);
    return 0;
}
