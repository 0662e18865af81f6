// Error texts on POSIX systems: the C library's text for an errno code, with
// the line break that the Windows texts carry of their own.
#include "platform/error_text.h"

#include <cstring>

std::string error_text(int code)
{
    return std::string(std::strerror(code)) + "\n";
}
