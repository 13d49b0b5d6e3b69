/*
 * Keeps the user's mail models as JSON values in the app's key-value table and records each change
 * for sync. A write prepares its key, JSON and time first, then opens a transaction that changes
 * the row and records the event through the same executor, so an exception from either undoes
 * both. Copying a system model goes through the ordinary save, and reading picks the model rows
 * out of the whole table. The database work captures shared pointers instead of the repository, so
 * it does not depend on the repository's lifetime.
 */
#include "features/mail/data/mail_model_repository.h"

#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {

class OutboxMailModelChangeLog final : public MailModelChangeLog {
public:
    explicit OutboxMailModelChangeLog(std::shared_ptr<db::AppDatabase> database)
        : database_(std::move(database)), outbox_(*database_) {}

    void recordUpsert(db::Executor& ex, const std::string& key, const DateTime& updatedAt,
                      const std::string& value) override {
        outbox_.recordAppPreference(ex, key, updatedAt, value);
    }
    void recordDelete(db::Executor& ex, const std::string& key) override {
        outbox_.recordDelete(ex, SyncEntity::appPreference, key);
    }

private:
    // Must stay declared before outbox_, which is constructed from the database this pointer
    // holds.
    std::shared_ptr<db::AppDatabase> database_;
    db::SyncOutboxService outbox_;
};

// Called first in each transaction, so without a change log the write stops before any row is
// touched and no change goes unrecorded.
void requireChangeLog(const std::shared_ptr<MailModelChangeLog>& changeLog) {
    if (!changeLog) throw std::logic_error("the sync change log is not available");
}

}  // namespace

std::shared_ptr<MailModelChangeLog> outboxMailModelChangeLog(std::shared_ptr<db::AppDatabase> database) {
    return std::make_shared<OutboxMailModelChangeLog>(std::move(database));
}

// The clock is held by reference and must outlive the repository. An empty newUuid selects
// newUuidV4.
MailModelRepository::MailModelRepository(std::shared_ptr<db::AppDatabase> database,
                                         std::shared_ptr<MailModelChangeLog> changeLog, const Clock& clock,
                                         std::function<std::string()> newUuid)
    : database_(std::move(database)),
      changeLog_(std::move(changeLog)),
      clock_(clock),
      newUuid_(newUuid ? std::move(newUuid) : std::function<std::string()>(newUuidV4)) {}

std::string MailModelRepository::newModelId() const { return "mdl_" + newUuid_(); }

QFuture<std::vector<MailModel>> MailModelRepository::readAll() {
    auto database = database_;
    return database_->run([database](db::Executor& ex) {
        std::vector<MailModel> models;
        const std::string prefix = kMailModelKeyPrefix;
        for (const auto& [key, value] : database->appKvDao().readAll(ex)) {
            // Other settings share the table, so only keys that start with the prefix count. rfind
            // with position 0 tests just the start of the key.
            if (key.rfind(prefix, 0) != 0) continue;
            // A row that does not decode is left out, so one damaged model does not hide the
            // others.
            if (auto model = MailModel::tryDecode(value)) models.push_back(std::move(*model));
        }
        // The stable sort keeps models of equal name in the order they were read.
        std::stable_sort(models.begin(), models.end(),
                         [](const MailModel& a, const MailModel& b) { return compareUtf16(a.name, b.name) < 0; });
        return models;
    });
}

QFuture<MailModel> MailModelRepository::save(MailModel model) {
    // An id of "  mdl_x  " is stored under email.model.mdl_x, and the JSON carries the same
    // trimmed id. An id of only spaces counts as none.
    std::string id = trim(model.id);
    if (id.empty()) id = newModelId();
    MailModel::Changes changes;
    changes.id = id;
    // Whatever the caller passes, a stored model is a user model.
    changes.isSystem = false;
    MailModel stored = model.copyWith(changes);
    const std::string key = kMailModelKeyPrefix + id;
    const std::string json = stored.encode();
    // Taken once, so the row and its event carry the same time.
    const DateTime updatedAt = clock_.nowUtc();
    auto changeLog = changeLog_;
    auto database = database_;
    return database_->transaction([database, changeLog, key, json, updatedAt, stored](db::Executor& ex) {
        requireChangeLog(changeLog);
        DatabaseAppKvStore::writeIn(ex, key, json, updatedAt);
        changeLog->recordUpsert(ex, key, updatedAt, json);
        return stored;
    });
}

QFuture<MailModel> MailModelRepository::copySystem(const MailModel& model) {
    std::string name = model.name;
    const std::string systemPrefix = "系统 · ";
    // A name such as "系统 · 汇丰" becomes "汇丰（我的）". A name without the marker only gains the suffix.
    if (const auto at = name.find(systemPrefix); at != std::string::npos) name.erase(at, systemPrefix.size());
    name += "（我的）";
    MailModel::Changes changes;
    changes.id = newModelId();
    changes.name = name;
    changes.isSystem = false;
    return save(model.copyWith(changes));
}

// The id is used as given, without the trimming that save() does. The delete event is recorded
// even when no such row exists.
QFuture<void> MailModelRepository::remove(const std::string& id) {
    const std::string key = kMailModelKeyPrefix + id;
    auto changeLog = changeLog_;
    auto database = database_;
    return database_->transaction([database, changeLog, key](db::Executor& ex) {
        requireChangeLog(changeLog);
        database->appKvDao().deleteByKey(ex, key);
        changeLog->recordDelete(ex, key);
    });
}

const Provider<std::shared_ptr<MailModelRepository>> mailModelRepositoryProvider{
    "mailModelRepositoryProvider", [](Ref& ref) -> std::shared_ptr<MailModelRepository> {
        auto database = ref.watch(appDatabaseProvider);
        // Without a database the provider yields null, which its users have to check for.
        if (!database) return nullptr;
        return std::make_shared<MailModelRepository>(database, outboxMailModelChangeLog(database), systemClock());
    }};

}  // namespace qv
