/*
 * Turns the key-value table into provider priorities and the priorities into a market data client.
 * The stream provider parses the rows on every reading of a database watch; the client provider
 * watches that stream and constructs a new client from its latest value.
 */
#include "platform/market_data/market_data_providers.h"

#include "core/database/daos/app_kv_dao.h"
#include "core/market_data/market_data_client.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const StreamProvider<ProviderPriorities> providerPrioritiesProvider{
    "providerPrioritiesProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        return Stream<ProviderPriorities>([database](auto onData, auto onError, auto) {
            const db::AppKvDao dao(*database);
            // Watches all rows, not just the priority ones, so a write to an unrelated key also
            // produces a reading.
            auto handle = std::make_shared<db::WatchHandle>(dao.watchAll(
                [onData](const std::map<std::string, std::string>& rows) {
                    onData(ProviderPriorities{MarketDataClient::prioritiesFromKeyValues(rows)});
                },
                [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            // The subscription owns the watch handle and a reference to the database, so the
            // database stays alive until the watch has been cancelled and the subscription is
            // released.
            return Subscription([handle, database] { handle->cancel(); });
        });
    }};

const Provider<std::shared_ptr<MarketDataClient>> marketDataClientProvider{
    "marketDataClientProvider", [](Ref& ref) {
        const auto priorities = ref.watch(providerPrioritiesProvider);
        // While loading or failed: the last priorities there were, or none.
        const auto* current = priorities.valueOrNull();
        // current points into the local priorities value, so the map is read here while that value
        // still exists. With no reading yet, the client starts with an empty map instead of
        // waiting.
        return std::make_shared<MarketDataClient>(current ? current->byId : std::map<std::string, int>{},
                                                  ref.watch(taggedLoggerProvider("行情源")));
    }};

}  // namespace qv
