/*
 * Supplies portfolio summaries either built anew on each call or shared across the process by
 * kernel result and account filter. For a shared one, the first caller registers a future under
 * the lock and then builds with the lock released, while later callers with the same key wait on
 * that future. The list refers to results weakly, so it does not keep them alive.
 */
#include "features/dashboard/holdings_data/portfolio_summary_share.h"

#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

namespace qv {

namespace {

struct SharedSummaryEntry {
    // A weak owner keeps the control block, so a dead result's entry never matches a new result
    // that happens to live at the same address.
    std::weak_ptr<const KernelResult> owner;
    // Compared by value: no filter and a set naming every account are different keys and get
    // separate summaries.
    SummaryAccountFilter filter;
    std::shared_future<std::shared_ptr<const PortfolioSummary>> summary;
};

struct SharedSummaryStore {
    std::mutex lock;
    std::vector<SharedSummaryEntry> entries;
};

SharedSummaryStore& sharedSummaryStore() {
    static SharedSummaryStore store;
    return store;
}

// Compares control blocks, not addresses, and so also works for a weak pointer whose result is
// gone.
bool sameOwner(const std::weak_ptr<const KernelResult>& a, const std::shared_ptr<const KernelResult>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

constexpr std::size_t kMaxSharedSummaries = 32;

}  // namespace

// The source refers to the result without owning it, so the result must outlive it.
PortfolioSummarySource freshPortfolioSummaries(const KernelResult& result) {
    return [&result](const SummaryAccountFilter& filter) {
        return std::make_shared<const PortfolioSummary>(buildPortfolioSummary(result, filter));
    };
}

// The source owns a share of the result, so its summaries cannot expire while the source exists.
PortfolioSummarySource sharedPortfolioSummaries(const std::shared_ptr<const KernelResult>& result) {
    return [result](const SummaryAccountFilter& filter) -> std::shared_ptr<const PortfolioSummary> {
        if (!result) return nullptr;
        SharedSummaryStore& store = sharedSummaryStore();
        std::promise<std::shared_ptr<const PortfolioSummary>> promise;
        std::shared_future<std::shared_ptr<const PortfolioSummary>> pending;
        {
            std::lock_guard guard(store.lock);
            std::erase_if(store.entries, [](const SharedSummaryEntry& e) { return e.owner.expired(); });
            for (const SharedSummaryEntry& e : store.entries) {
                if (sameOwner(e.owner, result) && e.filter == filter) {
                    pending = e.summary;
                    break;
                }
            }
            if (!pending.valid()) {
                // New entries go to the back, so the front is the oldest. Callers already waiting
                // on it hold their own copy of the future.
                if (store.entries.size() >= kMaxSharedSummaries) store.entries.erase(store.entries.begin());
                store.entries.push_back({result, filter, promise.get_future().share()});
                pending = {};
            }
        }
        // Waiting happens outside the lock, so a slow build does not hold up other filters. If the
        // build failed, this throws the same exception.
        if (pending.valid()) return pending.get();
        // This caller builds it; others asking meanwhile wait on the same future.
        try {
            auto built = std::make_shared<const PortfolioSummary>(buildPortfolioSummary(*result, filter));
            promise.set_value(built);
            return built;
        } catch (...) {
            // Wakes the waiters with the error, then removes the entry so that a later call builds
            // again instead of meeting the stored failure.
            promise.set_exception(std::current_exception());
            std::lock_guard guard(store.lock);
            std::erase_if(store.entries, [&](const SharedSummaryEntry& e) {
                return sameOwner(e.owner, result) && e.filter == filter;
            });
            throw;
        }
    };
}

}  // namespace qv
