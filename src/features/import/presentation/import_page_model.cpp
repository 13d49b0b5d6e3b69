/*
 * Turns a parsed CSV file into what the import page shows and decides on, using plain values and
 * no widgets. parseForImportPage drives the first half: it reads the bytes, lays the user's row
 * edits over the rows, lists the issues and counts in one pass. Account matching, readiness and
 * mapping figures then work on that outcome. The second half serves the row editor and the retry
 * of a recorded row, where retryParseResult writes a fingerprint that retryOrigin later takes
 * apart, so the two must agree on its form. Nothing here keeps state between calls.
 */
#include "features/import/presentation/import_page_model.h"

#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/data/csv_parser.h"
#include "features/import/presentation/import_labels.h"
#include "l10n/generated/app_localizations.h"

#include <algorithm>
#include <cmath>

namespace qv {

// Works on a copy of the parse and uses edits as both input and output: afterwards it holds only
// the edits that matched a row. An edit whose row number no longer occurs is never visited and so
// is dropped as well.
ImportParseResult applyRowEdits(const ImportParseResult& parsed, ImportRowEdits& edits) {
    ImportParseResult out = parsed;
    ImportRowEdits kept;
    for (auto& row : out.rows) {
        const auto edit = edits.find(row.row);
        if (edit == edits.end()) continue;
        // Other settings may have moved other data onto this row number: then the edit no longer applies.
        if (edit->second.values != row.values) continue;
        // The draft and the issues change together, since issues of the old draft would keep a
        // corrected row invalid. row.values stays as read, so the same edit matches again at the
        // next parse.
        row.draft = edit->second.draft;
        row.issues = CsvParser::checkDraft(edit->second.draft, row.row);
        kept.insert(*edit);
    }
    edits = std::move(kept);
    return out;
}

std::vector<ImportIssueEntry> collectImportIssues(const ImportParseResult& result) {
    std::vector<ImportIssueEntry> out;
    for (const auto& issue : result.issues) out.push_back({std::nullopt, issue});
    for (const auto& row : result.rows) {
        for (const auto& issue : row.issues) out.push_back({row.row, issue});
        // Without this entry a row that has no draft and no issue would count as an error while
        // the list showed nothing for it.
        if (!row.draft && row.issues.empty()) {
            ImportIssue unknown;
            unknown.code = ImportIssueCode::unknown;
            unknown.row = row.row;
            out.push_back({row.row, unknown});
        }
    }
    return out;
}

ImportParseOutcome parseForImportPage(const QByteArray& bytes, bool tooLarge, const CsvImportConfig& config,
                                      const std::set<ActivityField>& hidden,
                                      const std::optional<ColumnMapping>& mapping, const ImportRowEdits& edits) {
    ImportParseOutcome out;
    // A copy, because applyRowEdits removes entries and the caller's map is const.
    out.edits = edits;
    ImportParseResult parsed;
    if (tooLarge) {
        ImportIssue issue;
        issue.code = ImportIssueCode::fileTooLarge;
        parsed.issues.push_back(issue);
    } else {
        // The view borrows the bytes without copying them. The explicit length keeps a zero byte
        // inside the file from ending the text early.
        parsed = CsvParser::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), config,
                                  hidden, mapping);
    }
    // Without edits the parse is moved into place, which spares the copy of all rows that
    // applyRowEdits makes.
    auto result =
        std::make_shared<ImportParseResult>(out.edits.empty() ? std::move(parsed) : applyRowEdits(parsed, out.edits));
    out.issues = collectImportIssues(*result);
    out.totalRows = result->totalRows;
    // Counts each file issue once, and the loop below adds one per invalid row. A row with two
    // issues therefore gives two entries in out.issues but raises errorCount by one.
    out.errorCount = static_cast<int>(result->issues.size());
    std::set<std::string> seen;
    std::set<std::string> keys;
    for (const auto& row : result->rows) {
        if (!row.isValid()) {
            ++out.errorCount;
            continue;
        }
        ++out.validCount;
        const ActivityDraft& d = *row.draft;
        // The set only detects repeats; the vector keeps the order of the file. Rows in USD, HKD,
        // USD give USD, HKD, where the set alone would give HKD first.
        if (seen.insert(d.currency).second) out.currencies.push_back(d.currency);
        if (d.symbol) {
            // Trimming and upper-casing make " aapl " and "AAPL" share the key "AAPL|USD". A
            // symbol that is blank after trimming adds no key.
            QString symbol = QString::fromStdString(*d.symbol).trimmed().toUpper();
            if (!symbol.isEmpty()) keys.insert(symbol.toStdString() + "|" + d.currency);
        }
    }
    out.hasBlockingErrors = out.errorCount > 0;
    out.symbolKeys.assign(keys.begin(), keys.end());
    out.result = std::move(result);
    return out;
}

// Nothing comes back both when all currencies match and when there is no account, so this alone
// does not show that an import is possible.
std::optional<std::string> mismatchCurrency(const std::optional<AccountRecord>& account,
                                            const std::vector<std::string>& currencies) {
    if (!account) return std::nullopt;
    for (const auto& c : currencies)
        if (c != account->currency) return c;
    return std::nullopt;
}

bool canImport(const ImportReadiness& s, const std::optional<AccountRecord>& account) {
    // The account test has to come before the lambda below, which dereferences it. The count test
    // matters too, because all_of is true for an empty currency list.
    if (s.importing || !s.hasFile || !s.hasResult || !account || s.hasBlockingErrors || s.validCount < 1) return false;
    return std::all_of(s.currencies.begin(), s.currencies.end(),
                       [&](const std::string& c) { return c == account->currency; });
}

std::optional<AccountRecord> findAccount(const std::vector<AccountRecord>& accounts,
                                         const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const auto& a : accounts)
        if (a.id == *id) return a;
    return std::nullopt;
}

// An empty return means "leave the selection alone", not "clear it". With two HKD accounts and the
// second selected, an HKD file keeps the second instead of jumping to the first.
std::optional<std::string> autoSelectAccount(const std::vector<std::string>& currencies,
                                             const std::vector<AccountRecord>& accounts,
                                             const std::optional<std::string>& selectedId) {
    if (currencies.size() != 1) return std::nullopt;
    const auto current = findAccount(accounts, selectedId);
    if (current && current->currency == currencies.front()) return std::nullopt;
    for (const auto& a : accounts)
        if (a.currency == currencies.front()) return a.id;
    return std::nullopt;
}

std::vector<ActivityField> visibleMappingFields(const std::set<ActivityField>& hidden) {
    std::vector<ActivityField> out;
    for (ActivityField f : allActivityFields())
        if (!hidden.count(f)) out.push_back(f);
    return out;
}

QString mappingTitle(const ColumnMapping& mapping, const std::set<ActivityField>& hidden) {
    const auto fields = visibleMappingFields(hidden);
    // Tests whether a column is assigned, not its number, so a field mapped to column 0 counts.
    const auto mapped = std::count_if(fields.begin(), fields.end(), [&](ActivityField f) { return mapping[f]; });
    return QStringLiteral("%1/%2").arg(mapped).arg(fields.size());
}

int readSkipCount(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // A negative number, or one too large for int, also gives 0.
    return ok && n > 0 ? n : 0;
}

int progressPercent(const ImportCommitProgress& progress) {
    return static_cast<int>(std::lround(progress.fraction() * 100.0));
}

QString importPhaseLabel(const AppLocalizations& l, ImportCommitPhase phase) {
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a new phase. The return after the switch serves done.
    switch (phase) {
    case ImportCommitPhase::resolvingAssets:
        return l.importPhaseAssets();
    case ImportCommitPhase::validating:
        return l.importPhaseValidating();
    case ImportCommitPhase::writing:
        return l.importPhaseWriting();
    case ImportCommitPhase::linking:
        return l.importPhaseLinking();
    case ImportCommitPhase::done:
        break;
    }
    return l.importPhaseDone();
}

RowEditTexts rowEditTexts(const ActivityDraft& d) {
    // An absent value becomes an empty text while a zero shows as "0", so the editor tells the two
    // apart.
    auto text = [](const std::optional<Decimal>& v) { return v ? QString::fromStdString(v->toString()) : QString(); };
    return {QString::fromStdString(d.date.dayKey()),
            text(d.quantity),
            text(d.unitPrice),
            text(d.amount),
            text(d.fee),
            text(d.tax)};
}

// The indexes follow the order that rowEditTexts writes. Since an empty field keeps the old value,
// clearing a field cannot remove a number from the draft; entering 0 replaces it.
ActivityDraft readRowEditTexts(const ActivityDraft& draft, const RowEditTexts& texts) {
    auto number = [](const QString& text) -> std::optional<Decimal> {
        QString plain = text.trimmed();
        // Commas count as thousands separators and the point as the decimal sign: "12,000.5" is
        // read as 12000.5.
        plain.remove(QLatin1Char(','));
        if (plain.isEmpty()) return std::nullopt;
        return tryParseDecimal(plain.toStdString());
    };
    const auto date = DateTime::tryParse(texts[0].trimmed().toStdString());
    return draft.copyWith(date ? *date : draft.date, number(texts[1]), number(texts[2]), number(texts[3]),
                          number(texts[4]), number(texts[5]));
}

ImportParseResult retryParseResult(const ActivityDraft& draft, const std::string& runId, int rowNumber) {
    ImportParseResult r;
    ImportRow row;
    row.row = rowNumber;
    row.draft = draft;
    r.rows.push_back(std::move(row));
    r.totalRows = 1;
    r.encoding = "UTF-8";
    r.delimiter = ",";
    // retryOrigin recovers runId from this text, so a change of its form has to be made in both
    // places.
    r.fingerprint = "retry-" + runId + "-" + intText(rowNumber);
    return r;
}

// For a run named "retry" with hash "retry-abc-3", row 3 leads back to run "abc" and gives the row
// ids "abc:3" and this row's own id. Any mismatch leaves the row's own run as the origin.
RetryOrigin retryOrigin(const ImportRunRecord& run, const ImportRunRowRecord& row) {
    std::string origin = run.id;
    const std::string prefix = "retry-";
    // The leading dash belongs to the match: row 3 looks for "-3", which a hash ending in "-13"
    // does not have.
    const std::string suffix = "-" + intText(row.rowNumber);
    if (run.fileName == std::optional<std::string>("retry") && run.fileHash &&
        run.fileHash->size() > prefix.size() + suffix.size() && run.fileHash->starts_with(prefix) &&
        run.fileHash->ends_with(suffix))
        origin = run.fileHash->substr(prefix.size(), run.fileHash->size() - prefix.size() - suffix.size());
    RetryOrigin out{origin, {origin + ":" + intText(row.rowNumber)}};
    // For a row of the file's own run both ids are equal, and the test keeps it from being listed
    // twice.
    if (out.rowIds.front() != row.id) out.rowIds.push_back(row.id);
    return out;
}

RetryMessage retryMessage(const AppLocalizations& l, const ImportCommitResult& result) {
    // Compares with exactly 1 because a retry carries a single row.
    if (result.imported == 1) return {l.importForced(), false};
    if (result.duplicates > 0) return {l.importErrorDuplicate(), true};
    for (const auto& row : result.failedRows)
        if (!row.issues.empty()) return {importIssueMessage(l, row.issues.front()), true};
    // Reached when the result names neither a duplicate nor an issue; a default issue still gives
    // the user a message.
    ImportIssue unknown;
    return {importIssueMessage(l, unknown), true};
}

QString issueEntryText(const AppLocalizations& l, const ImportIssueEntry& entry) {
    const QString message = importIssueMessage(l, entry.issue);
    return entry.row ? l.importIssueRow(*entry.row, message) : message;
}

}  // namespace qv
