#pragma once

#include "core/database/database_writer_fwd.h"
#include "core/logging/app_logger.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class QuoteImportStatus { create, update, skip, conflict, invalid };

// One data line of a quote CSV file as the preview judged it.
struct QuoteImportRow {
    std::string symbol;
    DateTime day;  // 1970-01-01 local midnight when the line has no valid date
    Decimal close;
    std::string currency;
    std::string source;
    std::optional<std::string> assetId;
    std::optional<std::string> existingId;
    QuoteImportStatus status = QuoteImportStatus::invalid;
    std::optional<std::string> message;
    bool operator==(const QuoteImportRow&) const = default;
};

// Splits one CSV line into its cells: double quotes switch quoting wherever they stand and never reach the
// cell, two of them inside quotes give one, a comma inside quotes stays in the cell. Cells are not trimmed.
std::vector<std::string> splitCsvLine(std::string_view line);

// A commit that wrote nothing; the message is for the user (the database's own text is logged).
class QuoteImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads daily closes from a CSV file (symbol,date,close[,currency[,source]]) into a preview and writes the
// accepted lines as quote rows, recorded in the change log as manual quotes.
class QuoteImportService {
public:
    // Rebuilds the source-conflict table after a commit, on the database thread.
    using ConflictRebuild = std::function<void(db::Executor&)>;

    QuoteImportService(std::shared_ptr<db::AppDatabase> db, const Clock& clock,
                       std::optional<AppLogger> logger = std::nullopt, ConflictRebuild rebuildConflicts = {});

    // One row per data line, in file order. Unusable lines become invalid rows; database errors fail it. Of
    // two lines for the same asset, day and source the later wins: the earlier becomes a skip row.
    QFuture<std::vector<QuoteImportRow>> preview(std::string bytes) const;
    // Writes the create, update and conflict rows in one transaction; gives the number written. Rows for the
    // same asset, day and source are written once, with the later values. A failed write fails with
    // QuoteImportError and writes nothing.
    QFuture<int> commit(std::vector<QuoteImportRow> rows) const;

private:
    std::shared_ptr<db::AppDatabase> db_;
    const Clock& clock_;
    std::optional<AppLogger> logger_;
    ConflictRebuild rebuildConflicts_;
};

// The service over the live database, logging under "行情导入".
extern const Provider<std::shared_ptr<QuoteImportService>> quoteImportServiceProvider;

}  // namespace qv
