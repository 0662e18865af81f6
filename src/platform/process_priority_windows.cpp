// Priority classes on Windows: the process's own class.
#include "platform/process_priority.h"

#include <windows.h>

bool process_priority_set(int priority_class)
{
    DWORD system_class = 0;
    switch (priority_class) {
    case 0:
        system_class = NORMAL_PRIORITY_CLASS;
        break;
    case 1:
        system_class = HIGH_PRIORITY_CLASS;
        break;
    // Without the privilege to increase scheduling priority, Windows sets the high class instead
    // and the call still succeeds.
    case 2:
        system_class = REALTIME_PRIORITY_CLASS;
        break;
    default:
        return false;
    }
    // One call covers every thread, since their base priorities follow the process's class.
    return SetPriorityClass(GetCurrentProcess(), system_class) != 0;
}
