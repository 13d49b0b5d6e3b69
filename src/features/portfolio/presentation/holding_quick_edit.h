#pragma once

// The write behind the holding quick edit: one position of an account's holdings snapshot of
// today, in one transaction with its sync events.

#include <QFuture>

#include <optional>
#include <string>

#include "core/money/decimal.h"

namespace qv {

class Clock;
class KernelResult;
struct HoldingResult;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

struct HoldingQuickEdit {
    std::string accountId;
    std::string assetId;
    std::string quoteCurrency;  // for a new position row
    Decimal quantity;
    Decimal averageCost;
};

// What the dialog starts from. The summary's average cost is in the base currency, but the save
// stores quantity × average cost as the position's cost in the snapshot row's own currency: so the
// figure comes from the account's position in the result, in the currency the row states its cost
// in. Without that position, the base figure converted to the quote currency at the result's
// rate; without a rate, the base figure in the base currency.
struct HoldingQuickEditStart {
    Decimal quantity;
    Decimal averageCost;
    std::string currency;  // the label's currency, and the currency of a new position row
};
HoldingQuickEditStart holdingQuickEditStart(const HoldingResult& holding, const KernelResult* result,
                                            const std::string& quoteCurrency);

// The typed texts as an edit: trimmed, every "," removed. Nothing when the quantity is missing or
// below zero, or the average cost is missing (a negative average cost is accepted).
std::optional<HoldingQuickEdit> parseHoldingQuickEdit(std::string accountId, std::string assetId,
                                                      std::string quoteCurrency, const std::string& quantityText,
                                                      const std::string& averageCostText);

// Writes the edit into the account's snapshot of today (local day of `clock`), creating or
// reviving it. A snapshot the save creates, or revives without rows, first gets the positions and
// balances of the account's latest earlier live snapshot (fresh ids): the account is valued as
// holding exactly what its latest snapshot lists, so the other holdings must come along.
// Quantity 0 deletes the position. Queues the snapshot and the account for sync.
void saveHoldingQuickEdit(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                          const HoldingQuickEdit& edit);
QFuture<void> saveHoldingQuickEdit(db::AppDatabase& database, const Clock& clock, HoldingQuickEdit edit);

}  // namespace qv
