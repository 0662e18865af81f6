// No message box here: the caption and the text go to standard error, where
// the rest of the program's messages are.
#include "platform/message_box.h"

#include <cstdio>

void message_box_warning(const char* text, const char* caption)
{
    std::fprintf(stderr, "%s\n %s\n", caption, text);
    std::fflush(stderr);
}
