/*
 * Defines the functions of the app_kv types, keyed by key because the table has no id column.
 */
#include "core/database/tables/app_kv.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(AppKvTable, AppKvData, AppKvCompanion, app_kv, QV_APP_KV, .primaryKey = {"key"}, .indexes = {})
}  // namespace qv
