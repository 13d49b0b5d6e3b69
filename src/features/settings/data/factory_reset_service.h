#pragma once

#include <QFuture>

#include <functional>
#include <memory>

#include "platform/state/provider.h"

class QObject;

namespace qv {

class ProviderContainer;

// Returns the device to a fresh installation without deleting the database file: sync off, encryption off,
// the safety copies gone, the local data emptied, preferences reset (the profile choice kept), every keychain
// item deleted, the cloud session ended, default logging, and the cached views rebuilt from the empty store.
class FactoryResetService {
public:
    explicit FactoryResetService(ProviderContainer& container);
    ~FactoryResetService();

    // Runs the steps strictly in order on the UI thread's event loop; the first failing step ends the reset
    // and fails the future. Steps already done stay done.
    QFuture<void> reset();

private:
    void invalidateViews();

    ProviderContainer* container_;
    std::unique_ptr<QObject> context_;
};

extern const Provider<std::shared_ptr<FactoryResetService>> factoryResetServiceProvider;

// Providers outside this layer that the reset rebuilds too (the shell's navigation tabs), run at their place
// in the order; the application sets it.
extern const Provider<std::function<void(ProviderContainer&)>> factoryResetShellInvalidationProvider;

}  // namespace qv
