#pragma once

#include <cstddef>

namespace qv {

// The largest CSV file an import reads: the picker refuses to load more, the parser to parse more.
inline constexpr std::size_t kMaxCsvFileBytes = 20 * 1024 * 1024;

}  // namespace qv
