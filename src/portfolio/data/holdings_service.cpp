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
#include "portfolio/data/kernel_request_builder.h"

namespace qv {

namespace {

LocalDate calendarDay(const DateTime& t) {
    return LocalDate::fromEpochDay(epochDayFromCivil(t.toLocal().date()));
}

DateTime midnightOfDay(LocalDate day) {
    const CivilDate c = day.civil();
    return DateTime::local(static_cast<int>(c.year), c.month, c.day);
}

// An amount stated in a currency as stored, in the major unit of its normalised code.
Decimal inMajorUnit(const Decimal& amount, const std::string& storedCode) {
    const std::int64_t multiplier = minorUnitMultiplier(storedCode);
    return multiplier == 1 ? amount : divideDecimal(amount, Decimal(multiplier));
}

bool isLiability(const SnapshotBalanceRecord& b) {
    return toLowerCase(b.kind) == "liability";
}

std::vector<HoldingsPoint> sortedByDate(const std::vector<HoldingsPoint>& points) {
    std::vector<HoldingsPoint> sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HoldingsPoint& a, const HoldingsPoint& b) { return a.date < b.date; });
    return sorted;
}

class HoldingsValuer {
public:
    HoldingsValuer(const CanonicalFacts& facts, const ResolvedSurfaces& surfaces)
        : facts_(facts), surfaces_(surfaces) {}

    // The split-adjusted quantity of an asset carried from one day to another.
    Decimal splitAdjusted(const Decimal& quantity, const std::string& assetId, LocalDate from, LocalDate to) const {
        Decimal q = quantity;
        for (const SplitEvent& s : surfaces_.recordedSplits) {
            if (s.assetId == assetId && s.date > from && s.date <= to) q = q * s.ratio;
        }
        return normalizeKernelDecimal(q);
    }

    // The base-currency value of a snapshot's holdings on a price day; nothing when a price or rate is missing.
    std::optional<Decimal> valueAt(const HoldingsPoint& point, LocalDate priceDay) const {
        const std::string& base = facts_.policy.baseCurrency;
        Decimal total;
        for (const SnapshotBalanceRecord& b : point.balances) {
            const std::string code = normalizeCurrencyCode(b.currency);
            const Decimal amount = inMajorUnit(b.amount.abs(), b.currency);
            Decimal value;
            if (code == base) {
                value = normalizeKernelDecimal(amount);
            } else {
                auto rate = surfaces_.fx.rate(code, base, priceDay);
                if (!rate) return std::nullopt;
                value = normalizeKernelDecimal(amount * *rate);
            }
            total += isLiability(b) ? -value : value;
        }
        const LocalDate quantityDay = calendarDay(point.date);
        for (const SnapshotPositionRecord& p : point.positions) {
            const KernelAsset* asset = facts_.assets.find(p.assetId);
            if (!asset) return std::nullopt;
            Decimal price;
            std::string priceCurrency;
            if (isCashPlaceholderSymbol(asset->symbol)) {
                price = Decimal(1);
                priceCurrency = asset->quoteCurrency;
            } else {
                const QuoteObservation* quote = surfaces_.quotes.latestOnOrBefore(p.assetId, priceDay);
                if (!quote) return std::nullopt;
                price = inMajorUnit(quote->close, quote->currency.str());
                priceCurrency = quote->currency.str();
            }
            const std::string code = normalizeCurrencyCode(priceCurrency);
            Decimal converted;
            if (code == base) {
                converted = normalizeKernelDecimal(price);
            } else {
                auto rate = surfaces_.fx.rate(code, base, priceDay);
                if (!rate) return std::nullopt;
                converted = normalizeKernelDecimal(price * *rate);
            }
            const Decimal quantity = splitAdjusted(p.quantity, p.assetId, quantityDay, priceDay);
            total +=
                quantity * converted * surfaces_.splitPriceFactor(p.assetId, priceDay) * asset->contractMultiplier();
        }
        return normalizeKernelDecimal(total);
    }

    // Epoch day → the flow that a change of value between two snapshots stands for.
    std::map<std::int64_t, DailyFlow> flows(const std::vector<HoldingsPoint>& sorted) const {
        std::map<std::int64_t, DailyFlow> out;
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            const HoldingsPoint& prev = sorted[i - 1];
            const HoldingsPoint& cur = sorted[i];
            const LocalDate day = calendarDay(cur.date);
            const auto curValue = valueAt(cur, day);
            const auto prevValue = valueAt(prev, day);
            if (!curValue || !prevValue) {
                out[day.epochDay()] = DailyFlow{std::nullopt, std::nullopt, FlowSource::unknown};
                continue;
            }
            const Decimal diff = normalizeKernelDecimal(*curValue - *prevValue);
            if (diff.isZero()) continue;
            if (diff.sign() > 0) {
                out[day.epochDay()] = DailyFlow{diff, Decimal(), FlowSource::netContributionFallback};
            } else {
                out[day.epochDay()] = DailyFlow{Decimal(), -diff, FlowSource::netContributionFallback};
            }
        }
        return out;
    }

    DailyAccountSnapshot snapshotFor(const HoldingsPoint& point, LocalDate day, const Decimal& net,
                                     const Decimal& netBase) const {
        auto cash = std::make_shared<DailyAccountSnapshot::AmountMap>();
        auto liabilities = std::make_shared<DailyAccountSnapshot::AmountMap>();
        for (const SnapshotBalanceRecord& b : point.balances) {
            const Decimal amount = normalizeKernelDecimal(inMajorUnit(b.amount.abs(), b.currency));
            if (amount.isZero()) continue;
            const std::string code = normalizeCurrencyCode(b.currency);
            auto& bucket = isLiability(b) ? *liabilities : *cash;
            const Decimal* had = bucket.find(code);
            bucket.put(code, had ? *had + amount : amount);
        }
        auto positions = std::make_shared<PositionSnapshotMap>();
        std::unordered_map<std::string, std::size_t> slotOf;
        const LocalDate quantityDay = calendarDay(point.date);
        for (const SnapshotPositionRecord& p : point.positions) {
            const Decimal cost = p.costBasis ? *p.costBasis : Decimal();
            auto entry = std::make_shared<PositionSnapshot>(
                PositionSnapshot{p.assetId, p.currency, splitAdjusted(p.quantity, p.assetId, quantityDay, day), cost,
                                 cost, cost, p.costBasis.has_value()});
            auto [it, added] = slotOf.try_emplace(p.assetId, slotOf.size());
            positions->setSlot(it->second, std::move(entry));
        }
        DailyAccountSnapshot s;
        s.date = day;
        s.cash = std::move(cash);
        s.liabilities = std::move(liabilities);
        s.positions = std::move(positions);
        s.netContribution = net;
        s.netContributionBase = netBase;
        return s;
    }

    // One snapshot per calendar day from the first point's day to today.
    std::vector<DailyAccountSnapshot> snapshots(const std::vector<HoldingsPoint>& sorted, LocalDate today,
                                                const std::map<std::int64_t, DailyFlow>& flows) const {
        std::vector<DailyAccountSnapshot> out;
        if (sorted.empty()) return out;
        Decimal net;
        Decimal netBase;
        std::size_t current = 0;
        for (LocalDate day = calendarDay(sorted.front().date); day <= today; day = day.addDays(1)) {
            const DateTime midnight = midnightOfDay(day);
            while (current + 1 < sorted.size() && !(midnight < sorted[current + 1].date)) ++current;
            if (auto f = flows.find(day.epochDay()); f != flows.end()) {
                const Decimal change = f->second.inflowBase() - f->second.outflowBase();
                net += change;
                netBase += change;
            }
            out.push_back(snapshotFor(sorted[current], day, net, netBase));
        }
        return out;
    }

private:
    const CanonicalFacts& facts_;
    const ResolvedSurfaces& surfaces_;
};

AccountState stateFrom(const AccountRecord& account, const DailyAccountSnapshot& s, const std::string& base) {
    AccountState state(account.id, account.currency);
    for (const auto& [code, amount] : *s.cash) state.addCash(code, amount);
    for (const auto& [code, amount] : *s.liabilities) state.addCash(code, -amount);
    for (const PositionSnapshot& p : *s.positions) {
        Lot lot;
        lot.id = "holding:" + p.assetId;
        lot.originalQuantity = p.quantity;
        lot.quantity = p.quantity;
        lot.splitRatio = Decimal(1);
        lot.cost = p.costBasis;
        lot.bookCostAccount = p.bookCostAccount;
        lot.bookCostBase = p.bookCostBase;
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

const std::shared_ptr<const HoldingsData>& HoldingsData::empty() {
    static const std::shared_ptr<const HoldingsData> none = std::make_shared<const HoldingsData>();
    return none;
}

QFuture<std::shared_ptr<const HoldingsData>> HoldingsService::load() {
    return db_.run([](db::Executor& ex) { return load(ex); });
}

std::shared_ptr<const HoldingsData> HoldingsService::load(db::Executor& ex) {
    const auto snapshots = ex.selectRows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL ORDER BY snapshot_date");
    if (snapshots.empty()) return HoldingsData::empty();
    std::unordered_map<std::string, std::vector<SnapshotPositionRecord>> positions;
    for (auto& p : ex.selectRows<SnapshotPositionRecord>()) positions[p.snapshotId].push_back(std::move(p));
    std::unordered_map<std::string, std::vector<SnapshotBalanceRecord>> balances;
    for (auto& b : ex.selectRows<SnapshotBalanceRecord>()) balances[b.snapshotId].push_back(std::move(b));
    auto data = std::make_shared<HoldingsData>();
    for (const HoldingsSnapshotRecord& s : snapshots) {
        auto* list = data->byAccount.find(s.accountId);
        if (!list) list = &data->byAccount.put(s.accountId, {});
        list->push_back(HoldingsPoint{s.snapshotDate, positions[s.id], balances[s.id]});
    }
    return data;
}

std::shared_ptr<const KernelResult> HoldingsService::augment(
    const std::vector<AccountRecord>& accounts, const DateTime& now, const std::vector<AssetRecord>& assets,
    const std::string& baseCurrency, const HoldingsData& data, const QuoteRows& quotes,
    std::shared_ptr<const KernelResult> result, const std::optional<std::string>& timezone) {
    if (data.isEmpty()) return result;
    std::vector<AccountRecord> holdingsAccounts;
    for (const AccountRecord& a : accounts) {
        if (a.isArchived || toLowerCase(trimView(a.trackingMode)) != "holdings") continue;
        if (const auto* points = data.byAccount.find(a.id); points && !points->empty()) holdingsAccounts.push_back(a);
    }
    if (holdingsAccounts.empty()) return result;

    const CanonicalFacts facts = buildKernelFacts(holdingsAccounts, now, assets, baseCurrency, quotes, timezone);
    const ResolvedSurfaces& surfaces = result->surfaces();
    const HoldingsValuer valuer(facts, surfaces);
    const LocalDate today = calendarDay(now);
    const CompiledLedger emptyLedger;

    InsertionOrderedMap<ValuationSeries> series;
    InsertionOrderedMap<AccountState> states;
    AccountSnapshotMap dailySnapshots;
    for (const AccountRecord& account : holdingsAccounts) {
        const std::vector<HoldingsPoint> sorted = sortedByDate(*data.byAccount.find(account.id));
        const auto flows = valuer.flows(sorted);
        std::vector<DailyAccountSnapshot> list = valuer.snapshots(sorted, today, flows);
        if (list.empty()) continue;
        AccountState state = stateFrom(account, list.back(), facts.policy.baseCurrency);
        states.put(account.id, state);
        dailySnapshots.put(account.id, list);

        ProjectionBundle bundle;
        bundle.accountStates.put(account.id, std::move(state));
        bundle.accountSnapshots.put(account.id, std::move(list));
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
    parts.accountSnapshotsLoader = [result, holdingsSnapshots]() -> std::optional<AccountSnapshotMap> {
        AccountSnapshotMap all = result->accountSnapshots();
        for (const auto& [id, list] : *holdingsSnapshots) all.put(id, list);
        return all;
    };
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
    parts.sharedFacts = result->sharedFacts();
    return std::make_shared<const KernelResult>(std::move(parts));
}

const Provider<std::shared_ptr<HoldingsService>> holdingsServiceProvider{
    "holdingsServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return std::shared_ptr<HoldingsService>(new HoldingsService(*database),
                                                [database](HoldingsService* s) { delete s; });
    }};

const FutureProvider<std::shared_ptr<const HoldingsData>> holdingsDataProvider{
    "holdingsDataProvider", [](Ref& ref) { return ref.watch(holdingsServiceProvider)->load(); }};

}  // namespace qv
