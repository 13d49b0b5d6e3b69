#pragma once

// The import CSV schema: how header, type and exchange texts are normalised and recognised, the header
// names of every field, the column order of files without a header row, and the exchange guess.

#include "features/import/domain/import_models.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Trimmed, lower case, without a leading BOM; runs of white space and "-" as one "_", brackets removed,
// runs of "_" as one, no "_" at either end.
std::string normalizeCsvToken(std::string_view text);

// The normalised header texts a field answers to besides its header key.
const std::set<std::string>& headerAliases(ActivityField field);
// Whether a header text (as read) names the field.
bool headerMatches(std::string_view header, ActivityField field);

// The fields of a file without a header row, column by column (23; subtype has no position).
const std::vector<ActivityField>& positionalLayout();

std::optional<ActivityType> parseActivityType(std::string_view text);
std::optional<InstrumentType> parseInstrumentType(std::string_view text);

// A known exchange name or short code as its code, or a four-letter text as a MIC; else nothing.
std::optional<std::string> normalizeExchangeMic(std::string_view text);
// The exchange of a CNY six-digit code, a HKD five-digit code or a USD letter symbol.
std::optional<std::string> inferExchangeMic(std::string_view currency, std::string_view symbol);

// The mapping from header texts: the first matching column for each field not excluded; without a header
// row, each field of the positional layout at its position.
ColumnMapping autoMapColumns(const std::vector<std::string>& headers, const std::set<ActivityField>& excluded,
                             bool hasHeader);

}  // namespace qv
