#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace qv {

class ProviderContainer;

// What lower layers run when something all features must follow happens (a factory reset, local data
// cleared on sign-out), so they need not know the features. Each feature adds its hook once, at static
// initialisation, next to the providers it resets.
class ContainerHookList {
public:
    using Hook = std::function<void(ProviderContainer&)>;

    void add(Hook hook);
    // Runs every hook in the order they were added.
    void run(ProviderContainer& container) const;

private:
    mutable std::mutex mutex_;
    std::vector<Hook> hooks_;
};

// After a factory reset emptied the store: providers that cached what it held are invalidated.
ContainerHookList& factoryResetHooks();
// After signing out or deleting the account cleared the local data.
ContainerHookList& localDataClearedHooks();

// Adds a hook when constructed; a namespace-scope instance registers it at start-up.
struct ContainerHookRegistration {
    ContainerHookRegistration(ContainerHookList& list, ContainerHookList::Hook hook) { list.add(std::move(hook)); }
};

}  // namespace qv
