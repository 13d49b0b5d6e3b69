#pragma once

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

class AppLogger;
class Clock;
class PreferencesService;
namespace db {
class AppDatabase;
}

// Wipes the business data, derived caches and sync bookkeeping of the local database in one transaction.
class LocalDataResetService {
public:
    LocalDataResetService(std::shared_ptr<db::AppDatabase> db, std::shared_ptr<PreferencesService> preferences = {});

    // Also empties the applied-event and conflict records: kept, they would make a later pull from cursor 0
    // skip every event already applied once, and that data would never come back.
    QFuture<void> clear(bool clearPreferences = true) const;
    // True when the account table holds any row, soft-deleted ones included.
    QFuture<bool> hasBusinessData() const;

private:
    std::shared_ptr<db::AppDatabase> db_;
    std::shared_ptr<PreferencesService> preferences_;
};

class AccountSwitchException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }
    static constexpr const char* kPending = "Sync pending events before switching accounts.";
};

// Keeps a full image of the live database beside it as "<db>.sqlite.pre-restore-<stamp>" (owner only), so a
// discarding switch or a replacing restore can be undone from the safety copies; the path of the image.
QFuture<std::string> keepDatabaseSafetyImage(std::shared_ptr<db::AppDatabase> db, const Clock& clock);

// Prepares the machine for another cloud account: refuses while changes are unsent (unless told to discard
// them), may sync first, keeps a safety image, uploads a last snapshot when it can, then clears the local data
// but keeps the settings.
class AccountSwitchService {
public:
    using Step = std::function<QFuture<void>()>;

    AccountSwitchService(std::shared_ptr<LocalDataResetService> reset, std::shared_ptr<db::AppDatabase> db,
                         Step beforeClear, Step createSnapshot = {}, std::shared_ptr<AppLogger> logger = {});

    // Blocks until done; run it off the UI thread.
    void prepareSwitch(bool discardPending = false, const Step& syncNow = {}) const;

private:
    std::int64_t unsent() const;

    std::shared_ptr<LocalDataResetService> reset_;
    std::shared_ptr<db::AppDatabase> db_;
    Step beforeClear_;
    Step createSnapshot_;
    std::shared_ptr<AppLogger> logger_;
};

}  // namespace qv
