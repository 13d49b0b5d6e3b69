#pragma once

#include <string>

namespace qv::db {

// Copies the database file at `live` to `copy`, with its side files ("-wal", "-shm", "-journal") named
// after the copy. Each file goes through a temporary name, is flushed and then renamed, the side files
// first: a file under a safety copy's name is always whole and has its log beside it. Throws
// std::system_error; a failure leaves no temporary file behind.
void writeSafetyCopy(const std::string& live, const std::string& copy);

// Removes what interrupted work left beside the database at `livePath`: copies cut short, temporary
// re-keyed, portable and rollback files, a restore candidate, and the side files of a safety copy whose
// copy itself never got its name. The live file, its side files and every whole copy stay.
void removeInterruptedCopies(const std::string& livePath);

// At start, when no whole-database work runs: also the scratch files of restores and inspections of
// this database under "<root>/tmp".
void removeLeftoversAtStart(const std::string& livePath);

}  // namespace qv::db
