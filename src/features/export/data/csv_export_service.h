#pragma once

#include "core/async/stream.h"
#include "features/export/domain/csv_export_dataset.h"
#include "platform/channels/export_file_saver.h"

#include <QByteArray>
#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

namespace db {
class AppDatabase;
}
class AppLogger;
class Clock;
class KernelResult;

struct CsvExportQuery {
    CsvDateWindow window;          // only the dated datasets apply it
    bool includeArchived = false;  // only the accounts dataset reads it
};

// Writes the ledger and what the projection derived from it as CSV files, one per dataset. Keeps no
// state: every call reads the database afresh. The reads run on the database's worker and the rows are
// built and encoded off the calling thread; database and kernel failures reach the caller unchanged.
class CsvExportService {
public:
    // `logger` may be null.
    CsvExportService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                     std::shared_ptr<const AppLogger> logger = nullptr);

    // The header row first. `kernel` is read only by realized gains, net worth and portfolio history;
    // without it those give the header alone.
    QFuture<CsvRows> buildRows(CsvExportDataset dataset, const CsvExportQuery& query,
                               std::shared_ptr<const KernelResult> kernel = nullptr) const;
    // The data rows the preview announces (header excluded); may differ from the rows written.
    QFuture<std::int64_t> countRows(CsvExportDataset dataset, const CsvExportQuery& query,
                                    std::shared_ptr<const KernelResult> kernel = nullptr) const;
    // The whole file in memory, named for the current local time.
    QFuture<ExportedFile> exportFile(CsvExportDataset dataset, const CsvExportQuery& query, bool includeBom,
                                     std::shared_ptr<const KernelResult> kernel = nullptr) const;

    // The activities file in chunks: the byte-order mark when asked, the header row, then one chunk per
    // page of 1000 activities, every row ending in CR LF. Reading starts on listen and stops after the
    // chunk being delivered when the listener cancels. At most a few pages are in flight at a time, so a
    // ledger of any size is never held whole. Chunks arrive on the application's main thread.
    Stream<QByteArray> activityCsvStream(const CsvDateWindow& window, bool includeBom) const;

private:
    std::shared_ptr<db::AppDatabase> database_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const AppLogger> logger_;
};

}  // namespace qv
