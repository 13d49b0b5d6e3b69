#pragma once

#include "core/database/database_error.h"

namespace qv::db {

// A whole-database operation (safety copy, conversion, restore) that could not be done.
class DatabaseMaintenanceException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

}  // namespace qv::db
