/*
 * Recognises a constraint refusal by the primary result code, not the extended one.
 */
#include "core/database/database_error.h"

#include <sqlite3.h>

namespace qv::db {

bool SqliteException::isConstraint() const {
    return code_ == SQLITE_CONSTRAINT;
}

}  // namespace qv::db
