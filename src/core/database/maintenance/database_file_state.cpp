/*
 * Classifies the file at a path by its first bytes alone, without opening it as a database, so no
 * key is needed.
 */
#include "core/database/maintenance/database_file_state.h"

#include "core/database/app_database.h"

#include <filesystem>
#include <fstream>

namespace qv::db {

DatabaseFileState databaseFileStateAt(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return DatabaseFileState::missing;
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    // A file that exists but cannot be opened also lands here, because the failed read leaves
    // gcount at 0.
    if (in.gcount() < static_cast<std::streamsize>(sizeof header)) return DatabaseFileState::encrypted;
    return std::string(header, 8) == "SQLite f" ? DatabaseFileState::plaintext : DatabaseFileState::encrypted;
}

DatabaseFileState databaseFileState(const std::string& name) {
    return databaseFileStateAt(defaultDatabasePath(name));
}

}  // namespace qv::db
