/*
 * Runs CsvParser::parse on the global thread pool through QtConcurrent; the task owns its bytes,
 * settings, field set and mapping, so the caller's own copies may go away while it runs.
 */
#include "features/import/application/csv_parse_worker.h"

#include "features/import/data/csv_parser.h"

#include <QtConcurrent/QtConcurrentRun>

namespace qv {

QFuture<ImportParseResult> parseCsvOnWorker(std::string bytes, CsvImportConfig config,
                                            std::set<ActivityField> excluded, std::optional<ColumnMapping> mapping) {
    return QtConcurrent::run([bytes = std::move(bytes), config, excluded = std::move(excluded),
                              mapping = std::move(mapping)] { return CsvParser::parse(bytes, config, excluded, mapping); });
}

}  // namespace qv
