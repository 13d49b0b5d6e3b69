/*
 * Supplies the data of one account's page: the record, its activities, snapshots, limit usages and
 * performance. Two load functions query through an executor, and the providers run them inside the
 * database's run, so the functions themselves stay free of provider state. The limit and
 * performance providers chain futures instead: each watches its sources first and continues on the
 * ref's context once they are ready. Performance then moves to a worker thread, carrying only
 * captured values.
 */
#include "features/accounts/data/account_detail_providers.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/in_chunks.h"
#include "core/time/clock.h"
#include "features/limits/data/contribution_limit_providers.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <memory>

namespace qv {
namespace {

using Usages = std::vector<ContributionLimitUsage>;

// The usages of `limits` from `next` on, one after the other, appended to what is gathered so far.
QFuture<Usages> usagesFrom(std::shared_ptr<ContributionLimitRepository> repo,
                           std::shared_ptr<const std::vector<ContributionLimitRecord>> limits, std::size_t next,
                           Usages gathered, QObject* context) {
    // Ends the recursion, and also covers an account without limits, which gets an empty list at
    // once.
    if (next >= limits->size()) return readyFuture(std::move(gathered));
    // The next usage is requested only after the previous one has arrived, so results keep the
    // order of the limits and a single request is open at a time. The shared pointers in the
    // capture keep the repository and the list alive between steps.
    return continueOn(repo->usage((*limits)[next]), context,
                      [repo, limits, next, gathered = std::move(gathered), context](const ContributionLimitUsage& u) mutable {
                          gathered.push_back(u);
                          return usagesFrom(repo, limits, next + 1, std::move(gathered), context);
                      });
}

}  // namespace

std::vector<AccountSnapshotView> loadAccountSnapshots(db::Executor& ex, const std::string& accountId) {
    // Rows with deleted_at set are left out here, and the order chosen here is the order of the
    // final result.
    const auto headers = ex.selectRows<HoldingsSnapshotRecord>(
        "WHERE account_id = ? AND deleted_at IS NULL ORDER BY snapshot_date DESC", {accountId});
    // Without snapshots there are no ids to look up, so the two further queries are skipped.
    if (headers.empty()) return {};
    std::vector<std::string> ids;
    ids.reserve(headers.size());
    for (const auto& h : headers) ids.push_back(h.id);
    // Rows of many snapshots arrive mixed from each query, so they are grouped by snapshot id
    // first. This takes one query per chunk of ids instead of one per snapshot.
    std::map<std::string, std::vector<SnapshotPositionRecord>> positions;
    std::map<std::string, std::vector<SnapshotBalanceRecord>> balances;
    // The ids are bound in chunks because SQL databases limit the number of parameters in a
    // statement; marks holds the placeholders that belong to args.
    db::forEachInChunk(ids, [&](const std::string& marks, const db::SqlArgs& args) {
        for (auto& p : ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id IN (" + marks + ")", args))
            positions[p.snapshotId].push_back(std::move(p));
    });
    db::forEachInChunk(ids, [&](const std::string& marks, const db::SqlArgs& args) {
        for (auto& b : ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id IN (" + marks + ")", args))
            balances[b.snapshotId].push_back(std::move(b));
    });
    std::vector<AccountSnapshotView> out;
    out.reserve(headers.size());
    // Walks the headers and not the maps, which are sorted by id and would lose the date order. A
    // snapshot without rows has no map entry and keeps empty lists.
    for (const auto& h : headers) {
        AccountSnapshotView view{h, {}, {}};
        if (auto it = positions.find(h.id); it != positions.end()) view.positions = std::move(it->second);
        if (auto it = balances.find(h.id); it != balances.end()) view.balances = std::move(it->second);
        out.push_back(std::move(view));
    }
    return out;
}

std::vector<ActivityRecord> loadAccountActivities(db::AppDatabase& database, db::Executor& ex,
                                                  const std::string& accountId) {
    auto rows = db::ActivityDao(database).getForAccount(ex, accountId);
    // The DAO's order is turned around as a whole, which also flips the order of rows that share a
    // moment.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

const FutureProviderFamily<std::optional<AccountRecord>, std::string> accountDetailProvider{
    "accountDetailProvider", [](Ref& ref, const std::string& id) {
        auto repo = ref.watch(accountRepositoryProvider);
        return repo->getById(id);
    }};

const FutureProviderFamily<std::vector<ActivityRecord>, std::string> accountActivitiesProvider{
    "accountActivitiesProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        // The database pointer is captured because the load function needs the object itself, and
        // it must stay alive until the query has run.
        return database->run([database, id](db::Executor& ex) { return loadAccountActivities(*database, ex, id); });
    }};

const FutureProviderFamily<std::vector<AccountSnapshotView>, std::string> accountSnapshotsProvider{
    "accountSnapshotsProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([id](db::Executor& ex) { return loadAccountSnapshots(ex, id); });
    }};

const FutureProviderFamily<std::vector<ContributionLimitUsage>, std::string> accountLimitUsagesProvider{
    "accountLimitUsagesProvider", [](Ref& ref, const std::string& id) {
        auto repo = ref.watch(contributionLimitRepositoryProvider);
        QObject* context = ref.context();
        return continueOn(repo->getAll(), context, [repo, id, context](const std::vector<ContributionLimitRecord>& all) {
            // Held by shared pointer so that the steps of usagesFrom read one list instead of
            // copying it each time.
            auto mine = std::make_shared<std::vector<ContributionLimitRecord>>();
            for (const auto& limit : all)
                if (limit.accountId == id) mine->push_back(limit);
            return usagesFrom(repo, mine, 0, {}, context);
        });
    }};

const FutureProviderFamily<std::shared_ptr<const PerformanceResult>, std::string> accountPerformanceProvider{
    "accountPerformanceProvider", [](Ref& ref, const std::string& id) {
        // The three watches happen before the continuation is set up, so a change of result, range
        // or clock is registered as a dependency right away.
        auto results = ref.watch(kernelResultProvider.future());
        const ValuationRange range = ref.watch(valuationRangeProvider);
        const auto clock = ref.watch(clockProvider);
        using ResultPtr = std::shared_ptr<const KernelResult>;
        return continueOn(results, ref.context(), [id, range, clock](const ResultPtr& result) {
            // Read once and used for both the range start and the end, so the two cannot disagree
            // when a day ends during the measurement.
            const DateTime now = clock->now().toLocal();
            // A measurement over a long ledger takes a while: never on the UI thread.
            return QtConcurrent::run([result, id, range, now]() -> std::shared_ptr<const PerformanceResult> {
                // No kernel result means no performance; the worker returns null instead of
                // dereferencing it.
                if (!result) return nullptr;
                std::optional<DateTime> seriesStart;
                // With an empty series the start stays unset, and valuationRangeStart has to
                // choose without it.
                if (const auto& points = result->scopeSeries().points; !points.empty())
                    seriesStart = DateTime::fromEpochDay(points.front().date.epochDay());
                PerformanceOptions options;
                options.start = valuationRangeStart(range, now, seriesStart);
                options.end = now;
                // The captured shared pointer keeps the kernel result alive while the worker reads
                // it, even if the provider has moved on to a newer one.
                return PortfolioKernel::performance(*result, MeasureProfile::full, id, options);
            });
        });
    }};

}  // namespace qv
