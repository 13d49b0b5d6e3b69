/*
 * Finds the stretches of negative cash in a kernel result and attaches to each the ledger
 * activities that may explain it. The runs come first, from the account series; the ledger is then
 * walked in parallel slices for candidates in each run's time span, chooseSuspects narrows them to
 * positions, and those positions are mapped in one call and dealt back to their runs. The provider
 * joins the result, accounts and activities and hands the whole audit to a worker thread, skipping
 * it for builds that have been replaced.
 */
#include "portfolio/data/negative_cash_audit.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/domain/account_type.h"
#include "kernel/cash_audit.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace qv {

std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities) {
    std::set<std::string> creditCards;
    for (const auto& account : accounts)
        if (accountTypeFromStorage(account.type) == AccountType::creditCard) creditCards.insert(account.id);
    std::vector<NegativeCashInterval> runs = negativeCashRuns(result.accountSeries(), creditCards);
    if (runs.empty()) return runs;
    // A run's suspects lie within days of its start: one walk over the ledger picks the activities of the
    // runs' accounts in those spans, in slices side by side, and only the few chosen are copied.
    std::unordered_map<std::string_view, std::vector<std::size_t>> runsOf;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // The keys view the accountId strings inside runs, so runs must not grow or be reordered
        // while this map is in use.
        runsOf[runs[r].accountId].push_back(r);
        spans.push_back(suspectSpan(runs[r].start));
    }
    constexpr std::size_t kSlice = 8192;
    // Rounded up, so a last partial slice counts: 20,000 activities give 28,191 / 8192 = 3 slices,
    // and an empty ledger gives none.
    const std::size_t slices = (activities.size() + kSlice - 1) / kSlice;
    std::vector<std::vector<std::vector<CashAuditActivity>>> found(slices);
    forEachInParallel(slices, [&](std::size_t slice) {
        // Each slice writes only to its own entry of found, so the workers need no lock.
        auto& near = found[slice];
        near.resize(runs.size());
        const std::size_t end = std::min(activities.size(), (slice + 1) * kSlice);
        for (std::size_t i = slice * kSlice; i < end; ++i) {
            const ActivityRecord& a = activities[i];
            const auto of = runsOf.find(a.accountId);
            if (of == runsOf.end()) continue;
            const std::int64_t at = a.activityDate.microsecondsSinceEpoch();
            // The span is half open: its first microsecond is in, its end is out. One activity can
            // serve several runs of its account.
            for (const std::size_t r : of->second)
                if (at >= spans[r].first && at < spans[r].second)
                    near[r].push_back({i, a.type, &a.activityTypeOverride, a.currency, a.activityDate});
        }
    });
    std::vector<std::vector<std::size_t>> chosen(runs.size());
    std::vector<std::size_t> positions;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        std::vector<CashAuditActivity> candidates;
        // Joined in slice order, so the candidates stand in ledger order however the workers were
        // scheduled.
        for (auto& slice : found) candidates.insert(candidates.end(), slice[r].begin(), slice[r].end());
        chosen[r] = chooseSuspects(std::move(candidates), runs[r]);
        positions.insert(positions.end(), chosen[r].begin(), chosen[r].end());
    }
    std::vector<KernelActivity> mapped = mapKernelActivities(activities, positions);
    // mapped follows positions, which were filled run by run, so one running index deals the
    // activities out: with 2 and 3 chosen, run 0 takes 0 and 1, run 1 takes 2 to 4.
    std::size_t next = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        runs[r].suspects.reserve(chosen[r].size());
        for (std::size_t k = 0; k < chosen[r].size(); ++k) runs[r].suspects.push_back(std::move(mapped[next++]));
    }
    return runs;
}

const FutureProvider<std::vector<NegativeCashInterval>> cashAuditProvider{
    "cashAuditProvider", [](Ref& ref) -> QFuture<std::vector<NegativeCashInterval>> {
        auto results = ref.watch(kernelResultProvider.future());
        auto accounts = ref.watch(accountsProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        QObject* context = ref.context();
        // Builds replaced while the result was pending all continue when it comes; only the current one
        // audits (the others' outcomes are dropped), so that they do not delay it.
        auto current = [life = ref] { return life.mounted(); };
        return continueOn(results, context, [=](const std::shared_ptr<const KernelResult>& result) {
            return continueOn(accounts, context, [=](const std::vector<AccountRecord>& liveAccounts) {
                return continueOn(activities, context, [=](const ActivityRows& liveActivities) {
                    // Walks every activity and series point: on a worker, so that no page stalls.
                    if (!current()) return readyFuture(std::vector<NegativeCashInterval>());
                    // The captures are copies, with result a shared_ptr, so the worker's data
                    // lives on even if a newer result replaces it.
                    return QtConcurrent::run([result, liveAccounts, liveActivities] {
                        return auditNegativeCash(*result, liveAccounts, liveActivities.rows());
                    });
                });
            });
        });
    }};

}  // namespace qv
