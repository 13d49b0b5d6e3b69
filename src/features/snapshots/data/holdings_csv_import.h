#pragma once

#include "core/database/database_writer_fwd.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class HoldingsImportProblem { tooFewColumns, accountOrDate, assetOrQuantity, invalidAmount };

struct HoldingsImportIssue {
    int line = 0;  // from 1, every line of the file counted
    HoldingsImportProblem problem = HoldingsImportProblem::tooFewColumns;
    bool operator==(const HoldingsImportIssue&) const = default;
};

struct HoldingsImportResult {
    int imported = 0;
    std::vector<HoldingsImportIssue> issues;
    // Every snapshot the file touched (created, revived or reused), once each, in the order first met.
    std::vector<std::string> snapshotIds;
};

// Reads a holdings CSV (account, date, kind, symbol, quantity, cost basis, currency, amount, label) into
// snapshots: lines add positions and balances to the snapshot of their account and day, which is created
// or revived as needed; lines that cannot be read become issues and write nothing of their own. Accounts
// match by id, else by trimmed name; assets by symbol or provider symbol, trimmed and upper-cased.
// Runs inside the caller's transaction and puts every touched snapshot on the change log, so a failure
// leaves nothing of the file behind and a success leaves nothing unqueued.
HoldingsImportResult importHoldingsCsv(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                                       std::string_view bytes, const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets,
                                       const std::function<std::string()>& newId = {});

// The same as one transaction on the database thread.
QFuture<HoldingsImportResult> importHoldingsCsv(std::shared_ptr<db::AppDatabase> database,
                                                std::shared_ptr<const Clock> clock,
                                                std::string bytes, std::vector<AccountRecord> accounts,
                                                std::vector<AssetRecord> assets);

}  // namespace qv
