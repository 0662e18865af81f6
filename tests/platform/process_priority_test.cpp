// Priority classes on POSIX systems, tried in a child process so the test
// program keeps its own: each class reaches every thread (the sound
// library's player threads among them), a class the system refuses leaves
// everything as it was, and a value that is no class changes nothing.
#include "platform/process_priority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <chrono>
#include <thread>

namespace {

// How one thread runs.
struct thread_state {
    int policy = -1;  // scheduling policy
    int nice = 0;     // nice value
};

// What the child saw, sent back through a pipe.
struct child_report {
    bool allowed = false;   // a probe could take the class, so the call should too
    bool result = false;    // process_priority_set's answer
    thread_state before;    // the calling thread before
    thread_state self;      // the calling thread after
    thread_state other;     // a thread started before the call, after
};

pid_t thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

thread_state state_of(pid_t tid)
{
    thread_state s;
    s.policy = sched_getscheduler(tid);
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return s;
}

// Whether this process may take the class at all: asked of a throwaway child.
bool class_allowed(int priority_class)
{
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        if (priority_class == 0 || priority_class == 1) {
            ok = setpriority(PRIO_PROCESS, 0, priority_class == 1 ? -10 : 0) == 0;
        } else if (priority_class == 2) {
            struct sched_param p = {};
            p.sched_priority = sched_get_priority_min(SCHED_RR);
            ok = sched_setscheduler(0, SCHED_RR, &p) == 0;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs process_priority_set(priority_class) in a child at nice 5 that has a
// second thread running.
child_report try_class(int priority_class)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child_report report;
        setpriority(PRIO_PROCESS, 0, 5);  // anyone may lower their own priority
        report.allowed = class_allowed(priority_class);
        std::atomic<pid_t> other_tid{0};
        std::atomic<bool> done{false};
        std::thread other([&] {
            other_tid = thread_id();
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (other_tid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        report.before = state_of(0);
        report.result = process_priority_set(priority_class);
        report.self = state_of(0);
        report.other = state_of(other_tid);
        done = true;
        other.join();
        const ssize_t written = write(fds[1], &report, sizeof report);
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(fds[1]);
    child_report report;
    const ssize_t got = read(fds[0], &report, sizeof report);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof report));
    return report;
}

struct priority_case {
    int priority_class;
    int policy;  // the policy of the class
    int nice;    // its nice value; unused under SCHED_RR
};

void PrintTo(const priority_case& c, std::ostream* os) { *os << "class " << c.priority_class; }

class process_priority_test : public testing::TestWithParam<priority_case> {};

TEST_P(process_priority_test, reaches_every_thread_or_changes_nothing)
{
    const priority_case& c = GetParam();
    const child_report r = try_class(c.priority_class);
    EXPECT_EQ(r.before.policy, SCHED_OTHER);
    EXPECT_EQ(r.before.nice, 5);
    EXPECT_EQ(r.result, r.allowed) << "class " << c.priority_class;
    if (r.result) {
        for (const thread_state& s : {r.self, r.other}) {
            EXPECT_EQ(s.policy, c.policy);
            if (c.policy != SCHED_RR) {
                EXPECT_EQ(s.nice, c.nice);
            }
        }
    } else {
        for (const thread_state& s : {r.self, r.other}) {
            EXPECT_EQ(s.policy, SCHED_OTHER);
            EXPECT_EQ(s.nice, 5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(classes, process_priority_test,
                         testing::Values(priority_case{0, SCHED_OTHER, 0}, priority_case{1, SCHED_OTHER, -10},
                                         priority_case{2, SCHED_RR, 0}));

TEST(process_priority_other_values, change_nothing)
{
    for (int value : {3, -1, 100}) {
        const child_report r = try_class(value);
        EXPECT_FALSE(r.result) << value;
        EXPECT_EQ(r.self.policy, SCHED_OTHER) << value;
        EXPECT_EQ(r.self.nice, 5) << value;
        EXPECT_EQ(r.other.nice, 5) << value;
    }
}

}  // namespace
