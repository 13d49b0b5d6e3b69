#pragma once

#include "features/import/domain/csv_import_config.h"
#include "features/import/domain/import_models.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// Caches of the recognised texts of one file: most files repeat a handful of type and status texts.
struct TextCaches {
    std::unordered_map<std::string, std::optional<ActivityType>> types;
    std::unordered_map<std::string, std::optional<InstrumentType>> instruments;
    std::unordered_map<std::string, std::optional<std::string>> exchanges;

    std::optional<ActivityType> type(const std::string& text);
    std::optional<InstrumentType> instrument(const std::string& text);
    std::optional<std::string> exchange(const std::string& text);
};

// One data row of a file as a draft and its issues.
struct RowReader {
    const ColumnMapping& mapping;
    const CsvImportConfig& config;
    const std::set<ActivityField>& excluded;
    TextCaches& caches;

    std::optional<std::string> value(const std::vector<std::string>& cells, ActivityField field) const;

    ImportRow read(int rowNumber, std::vector<std::string> cells) const;
};

// What the figures of a row must hold for its type; `amount` as read, before its sign is dropped. The reader
// and the row editors both run it, so an edited draft passes the same checks as one read from the file.
void checkFigures(ActivityType type, const std::optional<std::string>& typeText, const std::optional<std::string>& symbol,
                  const std::optional<Decimal>& quantity, const std::optional<Decimal>& unitPrice,
                  const std::optional<Decimal>& amount, const std::optional<Decimal>& splitRatio, const Decimal& fee,
                  const Decimal& tax, int rowNumber, std::vector<ImportIssue>& issues);
// Symbols, ids and account names with control characters are rejected.
void checkIdentifiers(const ActivityDraft& d, int row, std::vector<ImportIssue>& issues);

}  // namespace qv
