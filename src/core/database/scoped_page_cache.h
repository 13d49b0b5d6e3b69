#pragma once

#include <cstdint>
#include <optional>

namespace qv::db {

class Executor;

// A larger page cache for one long write, set back when it ends, failed or not: with SQLite's few megabytes
// a long transaction writes pages out and reads them back again and again.
class ScopedPageCache {
public:
    // `kib`: the cache while it lives, in KiB.
    ScopedPageCache(Executor& ex, std::int64_t kib);
    ~ScopedPageCache();
    ScopedPageCache(const ScopedPageCache&) = delete;
    ScopedPageCache& operator=(const ScopedPageCache&) = delete;

private:
    Executor& ex_;
    std::optional<std::int64_t> previous_;
};

}  // namespace qv::db
