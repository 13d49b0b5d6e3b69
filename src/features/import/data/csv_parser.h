#pragma once

// Reads the bytes of a CSV file into drafts with their issues. Pure: no state, nothing written, and no
// content of the file makes it throw.

#include "core/files/csv_file_limit.h"
#include "features/import/domain/csv_import_config.h"
#include "features/import/domain/import_models.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const TimeOfDay&) const = default;
};

class CsvParser {
public:
    static constexpr std::size_t kMaxBytes = kMaxCsvFileBytes;
    static constexpr int kMaxRows = 50000;

    // The fields the import page hides while its advanced fields are off.
    static const std::set<ActivityField>& advancedFields();

    // Without a mapping the columns are mapped from the headers; excluded fields are removed either way.
    static ImportParseResult parse(std::string_view bytes, const CsvImportConfig& config,
                                   const std::set<ActivityField>& excluded = {},
                                   const std::optional<ColumnMapping>& mapping = std::nullopt);

    // The checks of a row's figures for its type, on a draft that did not come from the reader (an edited row).
    static std::vector<ImportIssue> checkDraft(const ActivityDraft& draft, int row);

    // A number cell: white space, currency marks and codes removed; "(…)" and a leading "-" negative.
    static std::optional<Decimal> parseDecimal(std::string_view text, CsvDecimalSeparator separator);
    // A date cell as local midnight of its day.
    static std::optional<DateTime> parseDate(std::string_view text, CsvDateFormat format);
    // "H:mm" or "H:mm:ss", with an optional trailing AM or PM; other trailing text is ignored.
    static std::optional<TimeOfDay> parseTime(std::string_view text);
};

// FNV-1a (32 bits) of the bytes in 8 lower-case hexadecimal digits.
std::string importFingerprint(std::string_view bytes);

}  // namespace qv
