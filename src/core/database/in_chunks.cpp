/*
 * Splits a list of texts into runs of distinct values and hands each run, with matching
 * placeholders, to a callback that can build one statement from it.
 */
#include "core/database/in_chunks.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace qv::db {

void forEachInChunk(const std::vector<std::string>& values,
                    const std::function<void(const std::string&, const SqlArgs&)>& fn, std::size_t chunkSize) {
    // With a chunk size of 0 the loop below would never move start forward.
    if (values.empty() || chunkSize == 0) return;
    // IN is a set: a repeated value would only cost a variable, or return a row twice across chunks.
    std::unordered_set<std::string_view> seen;
    seen.reserve(values.size());
    SqlArgs distinct;
    distinct.reserve(values.size());
    for (const auto& v : values)
        if (seen.insert(v).second) distinct.emplace_back(v);
    std::string placeholders;
    // For 1001 distinct values and a size of 400, start takes 0, 400 and 800, and the last chunk
    // holds 201.
    for (std::size_t start = 0; start < distinct.size(); start += chunkSize) {
        const std::size_t n = std::min(chunkSize, distinct.size() - start);
        placeholders.clear();
        for (std::size_t i = 0; i < n; ++i) placeholders += i ? ", ?" : "?";
        const SqlArgs chunk(distinct.begin() + static_cast<std::ptrdiff_t>(start),
                            distinct.begin() + static_cast<std::ptrdiff_t>(start + n));
        fn(placeholders, chunk);
    }
}

}  // namespace qv::db
