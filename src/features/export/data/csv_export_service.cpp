/*
 * Turns one dataset request into CSV rows, a row count or a finished file. readsKernel picks the
 * path: table datasets are handled whole inside one database job, while kernel datasets run on a
 * pool thread and, for rows only, fetch live accounts and assets first. Exporting chains encoding
 * onto the row building, so both share the same rows.
 */
#include "features/export/data/csv_export_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/logging/app_logger.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/export/data/csv_dataset_rows.h"

#include <QtConcurrent/QtConcurrentRun>

namespace qv {

CsvExportService::CsvExportService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                                   std::shared_ptr<const AppLogger> logger)
    : database_(std::move(database)), clock_(std::move(clock)), logger_(std::move(logger)) {}

QFuture<CsvRows> CsvExportService::buildRows(CsvExportDataset dataset, const CsvExportQuery& query,
                                             std::shared_ptr<const KernelResult> kernel) const {
    // The kernel is dropped on this branch.
    if (!csv_rows::readsKernel(dataset))
        return database_->run([dataset, query](db::Executor& ex) { return csv_rows::tableRows(ex, dataset, query); });
    // The kernel work runs on a worker, so the database's thread only reads the lookups.
    return QtConcurrent::run([database = database_, dataset, query, kernel] {
        // result() blocks this pool thread, not the caller, and rethrows a failed read so it ends
        // up in the returned future.
        auto live = database
                        ->run([](db::Executor& ex) {
                            return std::make_pair(ex.selectRows<AccountRecord>("WHERE deleted_at IS NULL"),
                                                  ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL"));
                        })
                        .result();
        // The captured shared_ptr keeps the result alive until here; get() is null when no kernel
        // was given.
        return csv_rows::kernelRows(dataset, query, kernel.get(), live.first, live.second);
    });
}

QFuture<std::int64_t> CsvExportService::countRows(CsvExportDataset dataset, const CsvExportQuery& query,
                                                  std::shared_ptr<const KernelResult> kernel) const {
    if (!csv_rows::readsKernel(dataset))
        return database_->run([dataset, query](db::Executor& ex) { return csv_rows::tableCount(ex, dataset, query); });
    // Kernel counts need no names, so no database job is queued.
    return QtConcurrent::run([dataset, query, kernel] { return csv_rows::kernelCount(dataset, query, kernel.get()); });
}

QFuture<ExportedFile> CsvExportService::exportFile(CsvExportDataset dataset, const CsvExportQuery& query,
                                                   bool includeBom, std::shared_ptr<const KernelResult> kernel) const {
    // The continuation takes rows, not a future, so it is skipped when building fails and the
    // error passes on. It captures copies instead of this.
    return buildRows(dataset, query, std::move(kernel))
        .then(QtFuture::Launch::Async, [dataset, includeBom, clock = clock_, logger = logger_](const CsvRows& rows) {
            std::string text = includeBom ? "\xEF\xBB\xBF" : "";
            text += encodeCsvFileText(rows);
            // The header is not counted; the empty check keeps the unsigned subtraction from
            // wrapping.
            if (logger)
                logger->info("[导出] CSV 完成 | 数据集=" + std::string(csvDatasetInfo(dataset).key) +
                             " | 行数=" + intText(rows.empty() ? 0 : rows.size() - 1) +
                             " | BOM=" + (includeBom ? "true" : "false") + " | 字节=" + intText(text.size()));
            return ExportedFile{csvExportFileName(dataset, clock->now()),
                                QByteArray(text.data(), qsizetype(text.size())), "text/csv; charset=utf-8"};
        });
}

}  // namespace qv
