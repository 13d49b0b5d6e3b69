// The profit-and-loss widgets' builders over a computed 10-year ledger of 20 accounts, 300 assets with
// daily quotes and 50,000 activities: the daily calendar, one day-detail load (the day and its two
// neighbours), the statistics lines with a benchmark (warm measurement memo) and the monthly flow.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>

#include "core/database/tables/activity_records.h"
#include "core/money/currency_converter.h"
#include "core/money/currency_rules.h"
#include "core/text/ascii.h"
#include "features/dashboard/pnl/daily_pnl_detail.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/pnl/monthly_flow_models.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "kernel/ledger_generator.h"
#include "kernel/portfolio_kernel.h"

namespace qv::bench {
namespace {

// Times four dashboard builders over one generated ledger and one kernel result, both
// function-local statics that are built on first use and live until the program ends. Each
// benchmark fetches the result before its timed loop, so generating and computing the ledger stays
// out of the figures. The loops keep the sizes from their last pass and publish them as counters,
// which shows whether a builder really had data to work on. The monthly flow also reads the
// ledger's activities and rates directly, because its builder takes stored records and a rate
// lookup besides the result.
const GeneratedLedger& pnlLedger() {
    static const GeneratedLedger ledger = generateLedger(LedgerSpec{.accounts = 20, .assets = 300, .activities = 50'000});
    return ledger;
}

// The lambda runs once, on the first call, and later calls return the same object. The ledger is
// const, so its input can't be moved out here and is still whole when the monthly flow reads it
// again.
const KernelResult& pnlResult() {
    static const KernelResult result = [] {
        KernelRunRequest request;
        request.input = pnlLedger().input;
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }();
    return result;
}

void BM_DashboardDailyPnlCalendar(benchmark::State& state) {
    const KernelResult& result = pnlResult();
    std::size_t points = 0;
    for (auto _ : state) {
        const auto data = buildDailyPnlCalendarData({std::nullopt, std::nullopt}, result);
        points = data.points.size();
        benchmark::DoNotOptimize(data);
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["quotes"] = static_cast<double>(result.facts().quotes.size());
}
BENCHMARK(BM_DashboardDailyPnlCalendar)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardDailyPnlDayDetailLoad(benchmark::State& state) {
    const KernelResult& result = pnlResult();
    // The return value is dropped on purpose: any work this call does on first use happens here
    // and not in the first timed pass.
    result.accountSnapshots();
    // Going 400 days back from the as-of day leaves room on both sides: the neighbours are 401 and
    // 399 days back.
    const DateTime day = DateTime::fromEpochDay(result.facts().policy.asOf.epochDay() - 400);
    const DailyPnlCalendarRequest request{std::nullopt, std::nullopt};
    std::size_t rows = 0;
    for (auto _ : state) {
        // One iteration is three builds, so the reported time covers the day and both neighbours
        // together.
        for (const int shift : {0, -1, 1}) {
            const auto detail = buildDailyPnlDayDetail(dailyPnlShiftDay(day, shift), request, result);
            // A day may have no detail, so it is tested before use. Only shift 0 sets the count;
            // the neighbours must not overwrite it.
            if (detail && shift == 0) rows = detail->contributions.size();
            benchmark::DoNotOptimize(detail);
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DashboardDailyPnlDayDetailLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardPnlStatistics(benchmark::State& state) {
    const KernelResult& result = pnlResult();
    const auto& assets = result.facts().assets;
    // The first asset is the fallback if none has quotes. Reading begin() needs a non-empty asset
    // map, which the ledger's 300 assets provide.
    std::string benchmarkId = assets.begin()->first;
    for (const auto& [id, asset] : assets) {
        if (result.surfaces().quotes.hasQuotes(id)) {
            benchmarkId = id;
            break;
        }
    }
    // Argument 0 takes daily points over month12, argument 1 monthly points over year5; the
    // benchmark asset is the same in both.
    const PnlStatisticsRequest request =
        state.range(0) == 0
            ? PnlStatisticsRequest{std::nullopt, std::nullopt, PnlStatisticsPeriod::daily, PnlStatisticsRange::month12,
                                   benchmarkId}
            : PnlStatisticsRequest{std::nullopt, std::nullopt, PnlStatisticsPeriod::monthly, PnlStatisticsRange::year5,
                                   benchmarkId};
    buildPnlStatisticsData(request, result);  // warms the measurement memo
    std::size_t points = 0;
    for (auto _ : state) {
        const auto data = buildPnlStatisticsData(request, result);
        points = data.cumulative.size() + data.benchmark.size();
        benchmark::DoNotOptimize(data);
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_DashboardPnlStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardMonthlyFlow(benchmark::State& state) {
    const GeneratedLedger& ledger = pnlLedger();
    const KernelResult& result = pnlResult();
    // Turning kernel activities into records is done once before the loop, so only the builder is
    // timed.
    std::vector<ActivityRecord> activities;
    activities.reserve(ledger.input.activities.size());
    for (const KernelActivity& a : ledger.input.activities) {
        ActivityRecord r;
        r.id = a.id;
        r.accountId = a.accountId;
        r.type = asciiLower(a.type);
        r.status = "posted";  // as stored; the generator writes its own case
        r.activityDate = a.date;
        r.amount = a.amount;
        r.quantity = a.quantity;
        r.unitPrice = a.unitPrice;
        r.currency = a.currency;
        activities.push_back(std::move(r));
    }
    std::vector<ExchangeRate> rates;
    for (const KernelFxRate& r : ledger.input.fxRates) rates.push_back({r.from, r.to, r.rate, r.day});
    // A mutex can't be copied, so the lambda holds it and the converter by shared pointer: copies
    // of the lookup then share one converter and one lock.
    auto converter = std::make_shared<CurrencyConverter>(rates);
    auto lock = std::make_shared<std::mutex>();
    const PnlRateLookup rate = [converter, lock](std::string_view from, std::string_view to, const DateTime& day) {
        const std::lock_guard guard(*lock);
        return converter->getRate(normalizeCurrencyCode(from), normalizeCurrencyCode(to), day);
    };
    // The month of the latest trade, so that the month holds some.
    DateTime now = activities.front().activityDate;
    // The scan doesn't rely on the activities being in date order; its starting value, front(),
    // needs at least one of them.
    for (const auto& r : activities) now = std::max(now, r.activityDate);
    // A display currency other than the base: every trade in another currency asks for a rate.
    const MonthlyFlowRequest request{std::nullopt, Decimal(250000), "EUR"};
    Decimal flow;
    std::size_t unconverted = 0;
    for (auto _ : state) {
        const auto metrics = buildMonthlyFlowMetrics(request, result, activities, rate, now);
        flow = metrics.flowAmount;
        unconverted = metrics.unconvertedCurrencies.size();
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["activities"] = static_cast<double>(activities.size());
    state.counters["flow"] = flow.toDouble();
    state.counters["unconverted"] = static_cast<double>(unconverted);
    state.counters["rates"] = static_cast<double>(rates.size());
    const MonthlyFlowMonth month = monthlyFlowMonthOf(now);
    std::size_t inMonth = 0;
    // The month is half open: a trade exactly at start adds 1, one exactly at nextStart adds 0 and
    // belongs to the next month.
    for (const auto& r : activities) inMonth += !(r.activityDate < month.start) && r.activityDate < month.nextStart;
    state.counters["inMonth"] = static_cast<double>(inMonth);
}
// With a fixed count the library doesn't call the function again with growing iteration numbers,
// so the setup above runs once per measurement.
BENCHMARK(BM_DashboardMonthlyFlow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qv::bench
