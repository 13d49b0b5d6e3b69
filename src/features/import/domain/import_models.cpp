/*
 * Holds the data passed through an import: the field and issue names, the column mapping, the
 * activity draft with its JSON forms, and the parse result. A draft can be written as a JSON tree
 * by toJson or straight to text by toJsonText, with the same keys in the same order, and fromJson
 * reads those keys back with a default or an empty value for what is missing or unreadable.
 * Queries on the parse result are computed from its rows and issues on each call, so nothing needs
 * refreshing when the rows are replaced.
 */
#include "features/import/domain/import_models.h"

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <type_traits>

namespace qv {
namespace {

// Indexed by the numeric value of ActivityField, so the order has to follow the enum exactly. The
// first text is the header key used in CSV files, the second the member name; a swapped row would
// silently rename a field.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kFieldNames{{
    {"date", "date"},
    {"type", "type"},
    {"status", "status"},
    {"subtype", "subtype"},
    {"symbol", "symbol"},
    {"name", "name"},
    {"quantity", "quantity"},
    {"unit_price", "unitPrice"},
    {"amount", "amount"},
    {"fee", "fee"},
    {"tax", "tax"},
    {"split_ratio", "splitRatio"},
    {"currency", "currency"},
    {"exchange_mic", "exchangeMic"},
    {"instrument_type", "instrumentType"},
    {"notes", "notes"},
    {"provider_symbol", "providerSymbol"},
    {"charges", "charges"},
    {"account", "account"},
    {"source_group_id", "sourceGroupId"},
    {"activity_type_override", "activityTypeOverride"},
    {"fx_rate", "fxRate"},
    {"settlement_date", "settlementDate"},
    {"time", "time"},
}};

// Indexed by the numeric value of ImportIssueCode; a new code needs its name at the same position
// as in the enum.
constexpr std::array<std::string_view, 23> kIssueNames{
    "missingField",      "invalidDate",    "invalidNumber", "invalidType",     "invalidCurrency",
    "currencyMismatch",  "assetRequired",  "quantityRequired", "priceRequired", "amountRequired",
    "invalidSplitRatio", "oversell",       "duplicate",     "emptyFile",       "noRows",
    "malformedCsv",      "fileTooLarge",   "tooManyRows",   "unsupportedEncoding", "noMapping",
    "unknownAccount",    "unknown",        "invalidText",
};

// A present value of any JSON type by its text form; null and missing keys are absent.
std::optional<std::string> jsonTextOf(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    // Strings are taken directly because dump() would add quotes and escapes. Other values go
    // through dump(), so the number 2.5 and the string "2.5" both give the text 2.5.
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Text that does not parse gives the same empty result as a missing key, so callers cannot tell
// the two apart.
std::optional<Decimal> decimalOf(const nlohmann::json& json, const char* key) {
    const auto text = jsonTextOf(json, key);
    return text ? Decimal::parse(*text) : std::nullopt;
}

std::optional<DateTime> dateOf(const nlohmann::json& json, const char* key) {
    const auto text = jsonTextOf(json, key);
    return text ? DateTime::tryParse(*text) : std::nullopt;
}

// Writes decimals as strings, not JSON numbers, so their digits do not pass through a binary
// floating-point value.
template <class T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, Decimal>)
        return value->toString();
    else if constexpr (std::is_same_v<T, DateTime>)
        return value->toIso8601String();
    else
        return *value;
}

}  // namespace

// Built by casting 0 to 23, which relies on the enum being contiguous from 0. The order is also
// the order in which autoMapColumns tries the fields.
const std::array<ActivityField, 24>& allActivityFields() {
    static const std::array<ActivityField, 24> all = [] {
        std::array<ActivityField, 24> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<ActivityField>(i);
        return a;
    }();
    return all;
}

std::string_view headerKey(ActivityField field) {
    return kFieldNames[static_cast<std::size_t>(field)].first;
}

std::string_view memberName(ActivityField field) {
    return kFieldNames[static_cast<std::size_t>(field)].second;
}

// Matches the member name exactly, case included: "unitPrice" is found, while the header key
// "unit_price" is not.
std::optional<ActivityField> activityFieldFromName(std::string_view name) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i].second == name) return static_cast<ActivityField>(i);
    return std::nullopt;
}

std::string_view memberName(ImportIssueCode code) {
    return kIssueNames[static_cast<std::size_t>(code)];
}

// Uses find so that asking for an unmapped field does not add an entry, as the map's own
// operator[] would.
std::optional<int> ColumnMapping::operator[](ActivityField field) const {
    const auto it = columns_.find(field);
    if (it == columns_.end()) return std::nullopt;
    return it->second;
}

// Returns a changed copy and leaves this mapping as it was. An empty column removes the field, so
// unmapped is expressed by absence and not by a special index.
ColumnMapping ColumnMapping::withField(ActivityField field, std::optional<int> column) const {
    auto copy = columns_;
    if (column)
        copy[field] = *column;
    else
        copy.erase(field);
    return ColumnMapping(std::move(copy));
}

ColumnMapping ColumnMapping::withoutFields(const std::set<ActivityField>& fields) const {
    if (fields.empty()) return *this;
    auto copy = columns_;
    for (ActivityField f : fields) copy.erase(f);
    return ColumnMapping(std::move(copy));
}

nlohmann::ordered_json ImportChargeLine::toJson() const {
    nlohmann::ordered_json j;
    j["category"] = category;
    j["label"] = label;
    j["amount"] = amount.toString();
    return j;
}

// Absent optionals are written as null instead of being left out, so the set of keys is the same
// for every draft. A key added here also belongs in toJsonText, at the same place, and in
// fromJson.
nlohmann::ordered_json ActivityDraft::toJson() const {
    nlohmann::ordered_json j;
    j["date"] = date.toIso8601String();
    j["type"] = std::string(storageValue(type));
    j["status"] = status;
    j["currency"] = currency;
    j["subtype"] = orNull(subtype);
    j["symbol"] = orNull(symbol);
    j["name"] = orNull(name);
    j["quantity"] = orNull(quantity);
    j["unitPrice"] = orNull(unitPrice);
    j["amount"] = orNull(amount);
    j["fee"] = orNull(fee);
    j["tax"] = orNull(tax);
    j["splitRatio"] = orNull(splitRatio);
    j["exchangeMic"] = orNull(exchangeMic);
    j["instrumentType"] = std::string(storageValue(instrumentType));
    j["notes"] = orNull(notes);
    j["providerSymbol"] = orNull(providerSymbol);
    auto lines = nlohmann::ordered_json::array();
    for (const auto& c : charges) lines.push_back(c.toJson());
    j["charges"] = std::move(lines);
    j["accountName"] = orNull(accountName);
    j["sourceGroupId"] = orNull(sourceGroupId);
    j["activityTypeOverride"] = orNull(activityTypeOverride);
    j["fxRate"] = orNull(fxRate);
    j["settlementDate"] = orNull(settlementDate);
    j["timestamp"] = orNull(timestamp);
    return j;
}

void ImportChargeLine::appendJsonText(std::string& out) const {
    out += "{\"category\":";
    appendJsonString(out, category);
    out += ",\"label\":";
    appendJsonString(out, label);
    out += ",\"amount\":";
    appendJsonString(out, amount.toString());
    out.push_back('}');
}

namespace {

// Picks the separator from the length of out: an empty buffer gets "{", a longer one ",". The
// buffer therefore has to start empty and hold nothing but this object. The key is copied without
// escaping, so it has to be plain text.
void appendField(std::string& out, const char* key, std::string_view value) {
    out.push_back(out.size() > 1 ? ',' : '{');
    out.push_back('"');
    out += key;
    out += "\":";
    appendJsonString(out, value);
}

// The text counterpart of orNull, with the same conversions for decimals and dates. The null
// branch repeats the separator logic because appendField would put the value in quotes.
template <class T>
void appendOptional(std::string& out, const char* key, const std::optional<T>& value) {
    if (!value) {
        out.push_back(out.size() > 1 ? ',' : '{');
        out.push_back('"');
        out += key;
        out += "\":null";
        return;
    }
    if constexpr (std::is_same_v<T, Decimal>)
        appendField(out, key, value->toString());
    else if constexpr (std::is_same_v<T, DateTime>)
        appendField(out, key, value->toIso8601String());
    else
        appendField(out, key, *value);
}

}  // namespace

// Writes the text directly, without building the tree that toJson returns. The order of the calls
// is the key order of the output and has to stay in step with toJson.
std::string ActivityDraft::toJsonText() const {
    std::string out;
    out.reserve(512);  // the first field opens the object
    appendField(out, "date", date.toIso8601String());
    appendField(out, "type", storageValue(type));
    appendField(out, "status", status);
    appendField(out, "currency", currency);
    appendOptional(out, "subtype", subtype);
    appendOptional(out, "symbol", symbol);
    appendOptional(out, "name", name);
    appendOptional(out, "quantity", quantity);
    appendOptional(out, "unitPrice", unitPrice);
    appendOptional(out, "amount", amount);
    appendOptional(out, "fee", fee);
    appendOptional(out, "tax", tax);
    appendOptional(out, "splitRatio", splitRatio);
    appendOptional(out, "exchangeMic", exchangeMic);
    appendField(out, "instrumentType", storageValue(instrumentType));
    appendOptional(out, "notes", notes);
    appendOptional(out, "providerSymbol", providerSymbol);
    // The comma can be fixed because earlier fields have been written by now. An empty list gives
    // [], not null.
    out += ",\"charges\":[";
    for (std::size_t i = 0; i < charges.size(); ++i) {
        if (i) out.push_back(',');
        charges[i].appendJsonText(out);
    }
    out.push_back(']');
    appendOptional(out, "accountName", accountName);
    appendOptional(out, "sourceGroupId", sourceGroupId);
    appendOptional(out, "activityTypeOverride", activityTypeOverride);
    appendOptional(out, "fxRate", fxRate);
    appendOptional(out, "settlementDate", settlementDate);
    appendOptional(out, "timestamp", timestamp);
    out.push_back('}');
    return out;
}

ActivityDraft ActivityDraft::fromJson(const nlohmann::json& json) {
    ActivityDraft d;
    // For a value that is not an object the date is set to the same fallback as below, and the
    // other members keep their initial values.
    if (!json.is_object()) {
        d.date = DateTime::local(1970, 1, 1);
        return d;
    }
    d.type = activityTypeFromStorage(jsonTextOf(json, "type").value_or("buy"));
    d.instrumentType = instrumentTypeFromStorage(jsonTextOf(json, "instrumentType").value_or("equity"));
    // A missing or unreadable date becomes 1 January 1970 local time, since date is not optional.
    // The two optional dates further down stay empty instead.
    d.date = dateOf(json, "date").value_or(DateTime::local(1970, 1, 1));
    d.status = jsonTextOf(json, "status").value_or("posted");
    d.currency = jsonTextOf(json, "currency").value_or("");
    d.subtype = jsonTextOf(json, "subtype");
    d.symbol = jsonTextOf(json, "symbol");
    d.name = jsonTextOf(json, "name");
    d.exchangeMic = jsonTextOf(json, "exchangeMic");
    d.notes = jsonTextOf(json, "notes");
    d.providerSymbol = jsonTextOf(json, "providerSymbol");
    d.accountName = jsonTextOf(json, "accountName");
    d.sourceGroupId = jsonTextOf(json, "sourceGroupId");
    d.activityTypeOverride = jsonTextOf(json, "activityTypeOverride");
    d.quantity = decimalOf(json, "quantity");
    d.unitPrice = decimalOf(json, "unitPrice");
    d.amount = decimalOf(json, "amount");
    d.fee = decimalOf(json, "fee");
    d.tax = decimalOf(json, "tax");
    d.splitRatio = decimalOf(json, "splitRatio");
    d.fxRate = decimalOf(json, "fxRate");
    d.settlementDate = dateOf(json, "settlementDate");
    d.timestamp = dateOf(json, "timestamp");
    if (const auto it = json.find("charges"); it != json.end() && it->is_array()) {
        for (const auto& element : *it) {
            // Skips a stray element without losing the remaining charge lines.
            if (!element.is_object()) continue;
            ImportChargeLine line;
            line.category = jsonTextOf(element, "category").value_or("fee");
            line.label = jsonTextOf(element, "label").value_or("");
            // The first fallback covers a missing amount, the second one that does not parse; both
            // leave the line in the list with amount 0.
            line.amount = Decimal::parse(jsonTextOf(element, "amount").value_or("0")).value_or(Decimal(0));
            d.charges.push_back(std::move(line));
        }
    }
    return d;
}

// The date is always replaced. For the other arguments an empty optional means keep the current
// value, so this method cannot clear a quantity, price, amount, fee or tax.
ActivityDraft ActivityDraft::copyWith(const DateTime& newDate, std::optional<Decimal> newQuantity,
                                      std::optional<Decimal> newUnitPrice, std::optional<Decimal> newAmount,
                                      std::optional<Decimal> newFee, std::optional<Decimal> newTax) const {
    ActivityDraft d = *this;
    d.date = newDate;
    if (newQuantity) d.quantity = std::move(newQuantity);
    if (newUnitPrice) d.unitPrice = std::move(newUnitPrice);
    if (newAmount) d.amount = std::move(newAmount);
    if (newFee) d.fee = std::move(newFee);
    if (newTax) d.tax = std::move(newTax);
    return d;
}

// Returns copies in row order; changing them does not affect the result object.
std::vector<ImportRow> ImportParseResult::validRows() const {
    std::vector<ImportRow> out;
    for (const auto& r : rows)
        if (r.isValid()) out.push_back(r);
    return out;
}

std::vector<ImportRow> ImportParseResult::invalidRows() const {
    std::vector<ImportRow> out;
    for (const auto& r : rows)
        if (!r.isValid()) out.push_back(r);
    return out;
}

// An invalid row counts once, however many problems it has. With 2 entries in issues and 3 invalid
// rows the count is 5.
int ImportParseResult::errorCount() const {
    int n = static_cast<int>(issues.size());
    for (const auto& r : rows)
        if (!r.isValid()) ++n;
    return n;
}

// A single invalid row is enough to block, as is any entry in issues.
bool ImportParseResult::hasBlockingErrors() const {
    return errorCount() > 0;
}

// Lists the currencies of valid rows in order of first appearance: USD, HKD, USD gives USD, HKD.
// The set only detects repeats, as its own order would be alphabetical. isValid() has to be tested
// first, because the draft is dereferenced right after it.
std::vector<std::string> ImportParseResult::currencies() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& r : rows)
        if (r.isValid() && seen.insert(r.draft->currency).second) out.push_back(r.draft->currency);
    return out;
}

// Keeps the other members, issues included, so errors recorded there still block after the rows
// have been corrected.
ImportParseResult ImportParseResult::copyWithRows(std::vector<ImportRow> newRows) const {
    ImportParseResult copy = *this;
    copy.rows = std::move(newRows);
    return copy;
}

}  // namespace qv
