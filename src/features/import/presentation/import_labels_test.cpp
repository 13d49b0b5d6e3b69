/*
 * Checks the label functions against real catalogs, looked up by locale, by comparing whole
 * sentences. The first test covers field names, issue messages and date formats in English and
 * Chinese, including issues that lack their optional details. The second covers run statuses in
 * English and German. A reworded catalog entry therefore fails here even when the mapping is still
 * right.
 */
#include "features/import/presentation/import_labels.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Sets just the code, so the optional details keep their defaults and a test fills in those its
// message needs.
ImportIssue labelIssue(ImportIssueCode code) {
    ImportIssue i;
    i.code = code;
    return i;
}

TEST(ImportLabelsTest, MessagesNameTheirFieldsAndValues) {
    const auto en = lookupAppLocalizations(l10n::Locale(u"en"));
    const auto zh = lookupAppLocalizations(l10n::Locale(u"zh"));
    EXPECT_EQ(importFieldLabel(*en, ActivityField::unitPrice), "Price");
    EXPECT_EQ(importFieldLabel(*zh, ActivityField::type), QString::fromUtf8("类型"));
    EXPECT_EQ(importFieldLabel(*en, ActivityField::sourceGroupId), "Paired transfer");

    // No field is set here, so this pins the fallback to the notes label.
    EXPECT_EQ(importIssueMessage(*en, labelIssue(ImportIssueCode::missingField)), "Notes is required.");
    auto tooMany = labelIssue(ImportIssueCode::tooManyRows);
    tooMany.maxRows = 50000;
    EXPECT_EQ(importIssueMessage(*en, tooMany), "Too many rows (max 50000).");
    auto invalid = labelIssue(ImportIssueCode::invalidDate);
    invalid.field = ActivityField::settlementDate;
    invalid.value = "2024-02-30";
    EXPECT_EQ(importIssueMessage(*en, invalid), "Invalid Settlement date: 2024-02-30");
    auto mismatch = labelIssue(ImportIssueCode::currencyMismatch);
    mismatch.csvCurrency = "USD";
    mismatch.accountCurrency = "HKD";
    EXPECT_EQ(importIssueMessage(*en, mismatch), "CSV currency USD does not match account currency HKD.");
    EXPECT_EQ(importIssueMessage(*en, labelIssue(ImportIssueCode::unknownAccount)), "Select a target account.");
    // Without a value the sentence keeps its trailing space and nothing replaces the missing part.
    EXPECT_EQ(importIssueMessage(*en, labelIssue(ImportIssueCode::invalidType)), "Unknown type: ");

    // The compact pattern has to read the same in both languages.
    for (const auto* l : {en.get(), zh.get()}) EXPECT_EQ(importDateFormatLabel(*l, CsvDateFormat::compact), "yyyyMMdd");
    EXPECT_EQ(importDateFormatLabel(*en, CsvDateFormat::auto_), "Auto detect");

    auto control = labelIssue(ImportIssueCode::invalidText);
    control.field = ActivityField::symbol;
    // The three escaped bytes are one UTF-8 character, and the escape ends at P because P is not a
    // hexadecimal digit. The message must carry the character through unchanged.
    control.value = "AA\xEF\xBF\xBDPL";
    EXPECT_EQ(importIssueMessage(*en, control), QString::fromUtf8("Invalid Symbol: AA\xEF\xBF\xBDPL"));
}

TEST(ImportLabelsTest, RunStatusesAreShownAsLabelsNeverAsTheStoredWord) {
    const auto en = lookupAppLocalizations(l10n::Locale(u"en"));
    const auto de = lookupAppLocalizations(l10n::Locale(u"de"));
    EXPECT_EQ(importRunStatusLabel(*en, "running"), "Running");
    EXPECT_EQ(importRunStatusLabel(*en, "completed"), "Completed");
    EXPECT_EQ(importRunStatusLabel(*en, "failed"), "Failed");
    // A second language shows that the label comes from the catalog and is not the stored word
    // with a capital letter.
    EXPECT_EQ(importRunStatusLabel(*de, "completed"), "Abgeschlossen");
    // A word this program does not know is not shown raw.
    EXPECT_EQ(importRunStatusLabel(*en, "paused"), "Failed");
}

}  // namespace
}  // namespace qv
