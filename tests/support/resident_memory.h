#pragma once

// What tests of freed heap need: this process's resident size, and whether a sanitizer's allocator
// (which keeps freed blocks aside) stands in for the system's.

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace qv::testing {

inline long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Why freed heap cannot be seen going back to the system here, or null when it can.
inline const char* heapTrimUnavailable() {
#if !defined(__GLIBC__)
    return "the allocator cannot trim";
#elif defined(QV_TEST_SANITIZER_ALLOCATOR)
    return "a sanitizer's allocator keeps freed blocks aside, out of the trim's reach";
#else
    return nullptr;
#endif
}

}  // namespace qv::testing
