#pragma once
// Marks a hand-off between threads that happens inside Qt, whose own locking ThreadSanitizer cannot see when Qt
// is not instrumented: what one thread wrote before handOffRelease(p) is visible to the thread that then runs
// handOffAcquire(p) with the same p. Compiles to nothing in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace qv {

inline void handOffRelease([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#endif
}

inline void handOffAcquire([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#endif
}

}  // namespace qv
