#pragma once

// The parse settings of a CSV import, the format presets, and saved templates in their JSON form.

#include "features/import/domain/import_models.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class CsvFormatPreset : std::uint8_t { auto_, quenval, interactiveBrokers, futu, tiger, custom };
enum class CsvDelimiter : std::uint8_t { auto_, comma, semicolon, tab, pipe };
enum class CsvDateFormat : std::uint8_t {
    auto_,
    iso8601,
    yearMonthDay,
    yearMonthDayTime,
    monthDayYear,
    dayMonthYear,
    yearSlashMonthDay,
    compact,
};
enum class CsvDecimalSeparator : std::uint8_t { dot, comma };

std::string_view storageValue(CsvDelimiter d);
std::string_view storageValue(CsvDateFormat f);
std::string_view storageValue(CsvDecimalSeparator s);
// Exact match on the stored string; anything else gives auto, auto and dot.
CsvDelimiter csvDelimiterFromStorage(std::string_view text);
CsvDateFormat csvDateFormatFromStorage(std::string_view text);
CsvDecimalSeparator csvDecimalSeparatorFromStorage(std::string_view text);
// The delimiter's character; none for auto.
std::optional<char> delimiterChar(CsvDelimiter d);
// The pattern label of a date format ("yyyy-MM-dd"); auto has a catalog text of its own and gives nothing.
std::optional<std::string_view> dateFormatPattern(CsvDateFormat f);

struct CsvImportConfig {
    CsvFormatPreset preset = CsvFormatPreset::auto_;
    bool hasHeader = true;
    int skipTopRows = 0;  // negative counts as 0
    int skipBottomRows = 0;
    CsvDelimiter delimiter = CsvDelimiter::auto_;
    CsvDateFormat dateFormat = CsvDateFormat::auto_;
    CsvDecimalSeparator decimalSeparator = CsvDecimalSeparator::dot;
    bool ignoreCommentRows = true;

    static CsvImportConfig forPreset(CsvFormatPreset preset);

    struct Changes {
        std::optional<bool> hasHeader{};
        std::optional<int> skipTopRows{};
        std::optional<int> skipBottomRows{};
        std::optional<CsvDelimiter> delimiter{};
        std::optional<CsvDateFormat> dateFormat{};
        std::optional<CsvDecimalSeparator> decimalSeparator{};
    };
    // The preset and the comment-row switch are always kept.
    CsvImportConfig copyWith(const Changes& changes) const;

    bool operator==(const CsvImportConfig&) const = default;
};

// One saved template: settings, mapping and the header fingerprint of the file it was saved from.
struct ImportTemplateConfig {
    CsvImportConfig config;
    ColumnMapping mapping;
    std::string columnsFingerprint;

    // Headers trimmed, lower case, joined with "|"; empty for no headers.
    static std::string fingerprintColumns(const std::vector<std::string>& headers);
    nlohmann::ordered_json toJson() const;
    // Never fails; the preset of a template read back is custom.
    static ImportTemplateConfig fromJson(const nlohmann::json& json);

    bool operator==(const ImportTemplateConfig&) const = default;
};

}  // namespace qv
