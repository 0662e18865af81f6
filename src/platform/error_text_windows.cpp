// Error texts on Windows: the system's message for an error code, which ends
// in its own line break, from a buffer that the system allocates and
// LocalFree releases.
#include "platform/error_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::string error_text(int code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, static_cast<DWORD>(code),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length != 0 && text) {
        std::string result(text, length);
        LocalFree(text);
        return result;
    }
    if (text)
        LocalFree(text);
    // The system has no text for this code: give its number, in the same
    // form as a system text.
    return "Unknown error " + std::to_string(code) + "\r\n";
}
