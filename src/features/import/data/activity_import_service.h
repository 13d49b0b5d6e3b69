#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/logging/app_logger.h"
#include "features/import/domain/import_models.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AssetRepository;
class Clock;
class KernelExecutor;
namespace db {
class AppDatabase;
class Executor;
}

// The four counts shown before a commit.
struct ImportPreviewStats {
    int errors = 0;
    int duplicates = 0;
    int newAssets = 0;
    int reusedAssets = 0;
    bool operator==(const ImportPreviewStats&) const = default;
};

struct ImportCommitProgress {
    ImportCommitPhase phase = ImportCommitPhase::resolvingAssets;
    int done = 0;
    int total = 0;
    std::optional<std::string> stage;  // the kernel stage, in the validating phase

    double fraction() const;
    bool operator==(const ImportCommitProgress&) const = default;
};

struct ImportCommitResult {
    int imported = 0;
    int duplicates = 0;
    int failed = 0;
    int assetsCreated = 0;
    std::vector<ImportRow> failedRows;  // each with the one issue that rejected it
};

// Fixed points inside the write's transaction (afterCommit: just after it), where tests stop the process.
enum class ImportWritePoint { beforeAssets, afterAssets, afterBatch, beforeLinking, beforeRunRecords, beforeCommit, afterCommit };

struct ImportCommitOptions {
    // The accounts rows may name; empty means only the target account.
    std::vector<AccountRecord> accounts;
    // symbol + "|" + currency → the asset the user chose.
    std::map<std::string, std::string> assetOverrides;
    std::optional<std::string> fileName;
    bool forceDuplicates = false;
    // Called on the thread that called commit.
    std::function<void(const ImportCommitProgress&)> onProgress;
    // A retry of recorded rows: the import-run row records it re-imports. Each retry of a row must use the
    // same fingerprint, so that the row's activity has one id: a retry finding that id live writes nothing
    // more. Once the row is imported, these records are marked so in the write's transaction.
    std::vector<std::string> retriedRows;
    // Called on the database thread at each point; afterBatch gets the batch's number from 1.
    std::function<void(ImportWritePoint, int batch)> onWritePoint;
};

// "content:" and the row's account, type, day, symbol, figures, currency and references joined with "|".
std::string importContentKey(const std::string& accountId, const ActivityDraft& draft);
// "csv:" + account id + ":" + file fingerprint + ":" + row number.
std::string importRowKey(const std::string& accountId, const std::string& fingerprint, int row);

// Turns a parse result into activities: a read-only preview of the counts, and the commit that checks the rows
// with the kernel and writes them with their change-log events and the import-run records. Call it on the thread
// it was created on (the UI thread); its statements run on the database thread, its check on its own executor.
class ActivityImportService {
public:
    ActivityImportService(std::shared_ptr<db::AppDatabase> db, std::shared_ptr<AssetRepository> assets,
                          std::shared_ptr<KernelExecutor> executor, const Clock& clock,
                          std::optional<AppLogger> logger = std::nullopt);
    ~ActivityImportService();
    ActivityImportService(const ActivityImportService&) = delete;
    ActivityImportService& operator=(const ActivityImportService&) = delete;

    // The shared forms spare the calling thread a copy of every row.
    QFuture<ImportPreviewStats> preview(AccountRecord account, std::vector<AccountRecord> accounts,
                                        ImportParseResult result) const;
    QFuture<ImportPreviewStats> preview(AccountRecord account, std::vector<AccountRecord> accounts,
                                        std::shared_ptr<const ImportParseResult> result) const;
    // Problems of single rows become failed rows; errors fail the future, after marking the run failed.
    QFuture<ImportCommitResult> commit(AccountRecord account, ImportParseResult result,
                                       ImportCommitOptions options = {});
    QFuture<ImportCommitResult> commit(AccountRecord account, std::shared_ptr<const ImportParseResult> result,
                                       ImportCommitOptions options = {});

    struct Job;
    struct PreviewMemo;

private:
    // The steps of a commit; they hold on to the job alone, so a commit finishes even when the service goes.
    static void resolve(const std::shared_ptr<Job>& job);
    static void validate(const std::shared_ptr<Job>& job);
    static void write(const std::shared_ptr<Job>& job);
    // The run's row records, built from the job alone: a commit builds them beside its inserts.
    static std::vector<ImportRunRowRecordsCompanion> runRowRecords(const std::shared_ptr<Job>& job);
    // afterPart runs after each part of the row records is written.
    static void finishRun(const std::shared_ptr<Job>& job, db::Executor& ex,
                          std::vector<ImportRunRowRecordsCompanion> rowRecords,
                          const std::function<void()>& afterPart = {});
    static void fail(const std::shared_ptr<Job>& job, std::exception_ptr error);

    std::shared_ptr<db::AppDatabase> db_;
    // The last preview's keys and their lookup, which a commit of the same rows takes while nothing was
    // written since.
    std::shared_ptr<PreviewMemo> memo_;
    std::shared_ptr<AssetRepository> assets_;
    std::shared_ptr<KernelExecutor> executor_;
    const Clock& clock_;
    std::optional<AppLogger> logger_;
};

// Over the live database, with a kernel executor of its own, logging under "导入".
extern const Provider<std::shared_ptr<ActivityImportService>> activityImportServiceProvider;

}  // namespace qv
