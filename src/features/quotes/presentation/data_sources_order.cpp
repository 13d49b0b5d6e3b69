/*
 * Pure ordering logic for the provider list, free of widgets and storage: one function sorts
 * providers by their effective priority, the other turns a single move into the writes that record
 * the resulting order.
 */
#include "features/quotes/presentation/data_sources_order.h"

#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/registry/provider_health.h"
#include "core/text/number_text.h"
#include "l10n/generated/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>

namespace qv {

std::vector<std::shared_ptr<MarketDataProvider>> orderedProviders(
    const std::vector<std::shared_ptr<MarketDataProvider>>& providers, const std::map<std::string, int>& stored) {
    auto order = providers;
    const auto priority = [&stored](const std::shared_ptr<MarketDataProvider>& p) {
        const auto it = stored.find(p->id());
        return it != stored.end() ? it->second : p->priority();
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return priority(a) < priority(b); });
    return order;
}

std::vector<std::pair<std::string, std::string>> movedPriorities(const std::vector<std::string>& orderedIds,
                                                                  int index, int step) {
    const int target = index + step;
    const int count = int(orderedIds.size());
    // Both ends are checked before the list is touched: with four ids, index 0 and step -1 gives
    // target -1, index 3 and step 1 gives target 4.
    if (index < 0 || index >= count || target < 0 || target >= count) return {};
    auto order = orderedIds;
    const std::string moved = order[std::size_t(index)];
    order.erase(order.begin() + index);
    // The target still fits after the erase: moving B down in A, B, C leaves A, C, and inserting
    // at 2 appends it.
    order.insert(order.begin() + target, moved);
    std::vector<std::pair<std::string, std::string>> writes;
    for (std::size_t i = 0; i < order.size(); ++i)
        writes.emplace_back(kProviderPriorityPrefix + order[i], intText(i));
    return writes;
}

}  // namespace qv
