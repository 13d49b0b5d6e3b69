#pragma once

// The rows of each CSV dataset, built from one database read. Internal to the CSV export service.

#include "core/database/sql_value.h"
#include "features/export/data/csv_export_service.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

namespace db {
class Executor;
}
struct AccountRecord;
struct ActivityRecord;
struct AssetRecord;

namespace csv_rows {

// Names of live accounts and (symbol, name) of live assets, by id.
struct CsvLiveLookups {
    std::unordered_map<std::string, std::string> accountNames;
    std::unordered_map<std::string, std::pair<std::string, std::string>> assets;
};
CsvLiveLookups readLiveLookups(db::Executor& ex);

const CsvRow& activityHeader();
CsvRow activityRow(const ActivityRecord& a, const CsvLiveLookups& lookups);
// "WHERE deleted_at IS NULL" plus the window on activity_date, with its arguments.
std::pair<std::string, db::SqlArgs> liveActivitiesWhere(const CsvDateWindow& window);

// Datasets read from tables alone (every dataset but realized gains, net worth and portfolio history).
CsvRows tableRows(db::Executor& ex, CsvExportDataset dataset, const CsvExportQuery& query);
std::int64_t tableCount(db::Executor& ex, CsvExportDataset dataset, const CsvExportQuery& query);

// Realized gains, net worth and portfolio history; `accounts` and `assets` are the live rows.
bool readsKernel(CsvExportDataset dataset);
CsvRows kernelRows(CsvExportDataset dataset, const CsvExportQuery& query, const KernelResult* kernel,
                   const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets);
std::int64_t kernelCount(CsvExportDataset dataset, const CsvExportQuery& query, const KernelResult* kernel);

}  // namespace csv_rows
}  // namespace qv
