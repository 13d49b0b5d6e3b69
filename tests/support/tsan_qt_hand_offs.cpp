// Under ThreadSanitizer, with a Qt that is not instrumented: the thread pool's queue and a future's finished
// state are guarded by locks inside Qt that the sanitizer cannot see, so everything a task reads that its
// starter wrote before (and everything a waiter reads that the task wrote) would look like a race. The test
// programs take these few Qt entry points over, mark the hand-off, and call Qt's own.
#include "support/tsan_qt_hand_offs.h"

#if defined(__SANITIZE_THREAD__)

#include <QFutureInterfaceBase>
#include <QThreadPool>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

char handOff;  // one token for every hand-off: it orders more than it must, never less

template <class Fn>
Fn qtOwn(const char* symbol) {
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
    if (!fn) {
        std::fprintf(stderr, "Qt does not export %s\n", symbol);
        std::abort();
    }
    return fn;
}

std::function<void()> acquiring(std::function<void()> fn) {
    return [fn = std::move(fn)] {
        __tsan_acquire(&handOff);
        fn();
    };
}

}  // namespace

void QThreadPool::start(QRunnable* runnable, int priority) {
    static const auto own = qtOwn<void (*)(QThreadPool*, QRunnable*, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    __tsan_release(&handOff);
    own(this, runnable, priority);
}

void QThreadPool::start(std::function<void()> fn, int priority) {
    static const auto own =
        qtOwn<void (*)(QThreadPool*, std::function<void()>, int)>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    // Wrapped before the release: the wrapper's captures are written here and read on the pool thread.
    std::function<void()> wrapped = acquiring(std::move(fn));
    __tsan_release(&handOff);
    own(this, std::move(wrapped), priority);
}

bool QThreadPool::tryStart(QRunnable* runnable) {
    static const auto own = qtOwn<bool (*)(QThreadPool*, QRunnable*)>("_ZN11QThreadPool8tryStartEP9QRunnable");
    __tsan_release(&handOff);
    return own(this, runnable);
}

bool QThreadPool::tryStart(std::function<void()> fn) {
    static const auto own =
        qtOwn<bool (*)(QThreadPool*, std::function<void()>)>("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    std::function<void()> wrapped = acquiring(std::move(fn));
    __tsan_release(&handOff);
    return own(this, std::move(wrapped));
}

// A concurrent task asks this first, on its pool thread.
bool QFutureInterfaceBase::isCanceled() const {
    static const auto own = qtOwn<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool canceled = own(this);
    __tsan_acquire(&handOff);
    return canceled;
}

void QFutureInterfaceBase::reportFinished() {
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    __tsan_release(&handOff);
    own(this);
}

bool QFutureInterfaceBase::isFinished() const {
    static const auto own = qtOwn<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = own(this);
    __tsan_acquire(&handOff);
    return finished;
}

void QFutureInterfaceBase::waitForFinished() {
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    own(this);
    __tsan_acquire(&handOff);
}

void QFutureInterfaceBase::waitForResult(int index) {
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    own(this, index);
    __tsan_acquire(&handOff);
}

#endif

void qv::testing_support::linkQtHandOffs() {}
