#pragma once

// The rules of the import page and the run detail page, free of widgets: what a parse leaves on the page,
// which issues are listed, when importing is possible, and how an edited row is read and checked.

#include "core/database/tables/account_records.h"
#include "core/database/tables/import_run_records.h"
#include "features/import/domain/csv_import_config.h"
#include "features/import/domain/import_models.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;
struct ImportCommitProgress;
struct ImportCommitResult;

// One line of the page's issue list: the row (absent for an issue of the whole file) and the issue.
struct ImportIssueEntry {
    std::optional<int> row;
    ImportIssue issue;
    bool operator==(const ImportIssueEntry&) const = default;
};

// A row the user edited: the raw cells the row had when it was edited, and the edited draft. The edit holds
// only while the row at that number still has those cells.
struct ImportRowEdit {
    std::vector<std::string> values;
    ActivityDraft draft;
};
using ImportRowEdits = std::map<int, ImportRowEdit>;

// What one parse leaves on the page, computed off the UI thread so that no count walks the rows there.
struct ImportParseOutcome {
    std::shared_ptr<const ImportParseResult> result;
    std::vector<ImportIssueEntry> issues;
    int validCount = 0;
    int errorCount = 0;
    int totalRows = 0;
    bool hasBlockingErrors = false;
    std::vector<std::string> currencies;  // of the valid rows, first seen first
    std::vector<std::string> symbolKeys;  // "SYMBOL|currency" of the valid rows, ascending
    ImportRowEdits edits;                 // the edits still attached to their rows
};

// The whole parse of the page: the file (or its too-large mark), then the row edits and the page's figures.
ImportParseOutcome parseForImportPage(const QByteArray& bytes, bool tooLarge, const CsvImportConfig& config,
                                      const std::set<ActivityField>& hidden,
                                      const std::optional<ColumnMapping>& mapping, const ImportRowEdits& edits);

// Puts each edit in place of its row when the row still has the cells it was edited on; the edited row
// carries the issues the reader's checks find in the edited draft. Edits whose row changed are dropped.
ImportParseResult applyRowEdits(const ImportParseResult& parsed, ImportRowEdits& edits);

// File issues first, then each row's issues in order; a row with neither draft nor issue is listed as unknown.
std::vector<ImportIssueEntry> collectImportIssues(const ImportParseResult& result);

// The first CSV currency that differs from the account's.
std::optional<std::string> mismatchCurrency(const std::optional<AccountRecord>& account,
                                            const std::vector<std::string>& currencies);

struct ImportReadiness {
    bool importing = false;
    bool hasFile = false;
    bool hasResult = false;
    bool hasBlockingErrors = false;
    int validCount = 0;
    std::vector<std::string> currencies;
};
bool canImport(const ImportReadiness& state, const std::optional<AccountRecord>& account);

// The account the page switches to for a file whose valid rows have exactly one currency: nothing when the
// current target already has it or no account does.
std::optional<std::string> autoSelectAccount(const std::vector<std::string>& currencies,
                                             const std::vector<AccountRecord>& accounts,
                                             const std::optional<std::string>& selectedId);

// The first account of the list with the id.
std::optional<AccountRecord> findAccount(const std::vector<AccountRecord>& accounts,
                                         const std::optional<std::string>& id);

// The fields the mapping card offers: all of them in declared order, without the hidden ones.
std::vector<ActivityField> visibleMappingFields(const std::set<ActivityField>& hidden);
// "8/11": the visible fields with a column, and the visible fields.
QString mappingTitle(const ColumnMapping& mapping, const std::set<ActivityField>& hidden);

// A skip field's text as a count: 0 when empty or not a number.
int readSkipCount(const QString& text);

// The bottom bar's percentage: the progress fraction times 100, rounded half away from zero.
int progressPercent(const ImportCommitProgress& progress);
QString importPhaseLabel(const AppLocalizations& l10n, ImportCommitPhase phase);

// The six texts of a row editor, in order: date, quantity, unit price, amount, fee, tax.
using RowEditTexts = std::array<QString, 6>;
RowEditTexts rowEditTexts(const ActivityDraft& draft);
// The draft with the texts read back: a date that does not read, or a number field that is empty or not a
// number, keeps the draft's value.
ActivityDraft readRowEditTexts(const ActivityDraft& draft, const RowEditTexts& texts);

// The one-row parse that retries a recorded row under its own fingerprint.
ImportParseResult retryParseResult(const ActivityDraft& draft, const std::string& runId, int rowNumber);
// Where a retry of a recorded row goes back to: the run of the file the row came from (a row of a retry's
// own run leads to the row it retried), so that every retry of one file row shares one fingerprint, and the
// row records to mark once the row is imported.
struct RetryOrigin {
    std::string runId;
    std::vector<std::string> rowIds;
    bool operator==(const RetryOrigin&) const = default;
};
RetryOrigin retryOrigin(const ImportRunRecord& run, const ImportRunRowRecord& row);
// What a retry tells the user: imported, skipped as a duplicate, or the issue that rejected the row again.
struct RetryMessage {
    QString text;
    bool isError = false;
};
RetryMessage retryMessage(const AppLocalizations& l10n, const ImportCommitResult& result);

// The line of an issue entry: "Row 3: …" or the file issue's message alone.
QString issueEntryText(const AppLocalizations& l10n, const ImportIssueEntry& entry);

}  // namespace qv
