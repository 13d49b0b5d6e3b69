/*
 * Defines the portfolio table from its column list; the name index is not unique, so names can
 * repeat.
 */
#include "core/database/tables/portfolio_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(PortfolioRecordsTable, PortfolioRecord, PortfolioRecordsCompanion, portfolio_records,
                 QV_PORTFOLIO_RECORDS, .indexes = {{1, "portfolio_records_name", false, {"name"}}})
}  // namespace qv
