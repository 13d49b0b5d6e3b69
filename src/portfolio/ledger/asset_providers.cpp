#include "portfolio/ledger/asset_providers.h"

#include "core/async/stream.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/database/live_quote_feed.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/ledger/asset_repository.h"

namespace qv {

const Provider<std::shared_ptr<AssetRepository>> assetRepositoryProvider{
    "assetRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        auto logger = ref.watch(taggedLoggerProvider("资产"));
        return std::shared_ptr<AssetRepository>(new AssetRepository(*database, systemClock(), logger),
                                                [database](AssetRepository* r) { delete r; });
    }};

const StreamProvider<std::vector<AssetRecord>> assetsProvider{
    "assetsProvider", [](Ref& ref) {
        auto repo = ref.watch(assetRepositoryProvider);
        return Stream<std::vector<AssetRecord>>([repo](auto onData, auto onError, auto) {
            auto handle =
                std::make_shared<db::WatchHandle>(repo->watchAll(onData, [onError](const std::exception_ptr& e) {
                    if (onError) onError(e);
                }));
            return Subscription([handle] { handle->cancel(); });
        });
    }};

const StreamProvider<QuoteRows> quotesProvider{
    "quotesProvider", [](Ref& ref) { return liveQuoteStream(ref.watch(appDatabaseProvider)); }};

}  // namespace qv
