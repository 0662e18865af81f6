#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

// A sanitizer build has its leak checker run at exit; this path ends by a
// signal, which skips that run, so it is called here where the checker is
// linked in (the weak reference is null otherwise).
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the handler needs a lock-free flag");

// The first signal that came, 0 for none. Written by the handler only.
std::atomic<int> requested_signal{0};

const int watched_signals[] = {SIGINT, SIGTERM, SIGHUP};

void restore_default(int signal_number)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Async-signal-safe: an atomic store, sigaction and raise only. A second
// request re-raises its signal under the default action; it is blocked while
// this handler runs, so the process ends as soon as the handler returns.
void on_signal(int signal_number)
{
    int none = 0;
    if (!requested_signal.compare_exchange_strong(none, signal_number)) {
        restore_default(signal_number);
        raise(signal_number);
    }
}

}  // namespace

int interrupt_watch()
{
    int result = 0;
    for (int signal_number : watched_signals) {
        struct sigaction old_action = {};
        if (sigaction(signal_number, nullptr, &old_action) != 0) {
            result = -1;
            continue;
        }
        if (old_action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // Restarted calls: a write that a signal breaks into goes on instead
        // of failing as a short write. A write that cannot go on at all (a
        // stalled pipe) is what the second request is for.
        action.sa_flags = SA_RESTART;
        if (sigaction(signal_number, &action, nullptr) != 0)
            result = -1;
    }
    return result;
}

bool interrupt_requested() { return requested_signal.load() != 0; }

int interrupt_end()
{
    const int signal_number = requested_signal.load();
    std::fflush(nullptr);
    if (signal_number == 0)
        return 0;
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    restore_default(signal_number);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    return 128 + signal_number;
}
