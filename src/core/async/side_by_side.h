#pragma once

#include <cstddef>
#include <functional>

namespace qv {

// Runs fill(begin, end) over [0, n) in up to four slices of at least minSlice, on threads of its own with
// the calling thread taking the last: a database thread must not wait for a pool that a kernel run may
// keep busy. A short list is filled here. The first failure of any slice is rethrown after all have ended.
void fillSideBySide(std::size_t n, std::size_t minSlice, const std::function<void(std::size_t, std::size_t)>& fill);

}  // namespace qv
