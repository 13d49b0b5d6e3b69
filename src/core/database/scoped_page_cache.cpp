#include "core/database/scoped_page_cache.h"

#include "core/database/executor.h"
#include "core/text/number_text.h"

namespace qv::db {

ScopedPageCache::ScopedPageCache(Executor& ex, std::int64_t kib) : ex_(ex) {
    const auto size = ex.selectValue("PRAGMA cache_size");
    if (!size || !size->isInt()) return;
    previous_ = size->toInt();
    ex.execute("PRAGMA cache_size = " + intText(-kib));  // negative: KiB
}

ScopedPageCache::~ScopedPageCache() {
    if (!previous_) return;
    try {
        ex_.execute("PRAGMA cache_size = " + intText(*previous_));
    } catch (...) {  // NOLINT(bugprone-empty-catch): only a larger cache stays, until the file is closed
    }
}

}  // namespace qv::db
