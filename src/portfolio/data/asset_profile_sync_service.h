#pragma once

#include "core/logging/app_logger.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Clock;
class MarketDataClient;
namespace db {
class AppDatabase;
}

struct AssetProfileSyncSummary {
    int scanned = 0;  // assets selected for the pass
    int updated = 0;  // assets whose row changed
    int failed = 0;   // assets whose lookup or write failed
};

// Fills empty descriptive fields (name, sector, country, asset class) of the market-priced assets from
// provider profiles. A value the user or an import set is never overwritten, except a name that merely
// repeats the symbol. Blocks (one profile request per asset, one after the other): run it on a worker.
class AssetProfileSyncService {
public:
    AssetProfileSyncService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<MarketDataClient> client,
                            std::optional<AppLogger> logger, const Clock& clock);

    // One pass over every active market-priced asset; one asset's failure is counted, not thrown. Fails
    // only when the asset list cannot be read.
    AssetProfileSyncSummary sync();

    // The asset class an instrument type implies, if any.
    static std::optional<std::string> defaultAssetClass(std::string_view instrumentType);

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<MarketDataClient> client_;
    std::optional<AppLogger> logger_;
    const Clock& clock_;
};

}  // namespace qv
