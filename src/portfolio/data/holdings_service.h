#pragma once

// Accounts tracked by recorded holdings snapshots rather than by transactions: between two snapshots
// the account holds what the earlier one lists, revalued every day, and a change of value that
// prices do not explain counts as money put in or taken out.

#include <QFuture>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/quote_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/time/date_time.h"
#include "kernel/ordered_map.h"
#include "platform/state/provider.h"

namespace qv {

class KernelResult;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

struct HoldingsPoint {
    DateTime date;
    std::vector<SnapshotPositionRecord> positions;
    std::vector<SnapshotBalanceRecord> balances;
};

struct HoldingsData {
    // Account id → points by ascending snapshot date.
    InsertionOrderedMap<std::vector<HoldingsPoint>> byAccount;

    bool isEmpty() const { return byAccount.empty(); }
    static const std::shared_ptr<const HoldingsData>& empty();
};

class HoldingsService {
public:
    explicit HoldingsService(db::AppDatabase& db) : db_(db) {}

    // The snapshots that are not deleted, with their positions and balances.
    QFuture<std::shared_ptr<const HoldingsData>> load();
    static std::shared_ptr<const HoldingsData> load(db::Executor& ex);

    // The result with the holdings accounts' books, daily snapshots and series built from their
    // snapshots; the very same result when there is nothing to add. Reads nothing from the database.
    static std::shared_ptr<const KernelResult> augment(const std::vector<AccountRecord>& accounts, const DateTime& now,
                                                       const std::vector<AssetRecord>& assets,
                                                       const std::string& baseCurrency, const HoldingsData& data,
                                                       const QuoteRows& quotes,
                                                       std::shared_ptr<const KernelResult> result,
                                                       const std::optional<std::string>& timezone);

private:
    db::AppDatabase& db_;
};

// Follows the live database.
extern const Provider<std::shared_ptr<HoldingsService>> holdingsServiceProvider;
// Not watching the snapshot tables: the pages that write snapshots invalidate it.
extern const FutureProvider<std::shared_ptr<const HoldingsData>> holdingsDataProvider;

}  // namespace qv
