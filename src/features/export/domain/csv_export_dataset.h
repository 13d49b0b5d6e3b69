#pragma once

#include "core/time/date_time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The CSV datasets, in the order the export page lists and writes them.
enum class CsvExportDataset : std::uint8_t {
    accounts,
    activities,
    holdings,
    lots,
    realizedGains,
    income,
    incomeBySource,
    netWorthHistory,
    portfolioHistory,
    assetValuations,
    quotes,
    manualPrices,
    classifications,
    fxRates,
};

struct CsvDatasetInfo {
    CsvExportDataset dataset;
    const char* key;  // names the file and the log line
    const char* memberName;
    int groupIndex;    // heading of the page's checklist
    bool needsKernel;  // the caller waits for a current kernel result first
    bool dated;        // applies the date window
};

const std::array<CsvDatasetInfo, 14>& csvExportDatasets();
const CsvDatasetInfo& csvDatasetInfo(CsvExportDataset dataset);
// "CsvExportDataset.accounts".
std::string toString(CsvExportDataset dataset);
// "quenval-<key>-<local stamp>.csv".
std::string csvExportFileName(CsvExportDataset dataset, const DateTime& at);

// The picked window as whole local calendar days, both ends included. An instant lies inside when it is
// in [first day 00:00 local, last day + 1 00:00 local); a day-valued point compares by its day.
struct CsvDateWindow {
    std::optional<std::int64_t> firstDay;  // epoch days of the local calendar
    std::optional<std::int64_t> lastDay;

    static CsvDateWindow ofDays(std::optional<CivilDate> first, std::optional<CivilDate> last);
    bool empty() const { return !firstDay && !lastDay; }
    // Local midnight starting the first day.
    std::optional<DateTime> startInstant() const;
    // Local midnight after the last day: the first instant no longer inside.
    std::optional<DateTime> endExclusive() const;
    bool containsInstant(const DateTime& at) const;
    bool containsDay(std::int64_t epochDay) const;
    // Only the lower bound (some counts apply just that).
    bool startsBy(const DateTime& at) const;
    friend bool operator==(const CsvDateWindow&, const CsvDateWindow&) = default;
};

using CsvRow = std::vector<std::string>;
using CsvRows = std::vector<CsvRow>;

// The whole file: rows joined by CR LF with no break after the last; a cell is quoted (inner quotes
// doubled) when it holds a comma, quote, CR or LF, or begins or ends with a space.
std::string encodeCsvFileText(const CsvRows& rows);
// One row of the streamed file, CR LF included: a cell is quoted only for a comma, quote, CR or LF.
void appendCsvStreamRow(std::string& out, const CsvRow& row);

// The "charges" array of activity metadata as compact JSON, or empty for any other shape.
std::string chargesCellOf(const std::optional<std::string>& metadataJson);

}  // namespace qv
