#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace qv {

class Decimal;
namespace l10n {
class Locale;
}

// Process-wide privacy mode: while on, money and quote prices show the mask instead of numbers.
// The root view copies the user's setting in on every build. UI thread only.
bool privacyModeEnabled();
void setPrivacyModeEnabled(bool enabled);

// The text of a missing value and of a hidden amount.
inline const QString kMissingValueText = QStringLiteral("\u2014");
inline const QString kMaskedAmountText = QStringLiteral("\u2022\u2022\u2022\u2022");

// The symbol shown for a currency code (case-insensitive); empty for codes outside the list.
QString currencySymbol(const QString& code);

// The locale the formatters use for a widget: that of its localizations scope, else that of the
// application's window, English without either.
l10n::Locale formattingLocale(const QWidget* context);

struct MoneyFormat {
    int decimalDigits = 2;
    bool signedValue = false;  // "+" before a positive amount
    bool symbol = true;        // false: the amount alone, for a column that shows the code beside it
};

struct PercentFormat {
    std::optional<int> decimalDigits{};  // fixes min and max fraction digits; else the pattern's
    bool signedValue = false;
};

// Amounts are formatted from their exact decimal text (rounded half away from zero), never through
// a double, so large values keep every digit.
//
// "—" for no amount (even in privacy mode); the mask in privacy mode; else the locale's currency
// pattern with the symbol of currencySymbol (the code defaults to CNY; no symbol for unlisted or
// absent codes) and exactly `decimalDigits` fraction digits.
QString formatMoney(const l10n::Locale& locale, const std::optional<Decimal>& amount, const QString& currency = {},
                    MoneyFormat format = {});
QString formatMoney(const QWidget* context, const std::optional<Decimal>& amount, const QString& currency = {},
                    MoneyFormat format = {});

// A fraction (0.05 is 5 %) in the locale's percent pattern; "—" when absent; never masked.
QString formatPercent(const l10n::Locale& locale, std::optional<double> fraction, PercentFormat format = {});
QString formatPercent(const QWidget* context, std::optional<double> fraction, PercentFormat format = {});

// Grouped, up to 8 fraction digits without trailing zeros; with `decimalDigits` (clamped to 0…8)
// exactly that many, except that an all-zero fraction is dropped. Never masked.
QString formatQuantity(const l10n::Locale& locale, const Decimal& quantity, std::optional<int> decimalDigits = {});
QString formatQuantity(const QWidget* context, const Decimal& quantity, std::optional<int> decimalDigits = {});

// The locale's short compact notation (1.2K, 3.4M); never masked, "—" for a value that is not finite.
QString formatCompactNumber(const l10n::Locale& locale, double value);
// The locale's decimal notation with exactly `decimalDigits` (0…8) fraction digits, halves up.
QString formatFixedNumber(const l10n::Locale& locale, double value, int decimalDigits);

// The mask in privacy mode; else the currency pattern with `decimalDigits` or, by default, 4
// fraction digits below 1 in magnitude and 2 from 1 up.
QString formatQuotePrice(const l10n::Locale& locale, const Decimal& price, const QString& currency = {},
                         std::optional<int> decimalDigits = {});
QString formatQuotePrice(const QWidget* context, const Decimal& price, const QString& currency = {},
                         std::optional<int> decimalDigits = {});

}  // namespace qv
