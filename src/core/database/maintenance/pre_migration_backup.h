#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qv {
class DateTime;
}

namespace qv::db {

// Before a file of an older schema is opened for migration: copies it and its side files ("-wal",
// "-shm", "-journal") beside it: the copy is named after the file, ".pre-migration-" and the digits of
// the UTC time, its side files after the copy with their suffix. Before that, what interrupted work left
// is cleared, and with `key` (an encrypted file) any safety copy still plaintext is re-keyed. Gives the
// copy's path, or nothing when there is no file or no migration is due. A file that cannot be opened with
// `key` throws DatabaseMaintenanceException; so does a failing copy.
std::optional<std::string> backupBeforeMigrationAt(const std::string& path, const std::optional<std::string>& key,
                                                   const std::function<DateTime()>& nowUtc);
std::optional<std::string> backupBeforeMigration(const std::string& name, const std::optional<std::string>& key);

// The user_version of the existing file at `path`, opened with `key`; throws
// DatabaseMaintenanceException when the file cannot be read with that key.
int readUserVersion(const std::string& path, const std::optional<std::string>& key);

}  // namespace qv::db
