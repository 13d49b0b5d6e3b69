#pragma once

#include <string>

namespace qv::db {

// What lies at a database's path.
enum class DatabaseFileState {
    missing,
    plaintext,
    encrypted,
};

// `missing` without a file; `plaintext` when the file starts with "SQLite f"; otherwise `encrypted`
// (a file shorter than 16 bytes too).
DatabaseFileState databaseFileStateAt(const std::string& path);
// The state of the database named `name` at its default path.
DatabaseFileState databaseFileState(const std::string& name);

}  // namespace qv::db
