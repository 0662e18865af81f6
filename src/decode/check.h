// Checks that stay on in every build: a broken invariant of the program's
// own state stops it at once with the file, the line and the condition on
// standard error, instead of going on with memory or output it cannot trust.
// For cheap checks only; walks over whole structures go under
// QUILLO_EXPENSIVE_CHECKS (see decode_pool.h).
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void check_failed(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "\n INTERNAL ERROR: %s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#define QUILLO_CHECK(condition) ((condition) ? (void)0 : check_failed(__FILE__, __LINE__, #condition))
