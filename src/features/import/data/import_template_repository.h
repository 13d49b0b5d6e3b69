#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/import_template_records.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
struct ImportTemplateConfig;

// Saved import templates, one per name.
class ImportTemplateRepository {
public:
    ImportTemplateRepository(db::AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

    // Every template by name, again after each change of the table.
    db::WatchHandle watchAll(std::function<void(const std::vector<ImportTemplateRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Saves under the trimmed name: an existing template of that name keeps its id and creation time.
    QFuture<ImportTemplateRecord> save(std::optional<std::string> accountId, std::string name,
                                       const ImportTemplateConfig& config) const;

private:
    db::AppDatabase& db_;
    const Clock& clock_;
};

extern const Provider<std::shared_ptr<ImportTemplateRepository>> importTemplateRepositoryProvider;
extern const StreamProvider<std::vector<ImportTemplateRecord>> importTemplatesProvider;

}  // namespace qv
