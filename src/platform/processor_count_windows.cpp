// Processors on Windows: the CPUs of the process's affinity mask, within its
// processor group (a process runs in one group of at most 64 unless it asks
// for more, which this program does not).
#include "platform/processor_count.h"

#include <windows.h>

#include <thread>

int processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        for (; process_mask != 0; process_mask &= process_mask - 1)
            ++count;
    if (count < 1)
        count = static_cast<int>(std::thread::hardware_concurrency());
    return count < 1 ? 1 : count;
}
