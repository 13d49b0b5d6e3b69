/*
 * Splits a range among short-lived threads and the caller, joins them, and then reports the first
 * error in slice order; each slice writes its own error slot, so no lock is needed.
 */
#include "core/async/side_by_side.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

void fillSideBySide(std::size_t n, std::size_t minSlice, const std::function<void(std::size_t, std::size_t)>& fill) {
    // hardware_concurrency() may return 0 when the count is unknown.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // With 8 cores, n = 1000 and minSlice = 300 this is min(4, 3) = 3 slices.
    const std::size_t slices = std::min<std::size_t>(std::min<std::size_t>(cores, 4), n / std::max<std::size_t>(minSlice, 1));
    if (slices <= 1) return fill(0, n);
    const std::size_t size = (n + slices - 1) / slices;
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> errors(slices);
    for (std::size_t s = 0; s + 1 < slices; ++s) {
        // s is copied because the loop changes it; the references hold because the threads are
        // joined before this function returns.
        auto slice = [&, s] {
            try {
                fill(s * size, std::min(n, (s + 1) * size));
            } catch (...) {
                errors[s] = std::current_exception();
            }
        };
        // A thread that cannot start (out of resources) leaves its slice to this one.
        try {
            helpers.emplace_back(slice);
        } catch (const std::system_error&) {
            slice();
        }
    }
    // Caught until after the joins: unwinding past a joinable std::thread would terminate the
    // program.
    try {
        fill((slices - 1) * size, n);
    } catch (...) {
        errors[slices - 1] = std::current_exception();
    }
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace qv
