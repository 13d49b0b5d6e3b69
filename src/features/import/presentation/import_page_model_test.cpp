/*
 * Checks the import page's rules on real CsvParser output and on small hand-built records, without
 * creating a widget. The first tests follow a row edit from the editor's texts through
 * readRowEditTexts to applyRowEdits, including the case where the edit must be dropped. The next
 * ones cover the figures of a whole parse, readiness, account choice and mapping counts. The last
 * two deal with retries: the message shown, and the way back from a retry's fingerprint to the
 * file's run. Most cases sit in tables whose label is printed when a check fails.
 */
#include "features/import/presentation/import_page_model.h"
#include "core/text/number_text.h"

#include "features/import/data/activity_import_service.h"
#include "features/import/data/csv_parser.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Fixes the column order for all CSV rows below. It takes up the first line, so the first data row
// has number 2.
const char* const kPageModelHeader = "date,type,symbol,quantity,price,amount,currency\n";

// The rows come without a header, each ending in a newline.
ImportParseResult pageModelParse(const std::string& rows, CsvImportConfig config = {}) {
    return CsvParser::parse(kPageModelHeader + rows, config);
}

AccountRecord pageModelAccount(const char* id, const char* currency) {
    AccountRecord a;
    a.id = id;
    a.name = id;
    a.currency = currency;
    return a;
}

const AppLocalizations& pageModelEnglish() {
    // The static keeps the object alive for the whole run, so the returned reference stays valid
    // and the lookup happens once.
    static const auto english = lookupAppLocalizations(l10n::Locale(u"en"));
    return *english;
}

TEST(ImportPageModel, AnEditedRowPassesTheReadersChecksBeforeItCountsAsValid) {
    // Set before any date is parsed, so that the expected days do not depend on the machine's own
    // zone.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    // The buy lacks its quantity and the deposit is complete, so the blocking state checked below
    // depends on the first row alone.
    const auto parsed = pageModelParse("2024-05-02,BUY,AAPL,,10,,USD\n2024-05-03,DEPOSIT,,,,100,USD\n");
    ASSERT_FALSE(parsed.rows[0].isValid());
    // A row that fails the checks can still hold a draft, and that draft is what the editor starts
    // from.
    const ActivityDraft draft = *parsed.rows[0].draft;

    // Saving the editor with the quantity still empty leaves the buy without a quantity: it stays invalid.
    ImportRowEdits edits{{parsed.rows[0].row, {parsed.rows[0].values, readRowEditTexts(draft, rowEditTexts(draft))}}};
    auto result = applyRowEdits(parsed, edits);
    // Stops the test here if the list is empty, since the next line indexes into it.
    ASSERT_EQ(result.rows[0].issues.size(), 1u);
    EXPECT_EQ(result.rows[0].issues[0].code, ImportIssueCode::quantityRequired);
    EXPECT_TRUE(result.hasBlockingErrors());

    // With a quantity the row is valid and carries the edit.
    RowEditTexts texts = rowEditTexts(draft);
    // Index 1 is the quantity.
    texts[1] = "3";
    // Built anew from the untouched parse, because applyRowEdits rewrites the map it is given.
    edits = {{parsed.rows[0].row, {parsed.rows[0].values, readRowEditTexts(draft, texts)}}};
    result = applyRowEdits(parsed, edits);
    EXPECT_TRUE(result.rows[0].isValid());
    EXPECT_EQ(result.rows[0].draft->quantity, Decimal(3));
    // The edit is still attached, so it would apply again at the next parse.
    EXPECT_EQ(edits.size(), 1u);
    EXPECT_FALSE(result.hasBlockingErrors());
}

TEST(ImportPageModel, AnEditIsDroppedWhenOtherDataMovesOntoItsRowNumber) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    // Both rows are buys, but their cells differ, and that difference is what tells the edit it is
    // on the wrong row.
    const auto parsed = pageModelParse("2024-05-02,BUY,AAPL,,10,,USD\n2024-05-03,BUY,MSFT,2,20,,USD\n");
    const ImportRow& first = parsed.rows[0];
    RowEditTexts texts = rowEditTexts(*first.draft);
    texts[1] = "3";
    // This edit would be accepted on the original parse; only the move below makes it invalid.
    ImportRowEdits edits{{first.row, {first.values, readRowEditTexts(*first.draft, texts)}}};

    // Other settings put the MSFT row on the edited row's number.
    ImportParseResult moved = parsed;
    moved.rows[0] = parsed.rows[1];
    // The number has to match the edited row. Otherwise the lookup would miss and the comparison
    // of the cells would not be tested.
    moved.rows[0].row = first.row;
    moved.rows.pop_back();
    const auto result = applyRowEdits(moved, edits);
    EXPECT_EQ(result.rows[0].draft->symbol, std::optional<std::string>("MSFT"));
    // The 2 comes from the file; a 3 here would mean the AAPL edit had landed on MSFT.
    EXPECT_EQ(result.rows[0].draft->quantity, Decimal(2));
    EXPECT_TRUE(edits.empty());
}

TEST(ImportPageModel, TheRowEditorKeepsValuesItCannotRead) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    const auto parsed = pageModelParse("2024-05-02,BUY,AAPL,5,10,50,USD\n");
    const ActivityDraft draft = *parsed.rows[0].draft;
    const RowEditTexts shown = rowEditTexts(draft);
    EXPECT_EQ(shown[0], "2024-05-02");
    EXPECT_EQ(shown[1], "5");
    // The header has no tax column, yet the draft holds a zero, which shows as "0" and not as an
    // empty text.
    EXPECT_EQ(shown[5], "0");

    // The table has no expected unit price because no case enters a readable one: the texts are
    // "", "x" and "", so the draft's price must survive each time.
    struct Case {
        const char* what;
        RowEditTexts texts;
        DateTime date;
        std::optional<Decimal> quantity;
        std::optional<Decimal> amount;
    } cases[] = {
        {"empty fields keep", {"", "", "", "", "", ""}, draft.date, Decimal(5), Decimal(50)},
        {"words keep", {"soon", "many", "x", "lots", "", ""}, draft.date, Decimal(5), Decimal(50)},
        {"numbers with thousands commas",
         {"2024-06-01", "1,200", "", "12,000.5", "", ""},
         DateTime::local(2024, 6, 1),
         Decimal(1200),
         Decimal::fromText("12000.5")},
    };
    for (const auto& c : cases) {
        const ActivityDraft edited = readRowEditTexts(draft, c.texts);
        // Compares calendar days, which is what the editor shows and reads, and not the time of
        // day.
        EXPECT_EQ(edited.date.dayKey(), c.date.dayKey()) << c.what;
        EXPECT_EQ(edited.quantity, c.quantity) << c.what;
        EXPECT_EQ(edited.amount, c.amount) << c.what;
        EXPECT_EQ(edited.unitPrice, draft.unitPrice) << c.what;
    }
}

TEST(ImportPageModel, IssueEntriesCountsAndReadiness) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    QByteArray bytes(kPageModelHeader);
    // Two good rows in different currencies and one with an unreadable date, which ends up as row
    // 4 because the header is row 1.
    bytes += "2024-05-02,BUY,AAPL,1,10,,USD\n2024-05-03,BUY,0700,1,10,,HKD\nnot a date,BUY,X,1,1,,USD\n";
    const auto outcome = parseForImportPage(bytes, false, {}, {}, std::nullopt, {});
    EXPECT_EQ(outcome.totalRows, 3);
    EXPECT_EQ(outcome.validCount, 2);
    EXPECT_EQ(outcome.errorCount, 1);
    EXPECT_TRUE(outcome.hasBlockingErrors);
    // Currencies keep the order of the file, whereas the symbol keys below are sorted, which puts
    // "0700|HKD" before "AAPL|USD".
    EXPECT_EQ(outcome.currencies, (std::vector<std::string>{"USD", "HKD"}));
    EXPECT_EQ(outcome.symbolKeys, (std::vector<std::string>{"0700|HKD", "AAPL|USD"}));
    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].row, std::optional<int>(4));
    // Looks at the prefix only, so the wording of the issue itself can change freely.
    EXPECT_EQ(issueEntryText(pageModelEnglish(), outcome.issues[0]).left(7), "Row 4: ");

    const auto usd = pageModelAccount("u", "USD");
    EXPECT_EQ(mismatchCurrency(usd, outcome.currencies), std::optional<std::string>("HKD"));
    EXPECT_EQ(mismatchCurrency(std::nullopt, outcome.currencies), std::nullopt);

    // The values in order: importing, has file, has result, blocking errors, valid count,
    // currencies. This is the accepted state that the refused cases start from.
    ImportReadiness ready{false, true, true, false, 3, {"USD"}};
    EXPECT_TRUE(canImport(ready, usd));
    // Each case spoils the accepted state in one respect. The one without a valid row also empties
    // the currencies, as a parse would, so the refusal has to come from the count.
    struct Case {
        const char* what;
        ImportReadiness state;
        std::optional<AccountRecord> account;
    } refused[] = {
        {"importing", {true, true, true, false, 3, {"USD"}}, usd},
        {"no file", {false, false, true, false, 3, {"USD"}}, usd},
        {"blocking errors", {false, true, true, true, 3, {"USD"}}, usd},
        {"no valid row", {false, true, true, false, 0, {}}, usd},
        {"no account", ready, std::nullopt},
        {"other currency", {false, true, true, false, 3, {"USD", "HKD"}}, usd},
    };
    for (const auto& c : refused) EXPECT_FALSE(canImport(c.state, c.account)) << c.what;

    // A file too large to load reports that alone.
    const auto big = parseForImportPage({}, true, {}, {}, std::nullopt, {});
    ASSERT_EQ(big.issues.size(), 1u);
    EXPECT_EQ(big.issues[0].issue.code, ImportIssueCode::fileTooLarge);
    EXPECT_TRUE(big.hasBlockingErrors);
}

TEST(ImportPageModel, TheAccountFollowsASingleCurrency) {
    const std::vector<AccountRecord> accounts{pageModelAccount("a", "USD"), pageModelAccount("b", "HKD"),
                                              pageModelAccount("c", "HKD")};
    // "a" is in USD, so the choice moves to "b", the first of the two HKD accounts in the list.
    EXPECT_EQ(autoSelectAccount({"HKD"}, accounts, "a"), std::optional<std::string>("b"));
    // "c" already has the currency and stays selected although "b" comes earlier.
    EXPECT_EQ(autoSelectAccount({"HKD"}, accounts, "c"), std::nullopt);
    // Two currencies name no single account, even though the selected one matches one of them.
    EXPECT_EQ(autoSelectAccount({"HKD", "USD"}, accounts, "a"), std::nullopt);
    EXPECT_EQ(autoSelectAccount({"EUR"}, accounts, "a"), std::nullopt);
    // With nothing selected yet, a match is still chosen.
    EXPECT_EQ(autoSelectAccount({"USD"}, accounts, std::nullopt), std::optional<std::string>("a"));
}

TEST(ImportPageModel, MappingTitleAndProgressPercent) {
    // Column 0 is used on purpose: it must count as mapped. The exchange rate is one of the
    // advanced fields, so hiding those lowers the mapped count from 3 to 2 and the total from 24
    // to 11.
    const ColumnMapping mapping({{ActivityField::date, 0}, {ActivityField::type, 1}, {ActivityField::fxRate, 2}});
    EXPECT_EQ(mappingTitle(mapping, CsvParser::advancedFields()), "2/11");
    EXPECT_EQ(mappingTitle(mapping, {}), "3/24");
    EXPECT_EQ(visibleMappingFields(CsvParser::advancedFields()).size(), 11u);

    // 1 of 8 is 12.5 percent and must round up to 13. The cases with a total of 0 show that the
    // phase decides there: 100 when done, 0 while validating.
    struct Case {
        ImportCommitPhase phase;
        int done, total, percent;
    } cases[] = {{ImportCommitPhase::writing, 1, 3, 33},
                 {ImportCommitPhase::writing, 1, 8, 13},
                 {ImportCommitPhase::done, 0, 0, 100},
                 {ImportCommitPhase::validating, 0, 0, 0},
                 {ImportCommitPhase::writing, 3, 3, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(progressPercent({c.phase, c.done, c.total, std::nullopt}), c.percent) << c.done << "/" << c.total;

    EXPECT_EQ(readSkipCount(""), 0);
    EXPECT_EQ(readSkipCount("12"), 12);
    EXPECT_EQ(readSkipCount("x"), 0);
}

TEST(ImportPageModel, ARetrySaysWhatHappenedToTheRow) {
    const AppLocalizations& l = pageModelEnglish();
    ImportCommitResult imported;
    imported.imported = 1;
    EXPECT_EQ(retryMessage(l, imported).text, "Row imported");
    EXPECT_FALSE(retryMessage(l, imported).isError);

    // A skipped duplicate counts as an error for the user, because the row was not imported by
    // this retry.
    ImportCommitResult duplicate;
    duplicate.duplicates = 1;
    EXPECT_EQ(retryMessage(l, duplicate).text, "Already imported; skipped.");
    EXPECT_TRUE(retryMessage(l, duplicate).isError);

    ImportCommitResult rejected;
    rejected.failed = 1;
    ImportRow row;
    row.row = 4;
    ImportIssue oversell;
    oversell.code = ImportIssueCode::oversell;
    row.issues.push_back(oversell);
    // The message is taken from the failed row's first issue; the failed count alone would lead to
    // the general message.
    rejected.failedRows.push_back(row);
    EXPECT_EQ(retryMessage(l, rejected).text, "Sell quantity exceeds the current position.");
    EXPECT_TRUE(retryMessage(l, rejected).isError);

    // The run id contains a dash itself, so the fingerprint has dashes both inside the id and
    // around it.
    const auto retry = retryParseResult(ActivityDraft{}, "run-1", 7);
    ASSERT_EQ(retry.rows.size(), 1u);
    EXPECT_EQ(retry.rows[0].row, 7);
    EXPECT_EQ(retry.fingerprint, "retry-run-1-7");
    // A retry starts from a recorded draft, so there are no raw cells to carry.
    EXPECT_TRUE(retry.rows[0].values.empty());
}

// Every retry of one file row, also one started from a retry's own run, goes back to the file's run.
TEST(ImportPageModel, ARetryGoesBackToTheRowOfTheFile) {
    auto run = [](std::string id, std::optional<std::string> fileName, std::optional<std::string> hash) {
        ImportRunRecord r;
        r.id = std::move(id);
        r.fileName = std::move(fileName);
        r.fileHash = std::move(hash);
        return r;
    };
    auto row = [](std::string runId, int number) {
        ImportRunRowRecord r;
        // The same "run:row" form that retryOrigin builds; with another form the first case would
        // list two ids instead of one.
        r.id = runId + ":" + intText(number);
        r.runId = runId;
        r.rowNumber = number;
        return r;
    };
    // An id full of dashes shows that the run is found by cutting off both ends of the hash, not
    // by splitting at a dash.
    const std::string file = "0f3c2b9e-1111-4aaa-8bbb-123456789abc";
    // The second case lists two ids, the file's row first and then the retry's own. The third
    // shares only the file name with a retry, and its hash has another form. In the fourth the
    // hash ends in "-3" while row 13 looks for "-13", so the row stays with its own run.
    struct Case {
        const char* name;
        ImportRunRecord run;
        ImportRunRowRecord row;
        RetryOrigin origin;
    };
    for (const auto& c : std::vector<Case>{
             {"a row of the file's run", run(file, std::nullopt, "1a47e90b"), row(file, 3), {file, {file + ":3"}}},
             {"a row of a retry's run", run("r1", "retry", "retry-" + file + "-3"), row("r1", 3),
              {file, {file + ":3", "r1:3"}}},
             {"a file named retry by the user", run("r2", "retry", "9ac31b07"), row("r2", 3), {"r2", {"r2:3"}}},
             {"another row number than the retry's", run("r3", "retry", "retry-" + file + "-3"), row("r3", 13),
              {"r3", {"r3:13"}}},
         }) {
        // Adds the case name to a failure, since all cases share the one check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retryOrigin(c.run, c.row), c.origin);
    }
}

}  // namespace
}  // namespace qv
