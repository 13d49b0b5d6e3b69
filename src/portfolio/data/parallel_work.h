#pragma once

#include <cstddef>
#include <functional>

namespace qv {

// Runs work(i) for every i below n on the shared thread pool, the calling thread taking part, so
// that the work ends even when every pool thread is busy elsewhere; the first failure is raised here.
void forEachInParallel(std::size_t n, const std::function<void(std::size_t)>& work);

}  // namespace qv
