// Priority classes on POSIX systems: normal is the default time-sharing policy
// at nice 0, high the same policy at a negative nice value, realtime the
// round-robin real-time policy. Linux keeps these per thread, so every thread
// of the process is set, the player threads of the sound library included.
#include "platform/process_priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Nice value of the high class: well above every normal process, yet still
// time-shared.
constexpr int high_nice = -10;

// What one thread runs with, so that a refused change can be taken back.
struct thread_priority {
    int policy;                // scheduling policy
    struct sched_param param;  // its real-time priority
    int nice;                  // nice value
};

bool read_priority(pid_t tid, thread_priority* out)
{
    out->policy = sched_getscheduler(tid);
    if (out->policy < 0 || sched_getparam(tid, &out->param) != 0)
        return false;
    errno = 0;
    out->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0;
}

void restore_priority(pid_t tid, const thread_priority& old)
{
    sched_setscheduler(tid, old.policy, &old.param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), old.nice);
}

// Sets one thread (0: the calling one); all or nothing.
bool set_thread(pid_t tid, int priority_class)
{
    thread_priority old;
    if (!read_priority(tid, &old))
        return false;
    if (priority_class == 2) {
        // The lowest real-time priority already comes before every
        // time-shared thread, and never before a sound server's own.
        struct sched_param param = {};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        return sched_setscheduler(tid, SCHED_RR, &param) == 0;
    }
    struct sched_param param = {};
    if (sched_setscheduler(tid, SCHED_OTHER, &param) != 0 ||
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority_class == 1 ? high_nice : 0) != 0) {
        restore_priority(tid, old);
        return false;
    }
    return true;
}

// The thread ids of the process, from /proc; empty where there is none, and
// the calling thread's setting then stands for the process.
std::vector<pid_t> process_threads()
{
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return tids;
    while (const struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && tid > 0)
            tids.push_back(static_cast<pid_t>(tid));
    }
    closedir(dir);
    return tids;
}

}  // namespace

bool process_priority_set(int priority_class)
{
    if (priority_class < 0 || priority_class > 2)
        return false;
    // The calling thread first: when the system refuses it, it refuses the
    // others too, and nothing has been changed.
    if (!set_thread(0, priority_class))
        return false;
    // A thread that ends meanwhile is simply gone; the calling thread comes
    // round again and is set once more, which changes nothing.
    for (pid_t tid : process_threads())
        set_thread(tid, priority_class);
    return true;
}
