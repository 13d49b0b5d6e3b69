#include "core/database/shared_rows.h"

#include "core/async/release_aside.h"

namespace qv::detail {

// Freeing a hundred thousand rows takes the UI thread tens of milliseconds; small lists are freed where
// they end.
constexpr std::size_t kReleaseAsideFrom = 4096;

void releaseRowsAside(std::size_t size, const void* rows, void (*destroy)(const void*)) {
    if (size < kReleaseAsideFrom)
        destroy(rows);
    else
        releaseAside(rows, destroy);
}

}  // namespace qv::detail
