// Error texts on POSIX systems: the C library's text for an errno code, with
// the line break that the Windows texts carry of their own.
#include "platform/error_text.h"

#include <cstdlib>
#include <cstring>

char* error_text_new(int code)
{
    const char* text = std::strerror(code);
    size_t length = std::strlen(text);
    char* line = static_cast<char*>(std::malloc(length + 2));
    if (!line)
        return nullptr;
    std::memcpy(line, text, length);
    line[length] = '\n';
    line[length + 1] = '\0';
    return line;
}

void error_text_free(char* text) { std::free(text); }
