// The processors the program counts for its default number of threads: the
// affinity mask, and the cgroup CPU quota read from cpu.max files.
#include "platform/processor_count.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <sys/stat.h>

#include "test_support.h"

namespace {

using test_support::temp_dir;
using test_support::write_file;

struct cpu_max_case {
    const char* text;
    int processors;
};

// cpu.max holds "QUOTA PERIOD" in microseconds, or "max PERIOD" for none.
const cpu_max_case cpu_max_cases[] = {
    {"max 100000\n", 0},
    {"max", 0},
    {"50000 100000\n", 1},
    {"100000 100000\n", 1},
    {"100001 100000\n", 2},
    {"150000 100000\n", 2},
    {"200000 100000", 2},
    {"1000 100000\n", 1},
    {"350000 50000\n", 7},
    {"1500000 100000\n", 15},
    {"", 0},
    {"\n", 0},
    {"garbage", 0},
    {"50000", 0},
    {"50000 ", 0},
    {"50000 abc", 0},
    {"-50000 100000", 0},
    {"50000 0", 0},
    {"0 100000", 0},
    {"50000 100000 7", 0},
    {"50000x 100000", 0},
};

TEST(cpu_max_processors_test, quota_over_period_rounded_up)
{
    for (const cpu_max_case& c : cpu_max_cases)
        EXPECT_EQ(cpu_max_processors(c.text), c.processors) << "'" << c.text << "'";
}

// A hierarchy of cgroups in a scratch folder: the tightest quota on the way
// from the process's cgroup up to the root holds.
TEST(cgroup_cpu_limit_test, tightest_quota_on_the_way_up)
{
    temp_dir root;
    for (const char* folder : {"a", "a/b", "a/b/c", "free", "free/inner"})
        ASSERT_EQ(mkdir(root.file(folder).c_str(), 0755), 0) << folder;
    write_file(root.file("a/cpu.max"), "300000 100000\n");
    write_file(root.file("a/b/cpu.max"), "max 100000\n");
    write_file(root.file("a/b/c/cpu.max"), "550000 100000\n");
    write_file(root.file("free/cpu.max"), "max 100000\n");
    write_file(root.file("free/inner/cpu.max"), "not a quota\n");
    struct walk_case {
        const char* cgroup;
        int limit;
    };
    const walk_case cases[] = {
        {"/a/b/c", 3}, {"/a/b/c/", 3}, {"/a/b", 3}, {"/a", 3},
        {"/free/inner", 0}, {"/free", 0}, {"/", 0}, {"/missing/deeper", 0},
    };
    for (const walk_case& c : cases)
        EXPECT_EQ(cgroup_cpu_limit(root.path, c.cgroup), c.limit) << c.cgroup;
    write_file(root.file("cpu.max"), "100000 100000\n");
    EXPECT_EQ(cgroup_cpu_limit(root.path, "/a/b/c"), 1);
}

// Without a quota tighter than the mask, the count is the mask's.
TEST(processor_count_test, counts_the_affinity_mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int mask = CPU_COUNT(&set);
    const int count = processor_count();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, mask);
}

}  // namespace
