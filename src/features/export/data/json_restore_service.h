#pragma once

#include "features/export/domain/export_models.h"

#include <QByteArray>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

namespace db {
class AppDatabase;
class Executor;
}
class Clock;
class PreferencesService;

enum class RestoreMode { merge, replace };

struct RestorePreview {
    ExportRowCounts bundleCounts;
    ExportRowCounts conflicts;  // rows a merge leaves out because the database holds them already
    std::vector<std::string> warnings;
    // What the restore will read past: keys outside the format and "list.column" names (ignoredBundleNames).
    std::vector<std::string> ignored{};
    int totalConflicts() const;
};

struct RestoreResult {
    ExportRowCounts inserted;
    ExportRowCounts skipped;
    std::optional<QByteArray> backupBytes;  // the copy saved before a replace
    std::optional<std::string> backupPath;
};

struct RestorePlan;
class BundleDocument;

// Brings a migration bundle back: merged into the ledger (what exists stays untouched) or replacing
// it (after a safety copy). The whole bundle is checked before anything is written, and everything
// is written in one transaction, so a bad bundle or a failing insert leaves the database as it was.
class JsonRestoreService {
public:
    // Saves the safety copy (file name, bytes) and gives where it went, or nothing. Called, like
    // Rebuild, from a worker thread.
    using SaveCopy = std::function<QFuture<std::optional<std::string>>(const std::string&, const QByteArray&)>;
    // Asks the projection to recompute everything after a restore.
    using Rebuild = std::function<QFuture<void>()>;

    JsonRestoreService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock, Rebuild rebuild,
                       std::shared_ptr<PreferencesService> preferences = nullptr);

    // Writes nothing. Fails with BundleValidationException or a database error.
    QFuture<RestorePreview> preview(std::shared_ptr<const BundleDocument> bundle) const;
    // The same for a bundle still being read: the stored rows it is compared with are read meanwhile.
    // Fails as the read fails, when it does.
    QFuture<RestorePreview> preview(QFuture<std::shared_ptr<const BundleDocument>> bundle) const;
    QFuture<RestoreResult> restore(std::shared_ptr<const BundleDocument> bundle, RestoreMode mode,
                                   SaveCopy saveCopy) const;
    // A bundle in memory, through its text.
    QFuture<RestorePreview> preview(const ExportBundle& bundle) const;
    QFuture<RestoreResult> restore(const ExportBundle& bundle, RestoreMode mode, SaveCopy saveCopy) const;

    // The analysis on the database's worker: checks every row, compares with the stored rows when
    // `compareWithExisting`, and counts what is there already; the rows are read from the bundle's
    // text, list by list, and none is held. Throws BundleValidationException.
    static std::shared_ptr<RestorePlan> analyze(db::Executor* ex, const BundleDocument& bundle,
                                                bool compareWithExisting, const DateTime& nowUtc);
    static std::shared_ptr<RestorePlan> analyze(db::Executor* ex, const ExportBundle& bundle,
                                                bool compareWithExisting, const DateTime& nowUtc);

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<const Clock> clock_;
    Rebuild rebuild_;
    std::shared_ptr<PreferencesService> preferences_;
};

}  // namespace qv
