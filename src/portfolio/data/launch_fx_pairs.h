#pragma once

#include "core/logging/app_logger.h"

#include <QFuture>

#include <memory>
#include <string>
#include <vector>

namespace qv {

class FxService;
struct AssetRecord;
namespace db {
class AppDatabase;
}

// Makes sure of the exchange-rate pairs that a kernel run ensures, taken from the stored accounts, the live
// assets, the stored base currency and `displayCurrencies`, in one task on the database thread, by `fx`
// (a service over `database`) as the run writes them: created, restored or set to market quotes. A failure
// of the checks is logged, not reported (the future fails only when the database cannot run the task); the
// run's own pass meets it again.
// Whether each of `codes` has its pair to `base` among `liveAssets`, active and on market quotes: what
// ensuring it would leave as it is.
bool listsMarketPairs(const std::vector<AssetRecord>& liveAssets, const std::vector<std::string>& codes,
                      const std::string& base);

QFuture<void> ensureStoredFxPairs(const std::shared_ptr<db::AppDatabase>& database, std::shared_ptr<FxService> fx,
                                  std::vector<std::string> displayCurrencies, AppLogger log);

}  // namespace qv
