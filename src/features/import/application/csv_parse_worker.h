#pragma once

#include "features/import/domain/csv_import_config.h"
#include "features/import/domain/import_models.h"

#include <QFuture>

#include <optional>
#include <set>
#include <string>

namespace qv {

// Reads a file on a worker of the thread pool, so that a large file never holds up the UI thread. Take the
// result with QFuture::takeResult(): result() would copy every row.
QFuture<ImportParseResult> parseCsvOnWorker(std::string bytes, CsvImportConfig config,
                                            std::set<ActivityField> excluded = {},
                                            std::optional<ColumnMapping> mapping = std::nullopt);

}  // namespace qv
