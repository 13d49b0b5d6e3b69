#pragma once

#include "core/database/database_writer_fwd.h"
#include "core/database/tables/fx_conflict_records.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// Keeps the table of asset days on which stored quotes of different sources disagree on the close, and lets
// the user keep one source for such a day. Each call is one transaction on the database thread.
class QuoteReconciliationService {
public:
    // newId: ids of new rows (a random UUID v4 by default).
    QuoteReconciliationService(std::shared_ptr<db::AppDatabase> database, const Clock& clock,
                               std::function<std::string()> newId = {});

    // Replaces the whole conflict table; returns it as `list` does.
    QFuture<std::vector<FxConflictRecord>> rebuild();
    // Newest day first.
    QFuture<std::vector<FxConflictRecord>> list() const;
    // Keeps `keptSource`'s quote of the conflict's day, removes the other sources' rows of that exact day,
    // records the decision and rebuilds. Market providers' bars are deleted; typed and imported quotes are
    // soft-deleted with their change-log event, so the removal reaches other devices. Without a row of the
    // kept source nothing is removed.
    QFuture<std::vector<FxConflictRecord>> resolve(FxConflictRecord conflict, std::string keptSource);

    std::vector<FxConflictRecord> rebuild(db::Executor& ex);
    std::vector<FxConflictRecord> list(db::Executor& ex) const;
    std::vector<FxConflictRecord> resolve(db::Executor& ex, const FxConflictRecord& conflict,
                                          const std::string& keptSource);

private:
    std::shared_ptr<db::AppDatabase> database_;
    const Clock& clock_;
    std::function<std::string()> newId_;
};

}  // namespace qv
