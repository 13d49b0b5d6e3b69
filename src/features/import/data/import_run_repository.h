#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/import_run_records.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
namespace db {
class AppDatabase;
}

// What forcing a skipped duplicate in did.
enum class ForceImportOutcome {
    imported,
    // The activity it duplicated is gone: nothing to copy.
    sourceMissing,
    // A live copy of this row was forced in before; a second tap writes nothing.
    alreadyForced,
};

// The recorded import runs and their rows, and the two row actions of the run detail page.
class ImportRunRepository {
public:
    ImportRunRepository(std::shared_ptr<db::AppDatabase> db, const Clock& clock) : db_(std::move(db)), clock_(clock) {}

    // The 100 runs started last, latest first.
    QFuture<std::vector<ImportRunRecord>> latestRuns() const;
    QFuture<std::optional<ImportRunRecord>> run(const std::string& id) const;
    // By row number.
    QFuture<std::vector<ImportRunRowRecord>> rows(const std::string& runId) const;
    // The account, unless it was deleted.
    QFuture<std::optional<AccountRecord>> account(const std::string& id) const;
    // Rewrites the row's stored draft and nothing else.
    QFuture<void> storeDraft(const std::string& rowId, const std::string& draftJson) const;
    // Copies the live activity the row duplicated as a new activity under the key "force:" + row id, with its
    // change-log event, in one transaction.
    QFuture<ForceImportOutcome> forceImport(const ImportRunRowRecord& row) const;

private:
    std::shared_ptr<db::AppDatabase> db_;
    const Clock& clock_;
};

extern const Provider<std::shared_ptr<ImportRunRepository>> importRunRepositoryProvider;
extern const FutureProvider<std::vector<ImportRunRecord>> importRunsProvider;
extern const FutureProviderFamily<std::optional<ImportRunRecord>, std::string> importRunProvider;
extern const FutureProviderFamily<std::vector<ImportRunRowRecord>, std::string> importRunRowsProvider;

}  // namespace qv
