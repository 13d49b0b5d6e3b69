#pragma once

// The values that carry one CSV import from the reader through the preview, the commit and the history.

#include "core/domain/activity_type.h"
#include "core/domain/instrument_type.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The importable activity columns, in the order of the mapping list and of automatic mapping.
enum class ActivityField : std::uint8_t {
    date,
    type,
    status,
    subtype,
    symbol,
    name,
    quantity,
    unitPrice,
    amount,
    fee,
    tax,
    splitRatio,
    currency,
    exchangeMic,
    instrumentType,
    notes,
    providerSymbol,
    charges,
    account,
    sourceGroupId,
    activityTypeOverride,
    fxRate,
    settlementDate,
    time,
};

const std::array<ActivityField, 24>& allActivityFields();
// Lower snake case: compared with normalised headers, and the column name of a file without a header row.
std::string_view headerKey(ActivityField field);
// The member name ("unitPrice"), as stored in template mappings and issue records.
std::string_view memberName(ActivityField field);
std::optional<ActivityField> activityFieldFromName(std::string_view name);

// Which column each field reads; several fields may share one. Immutable: changes give new mappings.
class ColumnMapping {
public:
    ColumnMapping() = default;
    explicit ColumnMapping(std::map<ActivityField, int> columns) : columns_(std::move(columns)) {}

    std::optional<int> operator[](ActivityField field) const;
    // A copy where the field reads `column`, or has no column when it is absent.
    ColumnMapping withField(ActivityField field, std::optional<int> column) const;
    ColumnMapping withoutFields(const std::set<ActivityField>& fields) const;
    const std::map<ActivityField, int>& columns() const { return columns_; }
    bool empty() const { return columns_.empty(); }

    bool operator==(const ColumnMapping&) const = default;

private:
    std::map<ActivityField, int> columns_;
};

// One line of a fee and tax breakdown.
struct ImportChargeLine {
    std::string category;  // "fee" or "tax"
    std::string label;
    Decimal amount;

    nlohmann::ordered_json toJson() const;
    // The same text toJson().dump() gives, written directly.
    void appendJsonText(std::string& out) const;
    bool operator==(const ImportChargeLine&) const = default;
};

// One CSV row read as an activity.
struct ActivityDraft {
    DateTime date;  // local midnight of the parsed day
    ActivityType type = ActivityType::buy;
    std::string status = "posted";
    std::string currency;
    std::optional<std::string> subtype;
    std::optional<std::string> symbol;
    std::optional<std::string> name;
    std::optional<Decimal> quantity;
    std::optional<Decimal> unitPrice;
    std::optional<Decimal> amount;
    std::optional<Decimal> fee;
    std::optional<Decimal> tax;
    std::optional<Decimal> splitRatio;
    std::optional<std::string> exchangeMic;
    InstrumentType instrumentType = InstrumentType::equity;
    std::optional<std::string> notes;
    std::optional<std::string> providerSymbol;
    std::vector<ImportChargeLine> charges;
    std::optional<std::string> accountName;
    std::optional<std::string> sourceGroupId;
    std::optional<std::string> activityTypeOverride;
    std::optional<Decimal> fxRate;
    std::optional<DateTime> settlementDate;
    std::optional<DateTime> timestamp;

    // All 24 keys in field order; decimals as canonical text, absent values as null.
    nlohmann::ordered_json toJson() const;
    // The same text toJson().dump() gives, written directly.
    std::string toJsonText() const;
    // Never fails: missing or unreadable values fall back (type buy, status posted, 1970-01-01).
    static ActivityDraft fromJson(const nlohmann::json& json);
    // For the row editors: the date always, each decimal when given.
    ActivityDraft copyWith(const DateTime& newDate, std::optional<Decimal> newQuantity = std::nullopt,
                           std::optional<Decimal> newUnitPrice = std::nullopt,
                           std::optional<Decimal> newAmount = std::nullopt, std::optional<Decimal> newFee = std::nullopt,
                           std::optional<Decimal> newTax = std::nullopt) const;

    bool operator==(const ActivityDraft&) const = default;
};

// Every problem an import can report; the member name is the stored code.
enum class ImportIssueCode : std::uint8_t {
    missingField,
    invalidDate,
    invalidNumber,
    invalidType,
    invalidCurrency,
    currencyMismatch,
    assetRequired,
    quantityRequired,
    priceRequired,
    amountRequired,
    invalidSplitRatio,
    oversell,
    duplicate,
    emptyFile,
    noRows,
    malformedCsv,
    fileTooLarge,
    tooManyRows,
    unsupportedEncoding,
    noMapping,
    unknownAccount,
    unknown,
    // An identifier cell (symbol, account, group id) holding a control character.
    invalidText,
};

std::string_view memberName(ImportIssueCode code);

struct ImportIssue {
    ImportIssueCode code = ImportIssueCode::unknown;
    std::optional<int> row;  // absent for issues about the whole file
    std::optional<ActivityField> field;
    std::optional<std::string> value;
    std::optional<std::string> csvCurrency;
    std::optional<std::string> accountCurrency;
    std::optional<int> maxRows;

    bool operator==(const ImportIssue&) const = default;
};

// One data row: its number, the draft (absent when date, type or currency failed), its raw cells and issues.
struct ImportRow {
    int row = 0;
    std::optional<ActivityDraft> draft;
    std::vector<std::string> values;
    std::vector<ImportIssue> issues;

    bool isValid() const { return draft.has_value() && issues.empty(); }
    bool operator==(const ImportRow&) const = default;
};

struct ImportParseResult {
    std::vector<std::string> headers;
    ColumnMapping mapping;
    std::vector<ImportRow> rows;
    int totalRows = 0;
    std::vector<ImportIssue> issues;  // about the whole file
    std::string encoding = "UTF-8";
    std::string delimiter = ",";  // the character, or "Tab"
    std::string fingerprint;      // FNV-1a of the bytes, 8 hex digits

    std::vector<ImportRow> validRows() const;
    std::vector<ImportRow> invalidRows() const;
    int errorCount() const;
    bool hasBlockingErrors() const;
    // Currencies of the valid rows in order of first appearance.
    std::vector<std::string> currencies() const;
    ImportParseResult copyWithRows(std::vector<ImportRow> newRows) const;

    bool operator==(const ImportParseResult&) const = default;
};

enum class ImportCommitPhase : std::uint8_t { resolvingAssets, validating, writing, linking, done };

}  // namespace qv
