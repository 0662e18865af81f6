// How many processors this process may use, for the default number of
// decoding threads: the CPUs of its affinity mask (taskset, a container's
// cpuset), and fewer when a CPU quota allows less (a cgroup's cpu.max on
// Linux), rather than every processor the machine has.
#pragma once

#include <string>

// The processors this process may run on, at least 1.
int processor_count();

// What a cgroup v2 cpu.max text ("QUOTA PERIOD", in microseconds) allows:
// QUOTA / PERIOD rounded up, at least 1; 0 for no limit ("max PERIOD") and
// for a text that is not one. Linux only.
int cpu_max_processors(const char* text);

// The tightest cpu.max limit on the cgroup at mount_point + cgroup_path and
// on each cgroup above it up to mount_point, the root of the hierarchy: a
// quota on a parent holds its children too. 0 when none sets a limit.
// Linux only.
int cgroup_cpu_limit(const std::string& mount_point, const std::string& cgroup_path);
