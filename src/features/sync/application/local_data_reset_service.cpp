/*
 * Empties the local database for a new cloud account and guards the steps that lead there.
 * AccountSwitchService::prepareSwitch counts the unsent outbox rows, may sync once, runs its two
 * injected steps and then calls LocalDataResetService::clear, blocking on each future in turn. The
 * clear is a single transaction, so a failure leaves every table as it was.
 * keepDatabaseSafetyImage stands apart from both classes and is handed in as a step by whoever
 * builds the switch.
 */
#include "features/sync/application/local_data_reset_service.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/files/owner_only_files.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/time/clock.h"
#include "features/export/data/database_backup_service.h"

#include <array>
#include <string_view>

namespace qv {

namespace {

// Referring rows go before the rows they refer to.
constexpr auto kResetTables = std::to_array<std::string_view>({
    "sync_tombstone_records",
    "sync_entity_meta_records",
    "sync_snapshot_records",
    "sync_outbox_records",
    "sync_applied_event_records",
    "sync_conflict_records",
    "snapshot_balance_records",
    "snapshot_position_records",
    "holdings_snapshot_records",
    "quote_records",
    "activity_records",
    "import_template_records",
    "import_issue_records",
    "import_run_row_records",
    "import_run_records",
    "quote_sync_state_records",
    "fx_conflict_resolution_records",
    "fx_conflict_records",
    "lot_disposal_records",
    "lot_records",
    "projection_keyframe_records",
    "projection_snapshot_records",
    "daily_account_valuation_records",
    "projection_state_records",
    "asset_taxonomy_assignment_records",
    "widget_target_records",
    "asset_records",
    "contribution_limit_records",
    "account_records",
    "portfolio_records",
    "taxonomy_category_records",
    "taxonomy_records",
    "platform_records",
    "health_issue_ignore_records",
});

}  // namespace

LocalDataResetService::LocalDataResetService(std::shared_ptr<db::AppDatabase> db,
                                             std::shared_ptr<PreferencesService> preferences)
    : db_(std::move(db)), preferences_(std::move(preferences)) {}

QFuture<void> LocalDataResetService::clear(bool clearPreferences) const {
    // Copied so that the continuation holds the preferences itself and does not need this service
    // to outlive the future.
    auto preferences = preferences_;
    return db_->transaction([clearPreferences](db::Executor& ex) {
                  const auto wipe = [&](std::string_view table) {
                      ex.execute("DELETE FROM " + std::string(table));
                      // The deletes are raw SQL, so each table is reported by hand to whatever
                      // follows table updates; this happens even when no row was there.
                      ex.markUpdated(table, db::UpdateKind::Delete);
                  };
                  for (const auto table : kResetTables) wipe(table);
                  // The stored settings go in the same transaction as the data, so they cannot be
                  // lost while the data stays.
                  if (clearPreferences) wipe("app_kv");
                  wipe("sync_state_records");
              })
        .then([clearPreferences, preferences] {
            // Runs only after the commit: a failed transaction skips this continuation and the
            // dashboard configuration stays. The service may have been built without preferences,
            // hence the null test.
            if (clearPreferences && preferences) preferences->clearDashboardConfiguration();
        });
}

QFuture<bool> LocalDataResetService::hasBusinessData() const {
    return db_->run([](db::Executor& ex) {
        const auto count = ex.selectValue("SELECT COUNT(id) FROM account_records");
        return count && count->toInt() > 0;
    });
}

QFuture<std::string> keepDatabaseSafetyImage(std::shared_ptr<db::AppDatabase> db, const Clock& clock) {
    std::string stamp;
    // Keeps only the digits of the ISO text, so 2024-06-01 12:30:15.000 becomes 20240601123015000.
    // Two images within one millisecond get the same name, and the later replaces the earlier.
    for (char c : clock.nowUtc().toIso8601String())
        if (c >= '0' && c <= '9') stamp += c;
    const std::string path = db->path() + ".pre-restore-" + stamp;
    // The continuation holds db as well, which keeps the database object alive until the image is
    // written.
    return DatabaseBackupService().createSqliteBackup(*db, clock).then([path, db](const ExportedFile& image) {
        // Owner-only from its first byte, and under its final name only once whole.
        writeOwnerOnlyFileAtomically(path, std::string_view(image.bytes.constData(),
                                                            static_cast<std::size_t>(image.bytes.size())));
        return path;
    });
}

AccountSwitchService::AccountSwitchService(std::shared_ptr<LocalDataResetService> reset,
                                           std::shared_ptr<db::AppDatabase> db, Step beforeClear,
                                           Step createSnapshot, std::shared_ptr<AppLogger> logger)
    : reset_(std::move(reset)),
      db_(std::move(db)),
      beforeClear_(std::move(beforeClear)),
      createSnapshot_(std::move(createSnapshot)),
      logger_(std::move(logger)) {}

std::int64_t AccountSwitchService::unsent() const {
    // Events in flight count as unsent, since a run cut short may have marked them without the
    // server ever taking them. Events given up as dead do not hold up a switch.
    return db_->run([db = db_](db::Executor& ex) {
        const db::SyncOutboxRepository outbox(*db);
        return outbox.countByStatus(ex, SyncOutboxStatus::pending) +
               outbox.countByStatus(ex, SyncOutboxStatus::inflight);
    }).result();
}

void AccountSwitchService::prepareSwitch(bool discardPending, const Step& syncNow) const {
    auto count = unsent();
    if (count > 0 && !discardPending && syncNow) {
        // A failed sync is only logged; the recount below decides, because part of the queue may
        // still have gone out.
        try {
            syncNow().waitForFinished();
        } catch (const std::exception& e) {
            if (logger_) logger_->warning(std::string("切换账号前同步失败 | ") + e.what());
        }
        count = unsent();
    }
    if (count > 0 && !discardPending) throw AccountSwitchException(AccountSwitchException::kPending);
    // Not caught, unlike the snapshot: if this step fails, the exception leaves here and nothing
    // is cleared.
    if (beforeClear_) beforeClear_().waitForFinished();
    if (createSnapshot_) {
        try {
            createSnapshot_().waitForFinished();
        } catch (const std::exception& e) {
            if (logger_) logger_->warning(std::string("切换账号前创建快照失败 | ") + e.what());
        }
    }
    reset_->clear(false).waitForFinished();
    if (logger_) logger_->info("切换账号前已清空本地同步数据");
}

}  // namespace qv
