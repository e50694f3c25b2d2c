#pragma once
#include <cstdio>
#include <cstdlib>

// A broken invariant of a fuzz target: prints where and what, then aborts so
// that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__,     \
                         #condition);                                                      \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
