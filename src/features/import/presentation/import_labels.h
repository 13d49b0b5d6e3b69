#pragma once

#include "features/import/domain/csv_import_config.h"
#include "features/import/domain/import_models.h"

#include <QString>

#include <string_view>

namespace qv {

class AppLocalizations;

// A field's label in the catalog's language.
QString importFieldLabel(const AppLocalizations& l10n, ActivityField field);
// An issue's message; a message about a field without one names the notes field.
QString importIssueMessage(const AppLocalizations& l10n, const ImportIssue& issue);
QString importDateFormatLabel(const AppLocalizations& l10n, CsvDateFormat format);
// A run's stored status as shown: "running", "completed", and anything else as failed.
QString importRunStatusLabel(const AppLocalizations& l10n, std::string_view status);

}  // namespace qv
