/*
 * Defines the platform table with a non-unique name index, so two platforms may share a name.
 */
#include "core/database/tables/platform_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(PlatformRecordsTable, PlatformRecord, PlatformRecordsCompanion, platform_records, QV_PLATFORM_RECORDS,
                 .indexes = {{23, "platform_records_name", false, {"name"}}})
}  // namespace qv
