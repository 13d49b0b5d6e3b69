#pragma once

// What the dashboard widgets' providers share: a rate lookup over the loaded exchange-rate service and
// builders run on a worker over the shared kernel result.

#include "core/async/continue_on.h"
#include "core/fx/fx_service.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "kernel/portfolio_kernel.h"
#include "platform/state/provider.h"

#include <QtConcurrent/QtConcurrent>

#include <memory>

namespace qv {

inline PnlRateLookup pnlRateLookupOf(const std::shared_ptr<FxService>& fx) {
    return [fx](std::string_view from, std::string_view to, const DateTime& day) -> std::optional<Decimal> {
        if (!fx) return std::nullopt;
        return fx->rate(from, to, day);
    };
}

// The kernel result's builders walk whole valuation series: on a worker, over the shared result.
template <class T, class F>
QFuture<T> pnlBuildOnWorker(const std::shared_ptr<const KernelResult>& result, F build) {
    if (!result) return readyFuture(T{});
    return QtConcurrent::run([result, build]() { return build(*result); });
}

}  // namespace qv
