/*
 * Describes the CSV datasets, tests instants and days against a date window, and turns rows of
 * cells into CSV text. Names and flags come from one table indexed by the dataset's enum value.
 * Whole files and streamed rows share the same cell and row writers and differ in one quoting rule
 * and in where the line breaks go.
 */
#include "features/export/domain/csv_export_dataset.h"

#include "features/export/domain/export_models.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qv {
namespace {

using D = CsvExportDataset;

// Entries must stand in enum order, because csvDatasetInfo indexes by the enum's number and does
// not compare the dataset field: income has the value 5 and so must be the sixth entry.
constexpr std::array<CsvDatasetInfo, 14> kCsvDatasets{{
    {D::accounts, "accounts", "accounts", 0, false, false},
    {D::activities, "activities", "activities", 1, false, true},
    {D::holdings, "holdings", "holdings", 1, false, false},
    {D::lots, "lots", "lots", 1, true, true},
    {D::realizedGains, "realized-gains", "realizedGains", 1, true, true},
    {D::income, "income", "income", 3, true, true},
    {D::incomeBySource, "income-by-source", "incomeBySource", 3, true, true},
    {D::netWorthHistory, "net-worth-history", "netWorthHistory", 2, true, true},
    {D::portfolioHistory, "portfolio-history", "portfolioHistory", 2, true, true},
    {D::assetValuations, "asset-valuations", "assetValuations", 2, false, true},
    {D::quotes, "quotes", "quotes", 5, false, false},
    {D::manualPrices, "manual-prices", "manualPrices", 5, false, false},
    {D::classifications, "classifications", "classifications", 4, false, false},
    {D::fxRates, "fx-rates", "fxRates", 5, false, false},
}};

enum class Quoting : std::uint8_t { wholeFile, stream };

// A cell a"b becomes "a""b" in both modes. A cell with a leading space is quoted for wholeFile and
// left bare for stream.
void appendCsvCell(std::string& out, const std::string& cell, Quoting quoting) {
    bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
    // The empty check comes first because front and back are undefined on an empty string.
    if (!quote && quoting == Quoting::wholeFile && !cell.empty())
        quote = cell.front() == ' ' || cell.back() == ' ';
    if (!quote) {
        out += cell;
        return;
    }
    out += '"';
    for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendCsvRow(std::string& out, const CsvRow& row, Quoting quoting) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        appendCsvCell(out, row[i], quoting);
    }
}

}  // namespace

const std::array<CsvDatasetInfo, 14>& csvExportDatasets() {
    return kCsvDatasets;
}

const CsvDatasetInfo& csvDatasetInfo(CsvExportDataset dataset) {
    const auto index = static_cast<std::size_t>(dataset);
    // Catches a number cast to the enum beyond its last member; the name functions below inherit
    // the exception.
    if (index >= kCsvDatasets.size()) throw std::out_of_range("unknown CSV dataset");
    return kCsvDatasets[index];
}

std::string toString(CsvExportDataset dataset) {
    return std::string("CsvExportDataset.") + csvDatasetInfo(dataset).memberName;
}

std::string csvExportFileName(CsvExportDataset dataset, const DateTime& at) {
    return std::string("quenval-") + csvDatasetInfo(dataset).key + "-" + exportStamp(at) + ".csv";
}

// A missing end stays unset and leaves that side of the window open.
CsvDateWindow CsvDateWindow::ofDays(std::optional<CivilDate> first, std::optional<CivilDate> last) {
    CsvDateWindow w;
    if (first) w.firstDay = epochDayFromCivil(*first);
    if (last) w.lastDay = epochDayFromCivil(*last);
    return w;
}

std::optional<DateTime> CsvDateWindow::startInstant() const {
    if (!firstDay) return std::nullopt;
    return DateTime::fromEpochDay(*firstDay, false);
}

std::optional<DateTime> CsvDateWindow::endExclusive() const {
    if (!lastDay) return std::nullopt;
    // Moves on by a calendar day rather than 24 hours, so a last day of 23 or 25 hours at a clock
    // change is still covered whole.
    return DateTime::fromEpochDay(*lastDay + 1, false);
}

bool CsvDateWindow::containsInstant(const DateTime& at) const {
    if (const auto start = startInstant(); start && at.isBefore(*start)) return false;
    if (const auto end = endExclusive(); end && !at.isBefore(*end)) return false;
    return true;
}

// Both ends count: with days 10 to 12, 10 and 12 are inside, 9 and 13 are not. An unset end
// refuses nothing.
bool CsvDateWindow::containsDay(std::int64_t epochDay) const {
    return !(firstDay && epochDay < *firstDay) && !(lastDay && epochDay > *lastDay);
}

bool CsvDateWindow::startsBy(const DateTime& at) const {
    const auto start = startInstant();
    return !start || !at.isBefore(*start);
}

// The break goes before each row but the first, so two rows hold one CR LF between them and no
// rows give an empty text.
std::string encodeCsvFileText(const CsvRows& rows) {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out += "\r\n";
        appendCsvRow(out, rows[r], Quoting::wholeFile);
    }
    return out;
}

// Ending each row with its own break lets the caller append rows one by one without knowing which
// is last.
void appendCsvStreamRow(std::string& out, const CsvRow& row) {
    appendCsvRow(out, row, Quoting::stream);
    out += "\r\n";
}

std::string chargesCellOf(const std::optional<std::string>& metadataJson) {
    if (!metadataJson || metadataJson->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return {};
    // Without the key, spelt out or escaped, there is nothing to find: most rows skip the parse.
    if (metadataJson->find("charges") == std::string::npos && metadataJson->find("\\u") == std::string::npos)
        return {};
    // The ordered type keeps the members of each charge in their stored order when the array is
    // dumped again.
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(*metadataJson);
    } catch (const nlohmann::json::parse_error&) {
        return {};
    }
    if (!parsed.is_object()) return {};
    const auto it = parsed.find("charges");
    if (it == parsed.end() || !it->is_array()) return {};
    // For {"charges": [1, 2]} this gives [1,2]; an empty array gives [] and not an empty cell.
    return it->dump();
}

}  // namespace qv
