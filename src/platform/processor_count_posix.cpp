// Processors on Linux: sched_getaffinity for the CPUs the process may run
// on, then the cgroup v2 CPU quota of the process's own cgroup (named in
// /proc/self/cgroup, below the cgroup2 mount that /proc/self/mountinfo
// names) and of the cgroups above it.
#include "platform/processor_count.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The CPUs of the affinity mask; 0 when it cannot be read. The mask may be
// larger than cpu_set_t on machines with very many CPUs: grow it until the
// system takes it.
int affinity_count()
{
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        const size_t size = CPU_ALLOC_SIZE(cpus);
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 0;
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return count;
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The process's cgroup in the unified hierarchy: the path of the "0::"
// line of /proc/self/cgroup. Empty when there is none (cgroup v1 only).
std::string own_cgroup()
{
    std::istringstream lines(read_text("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 3, "0::") == 0)
            return line.substr(3);
    return std::string();
}

// Where the cgroup2 file system is mounted, and which cgroup the mount shows
// at its top (not "/" when a subtree is mounted, as in some containers).
// False when it is not mounted.
bool cgroup2_mount(std::string* mount_point, std::string* mount_root)
{
    std::istringstream lines(read_text("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(lines, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [FIELDS...] - TYPE SOURCE ...
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream after(line.substr(dash + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2")
            continue;
        std::istringstream before(line.substr(0, dash));
        std::string id, parent, device;
        before >> id >> parent >> device >> *mount_root >> *mount_point;
        // Blanks and other odd bytes in the mount point come as \040 and the like.
        return mount_point->find('\\') == std::string::npos && !mount_point->empty();
    }
    return false;
}

int quota_count()
{
    const std::string cgroup = own_cgroup();
    std::string mount_point, mount_root;
    if (cgroup.empty() || !cgroup2_mount(&mount_point, &mount_root))
        return 0;
    // The path below the mount: the cgroup less the part the mount shows at its top.
    std::string below = cgroup;
    if (mount_root != "/") {
        if (below.compare(0, mount_root.size(), mount_root) != 0 ||
            (below.size() > mount_root.size() && below[mount_root.size()] != '/'))
            return 0;
        below = below.substr(mount_root.size());
    }
    return cgroup_cpu_limit(mount_point, below);
}

}  // namespace

int cpu_max_processors(const char* text)
{
    char* end = nullptr;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return 0;  // "max", or not a number
    const unsigned long long quota = std::strtoull(text, &end, 10);
    if (*end != ' ' && *end != '\t')
        return 0;
    const char* period_text = end;
    while (*period_text == ' ' || *period_text == '\t')
        ++period_text;
    if (*period_text < '0' || *period_text > '9')
        return 0;
    const unsigned long long period = std::strtoull(period_text, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    if (*end != '\0' || period == 0 || quota == 0)
        return 0;
    const unsigned long long count = quota / period + (quota % period != 0 ? 1 : 0);
    return count > 1u << 20 ? 1 << 20 : static_cast<int>(count);
}

int cgroup_cpu_limit(const std::string& mount_point, const std::string& cgroup_path)
{
    int tightest = 0;
    std::string path = cgroup_path;
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::string text = read_text(mount_point + (path == "/" ? "" : path) + "/cpu.max");
        const int limit = cpu_max_processors(text.c_str());
        if (limit > 0 && (tightest == 0 || limit < tightest))
            tightest = limit;
        const size_t slash = path.rfind('/');
        if (path.empty() || path == "/" || slash == std::string::npos)
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return tightest;
}

int processor_count()
{
    int count = affinity_count();
    if (count < 1)
        count = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = quota_count();
    if (quota > 0 && quota < count)
        count = quota;
    return count < 1 ? 1 : count;
}
