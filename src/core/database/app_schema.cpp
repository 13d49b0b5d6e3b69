#include "core/database/schema.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"

namespace qv::db {

// The tables in creation order; a table joins the schema with one line here.
const Schema& appSchema() {
    static const Schema schema({
        &AppKvTable::info(),
        &PortfolioRecordsTable::info(),
        &AccountRecordsTable::info(),
        &PlatformRecordsTable::info(),
    });
    return schema;
}

}  // namespace qv::db
