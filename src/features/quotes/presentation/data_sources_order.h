#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class AppLocalizations;
class MarketDataProvider;
struct ProviderHealthStatus;

// The prefix of the stored priority of each provider ("provider.priority.YAHOO" = "0").
inline constexpr const char* kProviderPriorityPrefix = "provider.priority.";

// The providers in fallback order: by stored priority, else the provider's own, lower first; equal
// priorities keep the client's order.
std::vector<std::shared_ptr<MarketDataProvider>> orderedProviders(
    const std::vector<std::shared_ptr<MarketDataProvider>>& providers, const std::map<std::string, int>& stored);

// The key-value writes that move the provider at `index` by `step` (-1 up, +1 down): every provider of the
// new order gets its position as priority. Empty when the move leaves the list.
std::vector<std::pair<std::string, std::string>> movedPriorities(const std::vector<std::string>& orderedIds,
                                                                  int index, int step);

}  // namespace qv
