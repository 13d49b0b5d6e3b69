/*
 * Collects hooks under a mutex and runs them on a given container, with one process-wide list for
 * each event.
 */
#include "platform/services/container_hooks.h"

#include <utility>

namespace qv {

void ContainerHookList::add(Hook hook) {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(hook));
}

// Hooks run on a copy, outside the lock, so one may call add() without deadlock; what it adds
// waits for the next run.
void ContainerHookList::run(ProviderContainer& container) const {
    std::vector<Hook> hooks;
    {
        std::lock_guard lock(mutex_);
        hooks = hooks_;
    }
    for (const Hook& hook : hooks) hook(container);
}

// A function-local static is ready on first use, even for registrations made during static
// initialisation.
ContainerHookList& factoryResetHooks() {
    static ContainerHookList list;
    return list;
}

ContainerHookList& localDataClearedHooks() {
    static ContainerHookList list;
    return list;
}

}  // namespace qv
