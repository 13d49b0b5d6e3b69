/*
 * Defines the import template table; a name alone may match several templates, as its index is not
 * unique.
 */
#include "core/database/tables/import_template_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ImportTemplateRecordsTable, ImportTemplateRecord, ImportTemplateRecordsCompanion,
                 import_template_records, QV_IMPORT_TEMPLATE_RECORDS,
                 .indexes = {{21, "import_template_name", false, {"name"}}})
}  // namespace qv
