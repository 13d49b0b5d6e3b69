#pragma once

#include "features/mail/domain/mail_model.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class Clock;
class DateTime;

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The change-log events of stored models, so that they reach the user's other devices. Runs inside the caller's
// transaction.
class MailModelChangeLog {
public:
    virtual ~MailModelChangeLog() = default;
    virtual void recordUpsert(db::Executor& ex, const std::string& key, const DateTime& updatedAt,
                              const std::string& value) = 0;
    virtual void recordDelete(db::Executor& ex, const std::string& key) = 0;
};

// The change log of the given database (its outbox).
std::shared_ptr<MailModelChangeLog> outboxMailModelChangeLog(std::shared_ptr<db::AppDatabase> database);

inline constexpr const char* kMailModelKeyPrefix = "email.model.";

// User parsing models, one `app_kv` row each. A row and its change-log event are written in one transaction:
// either both are stored or neither.
class MailModelRepository {
public:
    MailModelRepository(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<MailModelChangeLog> changeLog,
                        const Clock& clock, std::function<std::string()> newUuid = {});

    // Every stored model that decodes, by name in code-unit order.
    QFuture<std::vector<MailModel>> readAll();
    // Stores the model under its trimmed id, or a new "mdl_" id when it has none.
    QFuture<MailModel> save(MailModel model);
    // A user copy of a system model, stored.
    QFuture<MailModel> copySystem(const MailModel& model);
    QFuture<void> remove(const std::string& id);

private:
    std::string newModelId() const;

    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<MailModelChangeLog> changeLog_;
    const Clock& clock_;
    std::function<std::string()> newUuid_;
};

extern const Provider<std::shared_ptr<MailModelRepository>> mailModelRepositoryProvider;

}  // namespace qv
