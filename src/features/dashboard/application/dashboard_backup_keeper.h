#pragma once

#include "core/async/subscription.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class ProviderContainer;

// Watches the synced backup value for as long as it lives (the shell keeps one): a backup from another
// device is merged or restored when that is safe and announced by a notice when it is not. Each value is
// handled once; values that arrive during a manual sync operation are ignored.
class DashboardBackupKeeper {
public:
    explicit DashboardBackupKeeper(ProviderContainer& container);
    ~DashboardBackupKeeper();
    DashboardBackupKeeper(const DashboardBackupKeeper&) = delete;
    DashboardBackupKeeper& operator=(const DashboardBackupKeeper&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    Subscription subscription_;
};

}  // namespace qv
