/*
 * Holds the shared database pointer; build() refuses a null one and set() announces a replacement.
 */
#include "core/database/database_state.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"

namespace qv::db {

DatabaseState::DatabaseState(std::shared_ptr<AppDatabase> database, QObject* parent)
    : QObject(parent), database_(std::move(database)) {}

const std::shared_ptr<AppDatabase>& DatabaseState::build() const {
    if (!database_) throw DatabaseNotProvidedException();
    return database_;
}

void DatabaseState::set(std::shared_ptr<AppDatabase> database) {
    if (database == database_) return;
    // Stored before the signal, so a directly connected slot that calls build() gets the new
    // instance.
    database_ = std::move(database);
    emit changed();
}

}  // namespace qv::db
