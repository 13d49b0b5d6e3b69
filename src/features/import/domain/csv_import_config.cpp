/*
 * Converts CSV import settings between enums, their stored names and template JSON, and supplies
 * the starting settings for each preset. The name tables drive both directions: an enum value is
 * an index into its table, and reading searches the table for the text. toJson writes settings,
 * mapping and header fingerprint through these names, and fromJson reads them back leniently,
 * replacing what it can't use with defaults. The small parsers at the top make that leniency
 * uniform across fields.
 */
#include "features/import/domain/csv_import_config.h"

#include "core/text/strings.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

namespace qv {
namespace {

// The entries of these three tables must stand in the order of their enums, since position is the
// only link between them. The strings are also what saved templates contain, so changing one makes
// older templates fall back to the default.
constexpr std::array<std::string_view, 5> kDelimiters{"auto", "comma", "semicolon", "tab", "pipe"};
constexpr std::array<std::string_view, 8> kDateFormats{"auto",          "iso8601",        "year_month_day",
                                                       "year_month_day_time", "month_day_year", "day_month_year",
                                                       "year_slash_month_day", "compact"};
constexpr std::array<std::string_view, 2> kSeparators{"dot", "comma"};

// Casts the matching index back to the enum: "tab" is at index 3 and gives CsvDelimiter::tab. The
// comparison is exact, so "Tab" gives the fallback.
template <class E, std::size_t N>
E fromTable(const std::array<std::string_view, N>& table, std::string_view text, E fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == text) return static_cast<E>(i);
    return fallback;
}

// Gives a string without its quotes and other values as their JSON text, so 3 and "3" both come
// out as 3. A missing key and null both give nothing.
std::optional<std::string> textOf(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Accepts a whole decimal integer that fits an int. "+3" gives 3, while "3x", "2.5", an empty text
// and a lone "+" give nothing.
std::optional<int> parseInt(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars does not accept a leading plus, so it is removed here; end stays right because
    // only the front moves.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Stopping before end means trailing characters, which the check below rejects.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Only a JSON false turns the switch off; a missing key, null, 0 or the string "false" leaves it
// on, matching the defaults of both switches.
bool notFalse(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() || !(it->is_boolean() && !it->get<bool>());
}

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators; the same holds
// for the two overloads below.
std::string_view storageValue(CsvDelimiter d) {
    return kDelimiters[static_cast<std::size_t>(d)];
}
std::string_view storageValue(CsvDateFormat f) {
    return kDateFormats[static_cast<std::size_t>(f)];
}
std::string_view storageValue(CsvDecimalSeparator s) {
    return kSeparators[static_cast<std::size_t>(s)];
}
CsvDelimiter csvDelimiterFromStorage(std::string_view text) {
    return fromTable(kDelimiters, text, CsvDelimiter::auto_);
}
CsvDateFormat csvDateFormatFromStorage(std::string_view text) {
    return fromTable(kDateFormats, text, CsvDateFormat::auto_);
}
CsvDecimalSeparator csvDecimalSeparatorFromStorage(std::string_view text) {
    return fromTable(kSeparators, text, CsvDecimalSeparator::dot);
}

std::optional<char> delimiterChar(CsvDelimiter d) {
    switch (d) {
        case CsvDelimiter::comma:
            return ',';
        case CsvDelimiter::semicolon:
            return ';';
        case CsvDelimiter::tab:
            return '\t';
        case CsvDelimiter::pipe:
            return '|';
        case CsvDelimiter::auto_:
            break;
    }
    return std::nullopt;
}

// The patterns are label text. Their order and separators tell apart formats such as MM/dd/yyyy
// and dd/MM/yyyy, which can both read 03/04/2024.
std::optional<std::string_view> dateFormatPattern(CsvDateFormat f) {
    switch (f) {
        case CsvDateFormat::auto_:
            return std::nullopt;
        case CsvDateFormat::iso8601:
            return "ISO 8601 — yyyy-MM-ddTHH:mm:ssZ";
        case CsvDateFormat::yearMonthDay:
            return "yyyy-MM-dd";
        case CsvDateFormat::yearMonthDayTime:
            return "yyyy-MM-dd HH:mm:ss";
        case CsvDateFormat::monthDayYear:
            return "MM/dd/yyyy";
        case CsvDateFormat::dayMonthYear:
            return "dd/MM/yyyy";
        case CsvDateFormat::yearSlashMonthDay:
            return "yyyy/MM/dd";
        case CsvDateFormat::compact:
            return "yyyyMMdd";
    }
    return std::nullopt;
}

// Starts from the member defaults and fixes only delimiter and date format, so header, skipped
// rows and decimal separator are the same for each preset.
CsvImportConfig CsvImportConfig::forPreset(CsvFormatPreset preset) {
    CsvImportConfig c;
    c.preset = preset;
    switch (preset) {
        case CsvFormatPreset::quenval:
            c.delimiter = CsvDelimiter::comma;
            c.dateFormat = CsvDateFormat::iso8601;
            break;
        case CsvFormatPreset::interactiveBrokers:
        case CsvFormatPreset::futu:
        case CsvFormatPreset::tiger:
            c.delimiter = CsvDelimiter::comma;
            c.dateFormat = CsvDateFormat::yearMonthDay;
            break;
        // These two keep auto for both the delimiter and the date format.
        case CsvFormatPreset::auto_:
        case CsvFormatPreset::custom:
            break;
    }
    return c;
}

// Tests whether a change is present, not its value, so false and 0 are applied while an unset
// field keeps the current setting.
CsvImportConfig CsvImportConfig::copyWith(const Changes& changes) const {
    CsvImportConfig c = *this;
    if (changes.hasHeader) c.hasHeader = *changes.hasHeader;
    if (changes.skipTopRows) c.skipTopRows = *changes.skipTopRows;
    if (changes.skipBottomRows) c.skipBottomRows = *changes.skipBottomRows;
    if (changes.delimiter) c.delimiter = *changes.delimiter;
    if (changes.dateFormat) c.dateFormat = *changes.dateFormat;
    if (changes.decimalSeparator) c.decimalSeparator = *changes.decimalSeparator;
    return c;
}

// Column order counts, while case and outer spaces do not: " Date " and "Amount" give
// "date|amount". An empty header still takes its place, so two empty headers give "|".
std::string ImportTemplateConfig::fingerprintColumns(const std::vector<std::string>& headers) {
    std::string out;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i) out.push_back('|');
        out += toLowerCase(trimView(headers[i]));
    }
    return out;
}

// The preset is not written, so a template that had another preset than custom does not compare
// equal after a round trip.
nlohmann::ordered_json ImportTemplateConfig::toJson() const {
    nlohmann::ordered_json j;
    j["columnsFingerprint"] = columnsFingerprint;
    j["hasHeader"] = config.hasHeader;
    j["skipTopRows"] = config.skipTopRows;
    j["skipBottomRows"] = config.skipBottomRows;
    j["delimiter"] = std::string(storageValue(config.delimiter));
    j["dateFormat"] = std::string(storageValue(config.dateFormat));
    j["decimalSeparator"] = std::string(storageValue(config.decimalSeparator));
    j["ignoreCommentRows"] = config.ignoreCommentRows;
    auto map = nlohmann::ordered_json::object();
    // Fields are stored by name, not by enum number, so reordering the enum does not change what a
    // saved mapping means.
    for (const auto& [field, column] : mapping.columns()) map[std::string(memberName(field))] = column;
    j["mapping"] = std::move(map);
    return j;
}

ImportTemplateConfig ImportTemplateConfig::fromJson(const nlohmann::json& json) {
    ImportTemplateConfig t;
    // Set before the early return, so JSON that is not an object also gives a custom template,
    // with the other settings at their defaults.
    t.config.preset = CsvFormatPreset::custom;
    if (!json.is_object()) return t;
    std::map<ActivityField, int> columns;
    if (const auto it = json.find("mapping"); it != json.end() && it->is_object()) {
        // A column may be the number 2 or the string "2". An entry with an unknown field name or a
        // column that is not an integer, such as 2.5, is dropped and the rest of the mapping is
        // kept.
        for (const auto& [key, value] : it->items()) {
            const auto field = activityFieldFromName(key);
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            const auto column = parseInt(text);
            if (field && column) columns[*field] = *column;
        }
    }
    t.mapping = ColumnMapping(std::move(columns));
    t.config.hasHeader = notFalse(json, "hasHeader");
    t.config.ignoreCommentRows = notFalse(json, "ignoreCommentRows");
    // A missing value becomes an empty text, which fails to parse and gives 0, as does text such
    // as "abc". A negative number is kept as it is.
    t.config.skipTopRows = parseInt(textOf(json, "skipTopRows").value_or("")).value_or(0);
    t.config.skipBottomRows = parseInt(textOf(json, "skipBottomRows").value_or("")).value_or(0);
    // The names used for missing keys are the first table entries, so a missing key and an unknown
    // name end in the same default.
    t.config.delimiter = csvDelimiterFromStorage(textOf(json, "delimiter").value_or("auto"));
    t.config.dateFormat = csvDateFormatFromStorage(textOf(json, "dateFormat").value_or("auto"));
    t.config.decimalSeparator = csvDecimalSeparatorFromStorage(textOf(json, "decimalSeparator").value_or("dot"));
    t.columnsFingerprint = textOf(json, "columnsFingerprint").value_or("");
    return t;
}

}  // namespace qv
