/*
 * Defines the functions of the contribution limit types and an index that finds an account's
 * limits by period; it is not unique, so one period may hold several.
 */
#include "core/database/tables/contribution_limit_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ContributionLimitRecordsTable, ContributionLimitRecord, ContributionLimitRecordsCompanion,
                 contribution_limit_records, QV_CONTRIBUTION_LIMIT_RECORDS,
                 .indexes = {
                     {22, "contribution_limit_account_period", false, {"account_id", "period_start", "period_end"}}})
}  // namespace qv
