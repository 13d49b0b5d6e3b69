/*
 * Connects the widget data builders to the inputs they depend on. The asynchronous providers watch
 * the kernel result and whatever else they need, chain continuations until all of it has arrived,
 * and then run a builder on a worker against that one result. The two target map providers are
 * plain synchronous ones that rebuild from a group's records through a shared helper. Watches are
 * made in the provider body, before any continuation, and the continuations work only on captured
 * copies.
 */
#include "features/dashboard/holdings_data/holdings_data_providers.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/time/clock.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/pnl/pnl_provider_support.h"
#include "kernel/valuation/symbol_volatility.h"
#include "platform/fx/fx_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/domain/account_historical_pnl.h"
#include "portfolio/ledger/account_providers.h"

#include <map>
#include <memory>

namespace qv {

namespace {

using ResultPtr = std::shared_ptr<const KernelResult>;
using FxPtr = std::shared_ptr<FxService>;
using TargetRecords = std::vector<WidgetTargetRecord>;

// The group's live records; none while the stream has no plain data (loading, reloading, failed).
TargetRecords currentTargetRecords(Ref& ref, const std::string& logicalId) {
    // Watching through the caller's ref makes the calling provider depend on the group, so a
    // changed record rebuilds its map.
    const auto state = ref.watch(widgetTargetsByLogicalIdProvider(logicalId));
    if (!state.isData() || !state.hasValue()) return {};
    return state.requireValue();
}

}  // namespace

const FutureProviderFamily<HoldingsMetrics, HoldingsRequest> holdingsMetricsProvider{
    "holdingsMetricsProvider", [](Ref& ref, const HoldingsRequest& request) {
        // Both futures are watched before either is waited for, so the provider depends on the two
        // inputs from the start and not only once the first has arrived.
        auto results = ref.watch(kernelResultProvider.future());
        auto fxServices = ref.watch(fxServiceProvider.future());
        QObject* context = ref.context();
        // The copying capture matters at each level: the request is a reference parameter, and
        // these steps run after the provider body has returned.
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(fxServices, context, [=](const FxPtr& fx) {
                return pnlBuildOnWorker<HoldingsMetrics>(result, [=](const KernelResult& r) {
                    // The result is also captured as a shared pointer, because the summary source
                    // is made from it and not from the plain reference the worker passes in.
                    return buildHoldingsMetrics(request.accountIds, request.displayCurrency, pnlRateLookupOf(fx), r,
                                                sharedPortfolioSummaries(result));
                });
            });
        });
    }};

const ProviderFamily<HoldingTargetRecordMap, std::string> holdingsTargetsProvider{
    "holdingsTargetsProvider", [](Ref& ref, const std::string& logicalId) {
        return buildHoldingTargetRecordMap(currentTargetRecords(ref, logicalId));
    }};

const FutureProvider<HoldingVolatilityIndex> symbolVolatilityIndexProvider{
    "symbolVolatilityIndexProvider", [](Ref& ref) {
        // No exchange rates are watched here: the index is built from the result and the clock
        // alone, so a change of rates does not recompute it.
        auto results = ref.watch(kernelResultProvider.future());
        const auto clock = ref.watch(clockProvider);
        return continueOn(results, ref.context(), [clock](const ResultPtr& result) {
            return pnlBuildOnWorker<HoldingVolatilityIndex>(result, [clock](const KernelResult& r) {
                // The service is created inside the worker task, so no two builds share one. It
                // asks the clock for the time when it needs it, not when the provider was set up.
                SymbolVolatilityService service([clock] { return clock->now(); });
                return buildSymbolVolatilityIndex(r, service);
            });
        });
    }};

const FutureProviderFamily<HoldingsWeightMetrics, HoldingsWeightRequest> holdingsWeightMetricsProvider{
    "holdingsWeightMetricsProvider", [](Ref& ref, const HoldingsWeightRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        auto fxServices = ref.watch(fxServiceProvider.future());
        const auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(fxServices, context, [=](const FxPtr& fx) {
                return pnlBuildOnWorker<HoldingsWeightMetrics>(result, [=](const KernelResult& r) {
                    // Stays empty for the groupings other than risk, which spares them the
                    // volatility pass over the open positions. The builder gets the index either
                    // way.
                    HoldingVolatilityIndex volatility;
                    if (request.grouping == HoldingsWeightGrouping::risk) {
                        SymbolVolatilityService service([clock] { return clock->now(); });
                        volatility = buildSymbolVolatilityIndex(r, service);
                    }
                    return buildHoldingsWeightMetrics(pnlRateLookupOf(fx), request, r, volatility,
                                                      sharedPortfolioSummaries(result));
                });
            });
        });
    }};

const ProviderFamily<HoldingsWeightTargetMap, std::string> holdingsWeightTargetsProvider{
    "holdingsWeightTargetsProvider", [](Ref& ref, const std::string& logicalId) {
        // Reads the same records as the holding targets do; the two builders each pick out the
        // ones they can use.
        return buildHoldingsWeightTargetMap(currentTargetRecords(ref, logicalId));
    }};

const FutureProviderFamily<DataOverviewMetrics, DataOverviewRequest> dataOverviewMetricsProvider{
    "dataOverviewMetricsProvider", [](Ref& ref, const DataOverviewRequest& request) {
        auto results = ref.watch(kernelResultProvider.future());
        auto fxServices = ref.watch(fxServiceProvider.future());
        // The account rows are a third input, needed for the historical figures in their metadata,
        // so an edited account recomputes the overview even when the kernel result is unchanged.
        auto accounts = ref.watch(allAccountsProvider.future());
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(fxServices, context, [=](const FxPtr& fx) {
                return continueOn(accounts, context, [=](const std::vector<AccountRecord>& rows) {
                    // Filled for every account row, whatever the request selects, before the work
                    // moves to the worker, which then holds its own copy of the map.
                    DataOverviewHistoricalPnl historical;
                    for (const auto& row : rows) historical[row.id] = AccountHistoricalPnl::fromMetaJson(row.metaJson);
                    return pnlBuildOnWorker<DataOverviewMetrics>(result, [=](const KernelResult& r) {
                        return buildDataOverviewMetrics(pnlRateLookupOf(fx), historical, request, r,
                                                        sharedPortfolioSummaries(result));
                    });
                });
            });
        });
    }};

}  // namespace qv
