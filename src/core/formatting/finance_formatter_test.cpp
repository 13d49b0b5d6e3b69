/*
 * Pins the formatters' exact output per locale, including separators, symbol position, rounding
 * and signs. Most tests walk a table of cases and print the failing input, since one comparison
 * line serves the whole table. Expected strings follow ICU's locale data, so no-break spaces are
 * spelled out. Privacy mode is process-wide, so a test that turns it on has to turn it off again
 * before the next one runs.
 */
#include "core/formatting/finance_formatter.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "core/money/decimal.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"
#include "support/test_values.h"

namespace qv {
namespace {

// Takes tags with an underscore too, as in "zh_TW" below.
l10n::Locale loc(const char* tag) {
    return l10n::Locale::fromTag(QString::fromLatin1(tag));
}
using test_values::d;

// Restores the process-wide flag whatever a test does.
struct PrivacyGuard {
    // Sets the flag to off, the state the other tests rely on, and not to whatever it was before.
    ~PrivacyGuard() { setPrivacyModeEnabled(false); }
};

// Separators as ICU writes them: NBSP, narrow NBSP.
const QString nbsp = QStringLiteral("\u00A0");
// French groups thousands with the narrow one but puts the ordinary no-break space before the euro
// sign.
const QString nnbsp = QStringLiteral("\u202F");

TEST(FormatMoney, UsesTheLocalePatternWithTheListedSymbols) {
    struct Case {
        const char* locale;
        const char* amount;
        const char* currency;
        QString expected;
    };
    // The rows cover a code in lower case, the unlisted CHF and an empty code, the last two
    // without a symbol. German with CHF also proves that the blank before the absent symbol is
    // gone. The yen row expects two digits, because the format's default of 2 overrides the
    // currency's own.
    const Case cases[] = {
        {"en", "1234.5", "USD", "$1,234.50"},
        {"en", "-1234.5", "USD", "-$1,234.50"},
        {"en", "1234.5", "hkd", "HK$1,234.50"},
        {"en", "1234.5", "CHF", "1,234.50"},
        {"en", "1234.5", "", "1,234.50"},
        {"de", "1234.5", "EUR", "1.234,50" + nbsp + "\u20AC"},
        {"de", "1234.5", "CHF", "1.234,50"},
        {"fr", "1234567.891", "EUR", "1" + nnbsp + "234" + nnbsp + "567,89" + nbsp + "\u20AC"},
        {"zh", "1234.5", "CNY", "\u00A51,234.50"},
        {"zh_TW", "1234.5", "TWD", "NT$1,234.50"},
        {"ja", "1234.5", "JPY", "\u00A51,234.50"},
        {"ko", "1234.5", "KRW", "\u20A91,234.50"},
        {"en", "0.005", "USD", "$0.01"},  // half away from zero
        {"en", "-0.005", "USD", "-$0.01"},
        {"en", "0.0049", "GBP", "\u00A30.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMoney(loc(c.locale), d(c.amount), QString::fromLatin1(c.currency)), c.expected)
            << c.locale << " " << c.amount << " " << c.currency;
}

TEST(FormatMoney, SignDigitsMissingValuesAndExactness) {
    // The plus stands before the symbol, where the pattern also puts the minus.
    EXPECT_EQ(formatMoney(loc("en"), d("12.5"), "USD", {.signedValue = true}), "+$12.50");
    // Zero is neither positive nor negative, so asking for a sign adds none.
    EXPECT_EQ(formatMoney(loc("en"), d("0"), "USD", {.signedValue = true}), "$0.00");
    EXPECT_EQ(formatMoney(loc("en"), d("-3"), "USD", {.signedValue = true}), "-$3.00");
    // Zero digits drop the decimal point as well, and .5678 rounds the 4 up to 5.
    EXPECT_EQ(formatMoney(loc("en"), d("1234.5678"), "USD", {.decimalDigits = 0}), "$1,235");
    EXPECT_EQ(formatMoney(loc("en"), d("1.5"), "EUR", {.decimalDigits = 4}), "\u20AC1.5000");
    EXPECT_EQ(formatMoney(loc("en"), std::nullopt, "USD"), "\u2014");
    // Every digit of an amount beyond what a double holds.
    EXPECT_EQ(formatMoney(loc("en"), d("12345678901234567.89"), "USD"), "$12,345,678,901,234,567.89");
    // Garbage codes are no currency at all, and never reach ICU as one.
    EXPECT_EQ(formatMoney(loc("en"), d("5"), "\u00E9\u00E9\u00E9"), "5.00");
    // Two letters fail the length check, so the amount appears without a symbol, like one with no
    // code.
    EXPECT_EQ(formatMoney(loc("en"), d("5"), "US"), "5.00");
    // Without the symbol, for a column that shows the code beside the amount; the privacy mask still holds.
    EXPECT_EQ(formatMoney(loc("en"), d("2595"), "USD", {.symbol = false}), "2,595.00");
    // Trimming the blank after the number must leave the minus and the grouping in place.
    EXPECT_EQ(formatMoney(loc("de"), d("-1234.5"), "EUR", {.symbol = false}), "-1.234,50");
    setPrivacyModeEnabled(true);
    EXPECT_EQ(formatMoney(loc("en"), d("2595"), "USD", {.symbol = false}), kMaskedAmountText);
    setPrivacyModeEnabled(false);
}

TEST(FormatMoney, PrivacyModeMasksAmountsButNotMissingOnes) {
    // Declared before the flag is turned on, so that its destructor clears the flag on whichever
    // way the test ends.
    PrivacyGuard guard;
    setPrivacyModeEnabled(true);
    EXPECT_EQ(formatMoney(loc("en"), d("1234.5"), "USD"), "\u2022\u2022\u2022\u2022");
    // The missing value is tested ahead of the mask, so the dash shows even in privacy mode.
    EXPECT_EQ(formatMoney(loc("en"), std::nullopt, "USD"), "\u2014");
    EXPECT_EQ(formatQuotePrice(loc("en"), d("0.5"), "USD"), "\u2022\u2022\u2022\u2022");
    // Percentages and quantities stay visible.
    EXPECT_EQ(formatPercent(loc("en"), 0.1234, {.decimalDigits = 1}), "12.3%");
    EXPECT_EQ(formatQuantity(loc("en"), d("3")), "3");
    // Turned off by hand to check that figures come back at once: the mask is decided per call and
    // not kept in a cached formatter.
    setPrivacyModeEnabled(false);
    EXPECT_EQ(formatMoney(loc("en"), d("1"), "USD"), "$1.00");
}

TEST(FormatPercent, PatternDigitsAndSign) {
    EXPECT_EQ(formatPercent(loc("en"), 0.1234, {.decimalDigits = 1}), "12.3%");
    EXPECT_EQ(formatPercent(loc("en"), 0.05), "5%");
    // Without fixed digits the pattern's own count applies, and the plus is still added.
    EXPECT_EQ(formatPercent(loc("en"), 0.05, {.decimalDigits = std::nullopt, .signedValue = true}), "+5%");
    EXPECT_EQ(formatPercent(loc("en"), -0.05, {.decimalDigits = 2, .signedValue = true}), "-5.00%");
    EXPECT_EQ(formatPercent(loc("en"), 0.0, {.decimalDigits = std::nullopt, .signedValue = true}), "0%");
    EXPECT_EQ(formatPercent(loc("de"), 0.1234, {.decimalDigits = 1}), "12,3" + nbsp + "%");
    EXPECT_EQ(formatPercent(loc("fr"), 0.5), "50" + nbsp + "%");
    // Turkish writes the percent sign first, so code that handles the text cannot assume it comes
    // last.
    EXPECT_EQ(formatPercent(loc("tr"), 0.25), "%25");
    EXPECT_EQ(formatPercent(loc("en"), std::nullopt), "\u2014");
    // NaN counts as missing; ICU would otherwise write its own text for it.
    EXPECT_EQ(formatPercent(loc("en"), std::numeric_limits<double>::quiet_NaN()), "\u2014");
}

TEST(FormatPercent, AFigureThatRoundsToZeroHasNoSign) {
    struct Case {
        const char* locale;
        double fraction;
        PercentFormat format;
        QString expected;
    };
    // The fractions sit on both sides of the rounding edge. -0.00001 is -0.001 %, which vanishes
    // at two digits, while 0.0001 is 0.01 %, the smallest step shown, and keeps its sign. -0.004
    // is -0.4 % and vanishes with no fraction digits. The Turkish row checks that zero is
    // recognised with the percent sign in front.
    const std::vector<Case> cases = {
        {"en", -0.00001, {.decimalDigits = 2, .signedValue = true}, "0.00%"},
        {"en", 0.00001, {.decimalDigits = 2, .signedValue = true}, "0.00%"},
        {"en", -0.004, {.decimalDigits = std::nullopt, .signedValue = false}, "0%"},
        {"en", -0.0001, {.decimalDigits = 2, .signedValue = true}, "-0.01%"},
        {"en", 0.0001, {.decimalDigits = 2, .signedValue = true}, "+0.01%"},
        {"de", -0.00001, {.decimalDigits = 2, .signedValue = true}, "0,00" + nbsp + "%"},
        {"tr", -0.00001, {.decimalDigits = 1, .signedValue = true}, "%0,0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatPercent(loc(c.locale), c.fraction, c.format), c.expected)
            << c.locale << " " << c.fraction;
}

TEST(FormatMoney, AnAmountThatRoundsToZeroHasNoSign) {
    EXPECT_EQ(formatMoney(loc("en"), d("-0.004"), "USD", {.signedValue = true}), "$0.00");
    EXPECT_EQ(formatMoney(loc("en"), d("0.004"), "USD", {.signedValue = true}), "$0.00");
    // With no fraction digits the edge lies at one half, so -0.4 becomes zero.
    EXPECT_EQ(formatMoney(loc("en"), d("-0.4"), "USD", {.decimalDigits = 0}), "$0");
    // Exactly half a cent rounds away from zero, so a cent remains and so does its sign.
    EXPECT_EQ(formatMoney(loc("en"), d("-0.005"), "USD", {.signedValue = true}), "-$0.01");
    EXPECT_EQ(formatMoney(loc("en"), d("0.005"), "USD", {.signedValue = true}), "+$0.01");
}

TEST(FormatQuantity, TrimsZerosAndGroups) {
    struct Case {
        const char* locale;
        const char* quantity;
        std::optional<int> digits;
        QString expected;
    };
    // With two digits 12.004 rounds to 12.00 and loses its zero fraction, while 12.50 keeps both
    // places. Digits of 12 and -3 check the clamp to 8 and 0. The row 12.5 without digits tells
    // half up from half even, which would give 12. The last quantity has 21 digits, more than a
    // double can carry.
    const Case cases[] = {
        {"en", "3", std::nullopt, "3"},
        {"en", "1234.123456789", std::nullopt, "1,234.12345679"},
        {"en", "0.00000001", std::nullopt, "0.00000001"},
        {"en", "-2500.5", std::nullopt, "-2,500.5"},
        {"en", "12", 2, "12"},
        {"en", "12.5", 2, "12.50"},
        {"en", "12.004", 2, "12"},
        {"en", "12.5", 0, "13"},
        {"en", "1.123456789", 12, "1.12345679"},
        {"en", "1.5", -3, "2"},
        {"de", "1234.5", 2, "1.234,50"},
        {"de", "1234", 2, "1.234"},
        {"fr", "1234.25", std::nullopt, "1" + nnbsp + "234,25"},
        {"en", "123456789012345678.123", std::nullopt, "123,456,789,012,345,678.123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatQuantity(loc(c.locale), d(c.quantity), c.digits), c.expected) << c.locale << " " << c.quantity;
}

// Covers both sides of the limit at 1, a negative price, explicit digits and a price without a
// currency.
TEST(FormatQuotePrice, DefaultDigitsFollowTheMagnitude) {
    EXPECT_EQ(formatQuotePrice(loc("en"), d("0.5"), "USD"), "$0.5000");
    EXPECT_EQ(formatQuotePrice(loc("en"), d("-0.5"), "USD"), "-$0.5000");
    EXPECT_EQ(formatQuotePrice(loc("en"), d("1"), "USD"), "$1.00");
    EXPECT_EQ(formatQuotePrice(loc("en"), d("187.456"), "HKD", 3), "HK$187.456");
    EXPECT_EQ(formatQuotePrice(loc("en"), d("10"), ""), "10.00");
}

TEST(Formatters, TakeTheLocaleOfTheWidgetsPlace) {
    QWidget root;
    l10n::LocalizationsScope scope(&root, l10n::Locale(u"de"), AppLocalizations::localizationsDelegates());
    // Created after its parent and so destroyed first; a Qt parent deletes the children it still
    // has, which must not happen to one on the stack.
    QWidget child(&root);
    EXPECT_EQ(formatMoney(&child, d("1234.5"), "USD"), "1.234,50" + nbsp + "$");
    EXPECT_EQ(formatQuantity(&child, d("0.5")), "0,5");
    // Has no parent and so no scope above it, which leads to the English format below.
    QWidget lonely;
    EXPECT_EQ(formatMoney(&lonely, d("1234.5"), "USD"), "$1,234.50");
    EXPECT_EQ(currencySymbol("twd"), "NT$");
    // A code outside the list gives an empty string and not the code itself.
    EXPECT_EQ(currencySymbol("XAU"), "");
}

}  // namespace
}  // namespace qv
