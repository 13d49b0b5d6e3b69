#pragma once

#include "core/database/sql_value.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv::db {

// SQLite refuses statements with more than 32,766 bound values; lists go into IN (…) this many at a time.
inline constexpr std::size_t kInChunkSize = 400;

// Calls fn once per chunk of at most chunkSize distinct texts (ids, keys; first occurrences in order), with
// the placeholders of that chunk ("?, ?, ?") and its values. An empty list calls nothing: no statement runs.
void forEachInChunk(const std::vector<std::string>& values,
                    const std::function<void(const std::string& placeholders, const SqlArgs& args)>& fn,
                    std::size_t chunkSize = kInChunkSize);

}  // namespace qv::db
