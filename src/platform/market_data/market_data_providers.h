#pragma once

#include "platform/state/provider.h"

#include <map>
#include <memory>
#include <string>

namespace qv {

class MarketDataClient;

// One reading of the user's provider order. Deliberately without equality: every reading is news, so
// the client is rebuilt on each change of the key-value table, as its breaker and caches are meant to be.
struct ProviderPriorities {
    std::map<std::string, int> byId;
};

// The provider order the user set: "provider.priority.<ID>" rows of the key-value table, re-read on
// every change of that table.
extern const StreamProvider<ProviderPriorities> providerPrioritiesProvider;

// The market-data client. Rebuilt on every emission of the priorities (any key-value change), which
// starts again with an empty breaker, limiter and probe cache.
extern const Provider<std::shared_ptr<MarketDataClient>> marketDataClientProvider;

}  // namespace qv
