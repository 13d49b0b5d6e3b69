#pragma once

#include "core/database/database_error.h"

namespace qv::db {

// A whole-database operation (safety copy, conversion, restore) that could not be done.
class DatabaseMaintenanceException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// Bytes offered as a database image that are none: not a plain SQLite database, not one that this device's
// key opens, or one without the program's tables. Pages show their own localized text for it.
class NotADatabaseImageException : public DatabaseMaintenanceException {
public:
    NotADatabaseImageException() : DatabaseMaintenanceException("文件不是 Quenvale 数据库映像。") {}
};

}  // namespace qv::db
