/*
 * Serves stored quotes page by page, turning a page index into a row offset for the query.
 */
#include "features/quotes/data/quote_list_providers.h"

#include "core/database/daos/quote_dao.h"
#include "platform/database/database_providers.h"

namespace qv {

const FutureProviderFamily<std::vector<QuoteRecord>, int> quotePageProvider{
    "quotePageProvider", [](Ref& ref, const int& page) {
        auto database = ref.watch(appDatabaseProvider);
        // Widened before multiplying, so a large page index does not overflow int.
        const std::int64_t offset = std::int64_t(page) * db::QuoteDao::kPageSize;
        return database->run(
            [database, offset](db::Executor& ex) { return db::QuoteDao(*database).getPage(ex, offset); });
    }};

}  // namespace qv
