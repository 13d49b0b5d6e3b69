#pragma once

namespace qv::db {

// Makes the process's default SQLite file layer one that gathers contiguous writes of database and journal
// files into few large ones: SQLite writes each journaled page as three small writes and a commit's pages one
// by one, and the calls cost more than the bytes. Writes are held only until the next operation that is not a
// write to the same file continues them, so the file sees the same bytes in the same order as SQLite issued
// them, and each sync, lock change, read of the file, truncation, close or delete finds them in place. Safe to
// call from anywhere, any number of times; connections opened before it keep the layer they have.
void installWriteGatheringVfs();

}  // namespace qv::db
