// Error texts on Windows: the system's message for an error code, which ends
// in its own line break, in a buffer that LocalFree releases.
#include "platform/error_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

char* error_text_new(int code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, static_cast<DWORD>(code),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length != 0 && text)
        return text;
    // The system has no text for this code: give its number, in the same
    // form and the same kind of buffer as a system text.
    const size_t size = 40;
    text = static_cast<char*>(LocalAlloc(LMEM_FIXED, size));
    if (text)
        std::snprintf(text, size, "Unknown error %d\r\n", code);
    return text;
}

void error_text_free(char* text)
{
    if (text)
        LocalFree(text);
}
