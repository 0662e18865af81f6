// A warning box with an OK button and no owner window; MessageBoxA returns
// when the user has dismissed it.
#include "platform/message_box.h"

#include <windows.h>

void message_box_warning(const char* text, const char* caption)
{
    MessageBoxA(nullptr, text, caption, MB_ICONWARNING | MB_OK);
}
