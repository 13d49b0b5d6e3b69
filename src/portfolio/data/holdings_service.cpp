/*
 * Turns recorded holdings snapshots into the figures a kernel run gives for other accounts, then
 * lays them over such a run. load reads the rows into HoldingsData, and augment works on that data
 * alone, with no database access. For each holdings account it goes from sorted points to flows,
 * to daily snapshots, to a state and a valued series. The merged result keeps the original run
 * alive and asks it for whatever the holdings accounts do not supply.
 */
#include "portfolio/data/holdings_service.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/holdings_valuer.h"
#include "portfolio/data/kernel_request_builder.h"

namespace qv {

namespace {

// The points are copied because the caller's data is const and shared. The stable sort keeps
// points of the same date in the order they were given.
std::vector<HoldingsPoint> sortedByDate(const std::vector<HoldingsPoint>& points) {
    std::vector<HoldingsPoint> sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HoldingsPoint& a, const HoldingsPoint& b) { return a.date < b.date; });
    return sorted;
}

// Builds the books of an account from one daily snapshot, with a single lot per listed position.
// Liabilities go into the same cash bucket with their sign turned: 800 USD of cash and a liability
// of 500 USD leave 300. The cash, liabilities and positions pointers are dereferenced unchecked,
// so they must be set.
AccountState stateFrom(const AccountRecord& account, const DailyAccountSnapshot& s, const std::string& base) {
    AccountState state(account.id, account.currency);
    for (const auto& [code, amount] : *s.cash) state.addCash(code, amount);
    for (const auto& [code, amount] : *s.liabilities) state.addCash(code, -amount);
    for (const PositionSnapshot& p : *s.positions) {
        Lot lot;
        lot.id = "holding:" + p.assetId;
        lot.originalQuantity = p.quantity;
        lot.quantity = p.quantity;
        // The daily snapshot's quantity already contains the splits up to its day, so the lot
        // starts from that quantity with a neutral ratio.
        lot.splitRatio = Decimal(1);
        lot.cost = p.costBasis;
        lot.bookCostAccount = p.bookCostAccount;
        lot.bookCostBase = p.bookCostBase;
        // The real purchase date is not recorded; the lot carries the day of the snapshot it was
        // built from.
        lot.acquiredAt = s.date;
        lot.currency = p.currency;
        // A snapshot states its cost in the position's currency: only a base-currency cost is a base
        // figure as it stands; any other the summary converts at the day's rate.
        lot.bookCostBaseKnown = p.currency == base;
        state.position(p.assetId, p.currency).lots.push_back(std::move(lot));
    }
    return state;
}

}  // namespace

// One shared instance, created on first use, so callers can recognise the empty case by comparing
// pointers.
const std::shared_ptr<const HoldingsData>& HoldingsData::empty() {
    static const std::shared_ptr<const HoldingsData> none = std::make_shared<const HoldingsData>();
    return none;
}

// The job captures nothing from the service, so it does not depend on this object once it is
// queued.
QFuture<std::shared_ptr<const HoldingsData>> HoldingsService::load() {
    return db_.run([](db::Executor& ex) { return load(ex); });
}

std::shared_ptr<const HoldingsData> HoldingsService::load(db::Executor& ex) {
    // Rows arrive by date across all accounts, so appending them one by one leaves each account's
    // list ascending.
    const auto snapshots = ex.selectRows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL ORDER BY snapshot_date");
    if (snapshots.empty()) return HoldingsData::empty();
    // Rows of deleted snapshots are read and grouped too, but their ids are not looked up below,
    // so they drop out.
    std::unordered_map<std::string, std::vector<SnapshotPositionRecord>> positions;
    for (auto& p : ex.selectRows<SnapshotPositionRecord>()) positions[p.snapshotId].push_back(std::move(p));
    std::unordered_map<std::string, std::vector<SnapshotBalanceRecord>> balances;
    for (auto& b : ex.selectRows<SnapshotBalanceRecord>()) balances[b.snapshotId].push_back(std::move(b));
    auto data = std::make_shared<HoldingsData>();
    for (const HoldingsSnapshotRecord& s : snapshots) {
        auto* list = data->byAccount.find(s.accountId);
        if (!list) list = &data->byAccount.put(s.accountId, {});
        // operator[] yields an empty list for a snapshot without rows, so a snapshot that lists
        // nothing still becomes a point.
        list->push_back(HoldingsPoint{s.snapshotDate, positions[s.id], balances[s.id]});
    }
    return data;
}

// Returns the incoming pointer itself at three stages: no data, no matching account, or no series
// after valuation. The merge starts only after the last of them.
std::shared_ptr<const KernelResult> HoldingsService::augment(
    const std::vector<AccountRecord>& accounts, const DateTime& now, const std::vector<AssetRecord>& assets,
    const std::string& baseCurrency, const HoldingsData& data, const QuoteRows& quotes,
    std::shared_ptr<const KernelResult> result, const std::optional<std::string>& timezone) {
    if (data.isEmpty()) return result;
    std::vector<AccountRecord> holdingsAccounts;
    for (const AccountRecord& a : accounts) {
        // The mode is compared trimmed and in lower case, so "Holdings " matches as well.
        if (a.isArchived || toLowerCase(trimView(a.trackingMode)) != "holdings") continue;
        if (const auto* points = data.byAccount.find(a.id); points && !points->empty()) holdingsAccounts.push_back(a);
    }
    if (holdingsAccounts.empty()) return result;

    // No activities go into these facts. Splits recorded in other accounts therefore reach the
    // valuer through the run's surfaces.
    const CanonicalFacts facts = buildKernelFacts(holdingsAccounts, now, assets, baseCurrency, quotes, timezone);
    const ResolvedSurfaces& surfaces = result->surfaces();
    const HoldingsValuer valuer(facts, surfaces);
    const LocalDate today = HoldingsValuer::calendarDay(now);
    const CompiledLedger emptyLedger;

    InsertionOrderedMap<ValuationSeries> series;
    InsertionOrderedMap<AccountState> states;
    AccountSnapshotMap dailySnapshots;
    for (const AccountRecord& account : holdingsAccounts) {
        const std::vector<HoldingsPoint> sorted = sortedByDate(*data.byAccount.find(account.id));
        const auto flows = valuer.flows(sorted);
        std::vector<DailyAccountSnapshot> list = valuer.snapshots(sorted, today, flows);
        // No days come out when, for instance, the only snapshot lies after today.
        if (list.empty()) continue;
        AccountState state = stateFrom(account, list.back(), facts.policy.baseCurrency);
        // Copies are stored here before the originals are moved into the bundle below; the order
        // must stay that way.
        states.put(account.id, state);
        dailySnapshots.put(account.id, list);

        ProjectionBundle bundle;
        bundle.accountStates.put(account.id, std::move(state));
        bundle.accountSnapshots.put(account.id, std::move(list));
        // The request holds plain pointers to locals, all of which outlive the valuePortfolio
        // call.
        ValueRequest request;
        request.facts = &facts;
        request.ledger = &emptyLedger;
        request.bundle = &bundle;
        request.surfaces = &surfaces;
        request.includeHoldings = true;
        ValueBundle valued = valuePortfolio(request);
        const ValuationSeries* own = valued.accountSeries.find(account.id);
        if (!own) continue;
        ValuationSeries rebuilt = *own;
        for (DailyValuation& v : rebuilt.points) {
            // Flows are keyed by epoch day and replace the one the valuation set. Days without an
            // entry keep theirs.
            if (auto f = flows.find(v.date.epochDay()); f != flows.end()) v.flow = f->second;
        }
        series.put(account.id, std::move(rebuilt));
    }
    if (series.empty()) return result;

    // The run's other accounts are shared, not copied; the snapshots are put together when read.
    SharedPartsMap<ValuationSeries> mergedSeries = result->accountSeries();
    for (auto& [id, s] : series) mergedSeries.put(id, std::move(s));
    SharedPartsMap<AccountState> mergedStates = result->accountStates();
    for (auto& [id, s] : states) mergedStates.put(id, std::move(s));
    auto holdingsSnapshots = std::make_shared<const AccountSnapshotMap>(std::move(dailySnapshots));

    // The total is computed again so that it includes the holdings accounts, and before
    // mergedSeries is moved into the parts.
    ValuationSeries scope = aggregateProjectionSeries(mergedSeries, result->facts().policy.baseCurrency);
    KernelResult::Parts parts{
        .accountSeries = std::move(mergedSeries),
        .accountStates = std::move(mergedStates),
        .diagnostics = result->facts().diagnostics,
        .disposals = result->disposals(),
        .facts = {},
        .issues = result->issues(),
        .scopeSeries = std::move(scope),
    };
    // Capturing the result keeps the original run alive for as long as the new one can still be
    // asked for snapshots.
    parts.accountSnapshotsLoader = [result, holdingsSnapshots]() -> std::optional<AccountSnapshotMap> {
        AccountSnapshotMap all = result->accountSnapshots();
        for (const auto& [id, list] : *holdingsSnapshots) all.put(id, list);
        return all;
    };
    // Asks the run only for ids that have no holdings snapshots, then puts both together in the
    // order requested. Ids known to neither side are left out.
    parts.accountSnapshotsOfLoader = [result, holdingsSnapshots](const std::vector<std::string>& ids) {
        std::vector<std::string> fromRun;
        for (const std::string& id : ids) {
            if (!holdingsSnapshots->contains(id)) fromRun.push_back(id);
        }
        AccountSnapshotMap ofRun = result->accountSnapshotsOf(fromRun);
        AccountSnapshotMap out;
        for (const std::string& id : ids) {
            if (const auto* list = holdingsSnapshots->find(id)) {
                out.put(id, *list);
            } else if (const auto* list = ofRun.find(id)) {
                out.put(id, *list);
            }
        }
        return out;
    };
    parts.keyframes = result->keyframes();
    // The facts part above stays empty because the run's own facts are passed on here.
    parts.sharedFacts = result->sharedFacts();
    return std::make_shared<const KernelResult>(std::move(parts));
}

const Provider<std::shared_ptr<HoldingsService>> holdingsServiceProvider{
    "holdingsServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // The service holds only a reference to the database. The deleter's captured pointer keeps
        // the database alive until the service is gone.
        return std::shared_ptr<HoldingsService>(new HoldingsService(*database),
                                                [database](HoldingsService* s) { delete s; });
    }};

const FutureProvider<std::shared_ptr<const HoldingsData>> holdingsDataProvider{
    "holdingsDataProvider", [](Ref& ref) { return ref.watch(holdingsServiceProvider)->load(); }};

}  // namespace qv
