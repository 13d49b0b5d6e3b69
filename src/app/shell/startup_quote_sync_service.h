#pragma once

#include "app/shell/shell_services.h"

#include <QPointer>

namespace qv {

// The start-up quote sync over the live database and the quote sync controller.
class StartupQuoteSyncService final : public StartupQuoteSync {
public:
    explicit StartupQuoteSyncService(ProviderContainer& container);

    QFuture<bool> hasMarketPricedAssets() override;
    bool syncInProgress() override;
    QFuture<void> sync() override;

private:
    ProviderContainer& container() const;

    QPointer<ProviderContainer> container_;
};

// Puts the service above behind startupQuoteSyncProvider; the start-up sequence adds it.
ProviderOverride startupQuoteSyncOverride();

}  // namespace qv
