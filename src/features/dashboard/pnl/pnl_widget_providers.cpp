/*
 * Computes the widgets' figures by joining the kernel result with the other inputs a kind needs
 * and running that kind's builder over them. Each family first watches its inputs, then waits for
 * them through nested continueOn calls and hands the builder to pnlBuildOnWorker with the kernel
 * result. The provider function has returned by the time the builder runs, so requests, rows and
 * services are captured by value. The last provider computes nothing: it hands out a function that
 * starts a quote sync for one asset.
 */
#include "features/dashboard/pnl/pnl_widget_providers.h"

#include "features/dashboard/pnl/pnl_provider_support.h"

#include "core/async/continue_on.h"
#include "core/database/activity_rows.h"
#include "core/database/tables/account_records.h"
#include "core/fx/fx_service.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/domain/sync_state.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"
#include "platform/fx/fx_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/domain/account_historical_pnl.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"

#include <QtConcurrent/QtConcurrent>

#include <map>
#include <memory>

namespace qv {

namespace {

using ResultPtr = std::shared_ptr<const KernelResult>;
using FxPtr = std::shared_ptr<FxService>;

}  // namespace

// All inputs are watched before the first continuation, while ref is still valid, so a change in
// any of them recomputes the member and none waits for another to start loading. The nesting only
// sets the order in which finished inputs are picked up.
const FutureProviderFamily<CumulativePnlMetrics, CumulativePnlRequest> cumulativePnlMetricsProvider{
    "cumulativePnlMetricsProvider", [](Ref& ref, const CumulativePnlRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        auto fxServices = ref.watch(fxServiceProvider.future());
        auto accounts = ref.watch(allAccountsProvider.future());
        const auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(fxServices, context, [=](const FxPtr& fx) {
                return continueOn(accounts, context, [=](const std::vector<AccountRecord>& rows) {
                    std::map<std::string, AccountHistoricalPnl> historical;
                    // The metadata is parsed here, before the hand-over, so the builder gets a
                    // finished map keyed by account id rather than the rows.
                    for (const auto& row : rows) historical[row.id] = AccountHistoricalPnl::fromMetaJson(row.metaJson);
                    return pnlBuildOnWorker<CumulativePnlMetrics>(result, [=](const KernelResult& r) {
                        std::unordered_map<std::string, std::optional<double>> volatility;
                        // Only the risk grouping reads volatilities, so the other groupings skip
                        // this work and pass an empty map. The service lives for one build, and
                        // its callback holds its own copy of the clock pointer.
                        if (request.grouping == CumulativePnlGrouping::risk) {
                            SymbolVolatilityService service([clock] { return clock->now(); });
                            volatility = buildCumulativePnlVolatilityIndex(request.accountIds, r, service);
                        }
                        return buildCumulativePnlMetrics(pnlRateLookupOf(fx), historical, request, r, volatility);
                    });
                });
            });
        });
    }};

// The kernel result is the only input watched, so one continuation is enough. Both lambdas copy
// the request, because the reference passed in need not outlive this call.
const FutureProviderFamily<DailyPnlCalendarData, DailyPnlCalendarRequest> dailyPnlCalendarDataProvider{
    "dailyPnlCalendarDataProvider", [](Ref& ref, const DailyPnlCalendarRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        return continueOn(results, ref.context(), [request](const ResultPtr& result) {
            return pnlBuildOnWorker<DailyPnlCalendarData>(
                result, [request](const KernelResult& r) { return buildDailyPnlCalendarData(request, r); });
        });
    }};

// Neither the clock nor the exchange rates are watched, so a change in those reaches the
// statistics only through a new kernel result.
const FutureProviderFamily<PnlStatisticsData, PnlStatisticsRequest> pnlStatisticsDataProvider{
    "pnlStatisticsDataProvider", [](Ref& ref, const PnlStatisticsRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        return continueOn(results, ref.context(), [request](const ResultPtr& result) {
            return pnlBuildOnWorker<PnlStatisticsData>(
                result, [request](const KernelResult& r) { return buildPnlStatisticsData(request, r); });
        });
    }};

const FutureProviderFamily<MonthlyFlowMetrics, MonthlyFlowRequest> monthlyFlowMetricsProvider{
    "monthlyFlowMetricsProvider", [](Ref& ref, const MonthlyFlowRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        auto fxServices = ref.watch(fxServiceProvider.future());
        const auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(activities, context, [=](const ActivityRows& rows) {
                return continueOn(fxServices, context, [=](const FxPtr& fx) {
                    // The month is fixed when the provider runs, in the device's own zone.
                    const DateTime now = clock->now();
                    // The copied now keeps one build on a single instant even if midnight passes
                    // while it runs. Capturing rows copies the ActivityRows object, so the builder
                    // does not depend on the continuation's reference.
                    return pnlBuildOnWorker<MonthlyFlowMetrics>(result, [=](const KernelResult& r) {
                        return buildMonthlyFlowMetrics(request, r, rows.rows(), pnlRateLookupOf(fx), now);
                    });
                });
            });
        });
    }};

const Provider<PnlBenchmarkAssetSync> pnlBenchmarkAssetSyncProvider{
    "pnlBenchmarkAssetSyncProvider", [](Ref& ref) -> PnlBenchmarkAssetSync {
        QPointer<ProviderContainer> container(&ref.container());
        // The returned function can be kept longer than the container. The QPointer turns null
        // when the container is destroyed, and the caller then gets a failed future instead of a
        // read through a dangling pointer. The controller is read at each call rather than
        // watched, so the function uses the current one.
        return [container](const std::string& assetId) -> QFuture<SyncSummary> {
            if (!container) return failedFuture<SyncSummary>(std::make_exception_ptr(std::runtime_error("closed")));
            const auto controller = container->read(quoteSyncControllerProvider);
            return controller->sync(std::vector<std::string>{assetId}, SyncMode::backfillHistory);
        };
    }};

}  // namespace qv
