/*
 * Supplies the rows behind the page of one asset: its record, quotes, lots, disposals, recent
 * activities and the trades for its chart. Each provider takes the asset id, watches the database
 * provider and hands a query to the database's run, whose outcome becomes the provider's value.
 * The record and the quotes go through DAOs; the others select rows directly with a condition text
 * that binds the id.
 */
#include "features/assets/data/asset_detail_providers.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "platform/database/database_providers.h"

#include <algorithm>

namespace qv {

const FutureProviderFamily<std::optional<AssetRecord>, std::string> assetDetailProvider{
    "assetDetailProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        // The DAO is built inside the query, so the lambda carries the database as well as a copy
        // of the id. An empty optional is a value here, not an error; AssetDetailPage shows it as
        // its empty state.
        return database->run([database, id](db::Executor& ex) { return db::AssetDao(*database).getById(ex, id); });
    }};

const FutureProviderFamily<std::vector<QuoteRecord>, std::string> assetQuotesProvider{
    "assetQuotesProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([database, id](db::Executor& ex) {
            auto rows = db::QuoteDao(*database).getForAsset(ex, id);
            // The sort is stable, so equal days keep the DAO's order.
            // AssetDetailPage::updateQuotes walks this list from its end and depends on the order;
            // AssetQuoteSeries does not.
            std::stable_sort(rows.begin(), rows.end(),
                             [](const QuoteRecord& a, const QuoteRecord& b) { return a.day < b.day; });
            return rows;
        });
    }};

const FutureProviderFamily<std::vector<LotRecord>, std::string> assetLotsProvider{
    "assetLotsProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([id](db::Executor& ex) {
            return ex.selectRows<LotRecord>("WHERE asset_id = ? ORDER BY acquired_at ASC", {id});
        });
    }};

const FutureProviderFamily<std::vector<LotDisposalRecord>, std::string> assetDisposalsProvider{
    "assetDisposalsProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([id](db::Executor& ex) {
            // AssetDetailPage::updateLots prints rows as they come, so this text sets the order on
            // the page.
            return ex.selectRows<LotDisposalRecord>("WHERE asset_id = ? ORDER BY disposed_at DESC", {id});
        });
    }};

const FutureProviderFamily<std::vector<ActivityRecord>, std::string> assetActivitiesProvider{
    "assetActivitiesProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([id](db::Executor& ex) {
            // The status is not tested, so an activity that is not posted can be listed here while
            // the trades below leave it out.
            return ex.selectRows<ActivityRecord>(
                "WHERE asset_id = ? AND deleted_at IS NULL ORDER BY activity_date DESC LIMIT 50", {id});
        });
    }};

const FutureProviderFamily<std::vector<ActivityRecord>, std::string> assetTradeActivitiesProvider{
    "assetTradeActivitiesProvider", [](Ref& ref, const std::string& id) {
        auto database = ref.watch(appDatabaseProvider);
        return database->run([id](db::Executor& ex) {
            return ex.selectRows<ActivityRecord>(
                "WHERE asset_id = ? AND deleted_at IS NULL AND status = 'posted' AND type IN ('buy', 'sell') "
                "ORDER BY activity_date ASC",
                {id});
        });
    }};

}  // namespace qv
