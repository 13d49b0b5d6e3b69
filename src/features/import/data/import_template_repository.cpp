/*
 * Stores import templates as rows whose settings are one JSON text, and lets callers watch the
 * whole list. save looks a template up by its trimmed name and either overwrites that row or adds
 * a new one, then returns the row as stored, all in one transaction. The stream provider wraps
 * watchAll, so each subscription owns a database watch that ends when it is cancelled.
 */
#include "features/import/data/import_template_repository.h"

#include "core/async/stream.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/import/domain/csv_import_config.h"
#include "platform/database/database_providers.h"

#include <nlohmann/json.hpp>

namespace qv {

db::WatchHandle ImportTemplateRepository::watchAll(
    std::function<void(const std::vector<ImportTemplateRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    // The table name tells the watch which changes rerun the query; id keeps templates with equal
    // names in a fixed order.
    return db_.watch<std::vector<ImportTemplateRecord>>(
        [](db::Executor& ex) { return ex.selectRows<ImportTemplateRecord>("ORDER BY name ASC, id ASC"); },
        {"import_template_records"}, std::move(onData), std::move(onError));
}

QFuture<ImportTemplateRecord> ImportTemplateRepository::save(std::optional<std::string> accountId, std::string name,
                                                             const ImportTemplateConfig& config) const {
    const DateTime now = clock_.nowUtc();
    const std::string trimmed = trim(name);
    // The settings are turned into text before the transaction is queued, because config is a
    // reference that may be gone when the callable runs.
    const std::string json = config.toJson().dump();
    return db_.transaction([trimmed, json, accountId = std::move(accountId), now](db::Executor& ex) {
        // Names may repeat in older files: the most recently updated one is the template of that name.
        const auto found = ex.selectOne<ImportTemplateRecord>("WHERE name = ? ORDER BY updated_at DESC, id DESC LIMIT 1",
                                                              {trimmed});
        // Reusing the found id makes the upsert below replace that row; a fresh id makes it add
        // one.
        const std::string id = found ? found->id : newUuidV4();
        auto row = ImportTemplateRecordsCompanion::insert(id, trimmed, json, found ? found->createdAt : now, now);
        // This is assigned even when empty, so saving without an account clears the one stored
        // before.
        row.accountId = accountId;
        ex.upsert(row);
        auto stored = ex.selectOne<ImportTemplateRecord>("WHERE id = ?", {id});
        if (!stored) throw std::runtime_error("import template not stored: " + id);
        return *stored;
    });
}

const Provider<std::shared_ptr<ImportTemplateRepository>> importTemplateRepositoryProvider{
    "importTemplateRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // The repository refers to the database by reference, so the deleter holds the database
        // handle until the repository is deleted.
        return std::shared_ptr<ImportTemplateRepository>(new ImportTemplateRepository(*database, systemClock()),
                                                         [database](ImportTemplateRepository* r) { delete r; });
    }};

const StreamProvider<std::vector<ImportTemplateRecord>> importTemplatesProvider{
    "importTemplatesProvider", [](Ref& ref) {
        auto repo = ref.watch(importTemplateRepositoryProvider);
        return Stream<std::vector<ImportTemplateRecord>>([repo](auto onData, auto onError, auto) {
            auto handle = std::make_shared<db::WatchHandle>(
                repo->watchAll(onData, [onError](const std::exception_ptr& e) {
                    // The subscriber may have given no error handler, and calling an empty one
                    // would itself fail.
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

}  // namespace qv
