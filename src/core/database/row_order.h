#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/bulk_memory.h"

namespace qv::db {

// Orders large rows by a small key without moving a row more than once or twice: the keys are sorted
// apart from the rows, then the rows follow the order in place, cycle by cycle. Rows with equal keys keep
// their order (like a stable sort), so a result read in table order and ordered here equals SQLite's own
// ORDER BY over the same key. `alongside`, when given, holds one value per row (their rowids) and is put in
// the same order.
template <class Row, class KeyOf, class Less>
void orderRows(std::vector<Row>& rows, KeyOf keyOf, Less less, std::vector<std::int64_t>* alongside = nullptr) {
    using Key = std::remove_cvref_t<decltype(keyOf(rows.front()))>;
    const std::size_t n = rows.size();
    if (n < 2) return;
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(n);
    prepareBulkCapacity(keys);  // a million rows' keys: tens of megabytes of fresh pages
    for (std::size_t i = 0; i < n; ++i) keys.emplace_back(keyOf(rows[i]), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (less(a.first, b.first)) return true;
        if (less(b.first, a.first)) return false;
        return a.second < b.second;
    });
    // from[k]: the row that belongs at k; a place that has its row points at itself.
    std::vector<std::size_t> from;
    from.reserve(n);
    prepareBulkCapacity(from);
    from.resize(n);
    for (std::size_t k = 0; k < n; ++k) from[k] = keys[k].second;
    keys = {};
    if (alongside) {
        std::vector<std::int64_t> moved(n);
        for (std::size_t k = 0; k < n; ++k) moved[k] = (*alongside)[from[k]];
        *alongside = std::move(moved);
    }
    for (std::size_t start = 0; start < n; ++start) {
        if (from[start] == start) continue;
        Row held = std::move(rows[start]);
        std::size_t at = start;
        for (;;) {
            const std::size_t next = from[at];
            from[at] = at;
            if (next == start) {
                rows[at] = std::move(held);
                break;
            }
            // The row after next lies anywhere in hundreds of megabytes: fetch it while this one moves.
            const std::size_t after = from[next];
            const char* ahead = reinterpret_cast<const char*>(&rows[after]);
            for (std::size_t line = 0; line < sizeof(Row); line += 64) __builtin_prefetch(ahead + line);
            __builtin_prefetch(&from[after]);
            rows[at] = std::move(rows[next]);
            at = next;
        }
    }
}

}  // namespace qv::db
