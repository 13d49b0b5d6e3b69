/*
 * Turns exact decimals and doubles into localized text for money, percentages, quantities and
 * quote prices with ICU. Decimals travel as text through formatExact into a DecimalFormat that is
 * built once per key and kept in a per-thread cache; doubles go straight to ICU's number calls.
 * The public functions settle missing, non-finite or masked values first, then clamp the digits,
 * then format. Overloads taking a widget look up its locale and forward to the ones taking a
 * locale. When ICU fails, the text falls back to plain unlocalized digits. The privacy flag is the
 * one piece of state shared between threads.
 */
#include "core/formatting/finance_formatter.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"

namespace qv {

namespace {

std::atomic<bool> g_privacy{false};

enum class Kind { currency, percent, quantity };

// Joins the parts in the order ICU parses them: language, script, country. Empty parts are left
// out together with their underscore, so zh, Hant and TW give "zh_Hant_TW", while de alone gives
// "de".
icu::Locale icuLocale(const l10n::Locale& locale) {
    const std::string language = locale.languageCode().toStdString();
    const std::string country = locale.countryCode().toStdString();
    const std::string script = locale.scriptCode().toStdString();
    std::string id = language;
    if (!script.empty()) id += "_" + script;
    if (!country.empty()) id += "_" + country;
    return icu::Locale::createCanonical(id.c_str());
}

// Both libraries store UTF-16, so the units are copied over unconverted. The length is passed
// because ICU's buffer need not end in a null; the copy lets the ICU string be a temporary.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The reverse copy, again by explicit length, which ICU takes as a 32-bit count.
icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Three ASCII letters, upper-cased; anything else is not a currency code ICU should see.
std::optional<QString> isoCode(const QString& code) {
    // " usd " becomes "USD", while "US" and three accented letters give nullopt, which
    // currencyText replaces with CNY.
    const QString upper = code.trimmed().toUpper();
    if (upper.size() != 3) return std::nullopt;
    for (QChar c : upper)
        if (c < u'A' || c > u'Z') return std::nullopt;
    return upper;
}

// ICU patterns separate number and symbol with no-break spaces, so an ordinary space test in ASCII
// would miss them.
bool isBlank(QChar c) {
    return c.isSpace() || c == QChar(0x00A0) || c == QChar(0x202F) || c == QChar(0x2007);
}

// Works from both ends only, so blanks that group digits stay: a French "1 234,50 " loses its last
// blank and keeps the one after the 1. Empty or wholly blank text gives an empty string.
QString trimBlanks(QString text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Formatters are costly to create; each thread keeps the ones it made, bounded.
class FormatterCache {
public:
    // Null on a miss. The cache keeps ownership, so the pointer is good only until put clears or
    // replaces the entry.
    icu::DecimalFormat* get(const std::string& key) {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second.get();
    }
    icu::DecimalFormat* put(const std::string& key, std::unique_ptr<icu::DecimalFormat> format) {
        // A full cache is emptied at once instead of dropping one entry, which destroys the
        // formatters handed out earlier on this thread. Callers here finish with a pointer before
        // they ask for another formatter; keep it that way.
        if (map_.size() >= 256) map_.clear();
        return (map_[key] = std::move(format)).get();
    }

private:
    std::map<std::string, std::unique_ptr<icu::DecimalFormat>> map_;
};

FormatterCache& cache() {
    // One cache per thread needs no lock, and no DecimalFormat is used by two threads at a time.
    thread_local FormatterCache c;
    return c;
}

std::unique_ptr<icu::DecimalFormat> create(const icu::Locale& locale, UNumberFormatStyle style) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createInstance(locale, style, status));
    if (U_FAILURE(status) || !nf) return nullptr;
    auto* df = dynamic_cast<icu::DecimalFormat*>(nf.get());
    if (!df) return nullptr;
    // Ownership moves only after the cast has succeeded; on the earlier returns nf still deletes
    // the object. No call between release and the new unique_ptr can throw.
    nf.release();
    std::unique_ptr<icu::DecimalFormat> out(df);
    // ICU rounds halves to even by default, which would show 0.005 as 0.00. Half up works on the
    // magnitude, so 0.005 gives 0.01 and -0.005 gives -0.01.
    out->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    return out;
}

icu::DecimalFormat* currencyFormat(const l10n::Locale& locale, const QString& code, const QString& symbol, int digits) {
    // The key must name everything that changes the formatter, or two callers would share a wrong
    // one. The leading letter keeps currency, percent and pattern entries apart in the one map.
    // The symbol is part of it because the same code is also formatted without a symbol.
    const std::string key = "c|" + locale.toString().toStdString() + "|" + code.toStdString() + "|" +
                            symbol.toStdString() + "|" + intText(digits);
    if (auto* f = cache().get(key)) return f;
    auto df = create(icuLocale(locale), UNUM_CURRENCY);
    if (!df) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString iso = toIcu(code);
    // setCurrency takes no length, hence the terminated buffer.
    df->setCurrency(iso.getTerminatedBuffer(), status);
    icu::DecimalFormatSymbols symbols(*df->getDecimalFormatSymbols());
    // Set after the currency, since setCurrency installs ICU's own symbol for the code. Ours
    // replaces it, and an empty one removes it.
    symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, toIcu(symbol));
    df->setDecimalFormatSymbols(symbols);
    // Also after setCurrency, which brings the currency's own digits: yen has none by default, yet
    // 1234.5 with two digits must read 1,234.50. Equal minimum and maximum fix the count.
    df->setMinimumFractionDigits(digits);
    df->setMaximumFractionDigits(digits);
    return cache().put(key, std::move(df));
}

icu::DecimalFormat* percentFormat(const l10n::Locale& locale, std::optional<int> digits) {
    // "-" stands for no digits given, which leaves the fraction digits of the locale's pattern
    // alone and must not share an entry with an explicit 0.
    const std::string key =
        "p|" + locale.toString().toStdString() + "|" + (digits ? intText(*digits) : std::string("-"));
    if (auto* f = cache().get(key)) return f;
    auto df = create(icuLocale(locale), UNUM_PERCENT);
    if (!df) return nullptr;
    if (digits) {
        df->setMinimumFractionDigits(*digits);
        df->setMaximumFractionDigits(*digits);
    }
    return cache().put(key, std::move(df));
}

// The pattern is written in neutral notation, with comma for grouping and point for decimals; the
// symbols turn it into the locale's own, so "#,##0.00" shows 1234.5 as 1.234,50 in German.
icu::DecimalFormat* patternFormat(const l10n::Locale& locale, const QString& pattern) {
    const std::string key = "q|" + locale.toString().toStdString() + "|" + pattern.toStdString();
    if (auto* f = cache().get(key)) return f;
    UErrorCode status = U_ZERO_ERROR;
    auto* symbols = new icu::DecimalFormatSymbols(icuLocale(locale), status);
    // No format has adopted the symbols at this point, so this path has to free them itself.
    if (U_FAILURE(status)) {
        delete symbols;
        return nullptr;
    }
    auto df = std::make_unique<icu::DecimalFormat>(toIcu(pattern), symbols, status);  // adopts the symbols
    if (U_FAILURE(status)) return nullptr;
    // This formatter does not come from create(), so it needs the rounding mode set here too: 12.5
    // without fraction digits must give 13, where half-even would give 12.
    df->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    return cache().put(key, std::move(df));
}

QString formatExact(icu::DecimalFormat* format, const Decimal& value) {
    // Without a formatter the value still appears, as its plain decimal text: neither grouped nor
    // rounded to the digits asked for.
    if (!format) return QString::fromStdString(value.toString());
    const std::string text = value.toString();
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    // Passing the digits as text keeps amounts such as 12345678901234567.89 whole; a double would
    // already have lost the cents.
    format->format(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), out, nullptr, status);
    if (U_FAILURE(status)) return QString::fromStdString(text);
    return fromIcu(out);
}

QString currencyText(const l10n::Locale& locale, const Decimal& amount, const QString& currency, int digits,
                     bool withSymbol = true) {
    const QString symbol = withSymbol ? currencySymbol(currency) : QString();
    // ICU needs some valid code even when no symbol is shown. CNY fills in for an empty or
    // malformed one and stays invisible, because the symbol is looked up from the caller's code:
    // "US" formats 5 as "5.00".
    const QString code = isoCode(currency).value_or(QStringLiteral("CNY"));
    QString text = formatExact(currencyFormat(locale, code, symbol, digits), amount);
    // Patterns that set the symbol apart leave a blank behind when there is no symbol.
    if (symbol.isEmpty()) text = trimBlanks(text);
    return text;
}

}  // namespace

bool privacyModeEnabled() {
    // Relaxed order is enough, as the flag stands alone and no other data is published through it.
    return g_privacy.load(std::memory_order_relaxed);
}
void setPrivacyModeEnabled(bool enabled) {
    g_privacy.store(enabled, std::memory_order_relaxed);
}

// CNY and JPY share one sign, so the text alone does not tell them apart. An empty result is what
// makes currencyText trim the blank the pattern leaves.
QString currencySymbol(const QString& code) {
    const QString upper = code.toUpper();
    if (upper == u"CNY") return QStringLiteral("\u00A5");
    if (upper == u"USD") return QStringLiteral("$");
    if (upper == u"EUR") return QStringLiteral("\u20AC");
    if (upper == u"GBP") return QStringLiteral("\u00A3");
    if (upper == u"HKD") return QStringLiteral("HK$");
    if (upper == u"JPY") return QStringLiteral("\u00A5");
    if (upper == u"TWD") return QStringLiteral("NT$");
    if (upper == u"KRW") return QStringLiteral("\u20A9");
    return {};
}

l10n::Locale formattingLocale(const QWidget* context) {
    if (const l10n::LocalizationsScope* scope = l10n::LocalizationsScope::findOrApplication(context))
        return scope->locale();
    return l10n::Locale(u"en");
}

QString formatMoney(const l10n::Locale& locale, const std::optional<Decimal>& amount, const QString& currency,
                    MoneyFormat format) {
    if (!amount) return kMissingValueText;
    if (privacyModeEnabled()) return kMaskedAmountText;
    // Out-of-range requests are pulled in, not refused: -1 becomes 0 and 25 becomes 20.
    const int digits = std::clamp(format.decimalDigits, 0, 20);
    // An amount that rounds to zero is shown as zero: no "-" and no "+" before "0.00".
    const int shown = amount->round(digits).sign();
    // The unrounded amount goes to ICU, which rounds it once by the same rule. At two digits
    // -0.004 has shown 0 and is replaced by a plain zero, giving "$0.00"; -0.005 has shown -1 and
    // gives "-$0.01".
    QString text = currencyText(locale, shown == 0 ? Decimal() : *amount, currency, digits, format.symbol);
    // The plus goes before the whole text, symbol included, as in "+$12.50". A minus comes from
    // the locale's pattern.
    if (format.signedValue && shown > 0) text.prepend(u'+');
    return text;
}

QString formatMoney(const QWidget* context, const std::optional<Decimal>& amount, const QString& currency,
                    MoneyFormat format) {
    return formatMoney(formattingLocale(context), amount, currency, format);
}

QString formatPercent(const l10n::Locale& locale, std::optional<double> fraction, PercentFormat format) {
    if (!fraction || !std::isfinite(*fraction)) return kMissingValueText;
    std::optional<int> digits;
    if (format.decimalDigits) digits = std::clamp(*format.decimalDigits, 0, 20);
    icu::DecimalFormat* df = percentFormat(locale, digits);
    const auto render = [&](double value) {
        // ICU's percent style multiplies by 100 by itself; the fallback has to do so by hand. It
        // shows no fraction digits unless some were asked for.
        if (!df) return QString::number(value * 100, 'f', digits.value_or(0)) + u'%';
        icu::UnicodeString out;
        df->format(value, out);
        return fromIcu(out);
    };
    QString text = render(*fraction);
    // A fraction that rounds to zero at the digits shown reads as zero, without a sign.
    const bool shownZero = std::none_of(text.begin(), text.end(), [](QChar c) { return c.digitValue() > 0; });
    // Rendering zero afresh is simpler than cutting out a minus, whose place depends on the
    // locale: -0.00001 at two digits first reads "-0.00%" and then "0.00%". The test reads Unicode
    // digit values, so it also holds for non-Latin digits.
    if (shownZero) return render(0.0);
    // The raw fraction can decide the sign here, since figures that show as zero have returned
    // already.
    if (format.signedValue && *fraction > 0) text.prepend(u'+');
    return text;
}

QString formatPercent(const QWidget* context, std::optional<double> fraction, PercentFormat format) {
    return formatPercent(formattingLocale(context), fraction, format);
}

// Setting up a compact formatter loads the locale's compact data, far dearer than formatting; charts
// format thousands of values, so each thread keeps one per locale.
static const icu::number::LocalizedNumberFormatter& compactFormatter(const l10n::Locale& locale) {
    // Entries are not erased and map nodes do not move, so the reference returned stays valid for
    // the life of the thread.
    thread_local std::map<QString, icu::number::LocalizedNumberFormatter> formatters;
    const QString tag = locale.toLanguageTag();
    auto it = formatters.find(tag);
    if (it == formatters.end())
        it = formatters
                 .emplace(tag, icu::number::NumberFormatter::withLocale(icuLocale(locale))
                                   .notation(icu::number::Notation::compactShort()))
                 .first;
    return it->second;
}

QString formatCompactNumber(const l10n::Locale& locale, double value) {
    if (!std::isfinite(value)) return kMissingValueText;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = compactFormatter(locale).formatDouble(value, status).toString(status);
    // The fallback keeps three significant digits and has no compact suffix.
    if (U_FAILURE(status)) return QString::number(value, 'g', 3);
    return fromIcu(out);
}

QString formatFixedNumber(const l10n::Locale& locale, double value, int decimalDigits) {
    const int digits = std::clamp(decimalDigits, 0, 8);
    if (!std::isfinite(value)) return kMissingValueText;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = icu::number::NumberFormatter::withLocale(icuLocale(locale))
                                       .precision(icu::number::Precision::fixedFraction(digits))
                                       .roundingMode(UNUM_ROUND_HALFUP)
                                       .formatDouble(value, status)
                                       .toString(status);
    if (U_FAILURE(status)) return QString::number(value, 'f', digits);
    return fromIcu(out);
}

QString formatQuantity(const l10n::Locale& locale, const Decimal& quantity, std::optional<int> decimalDigits) {
    // Each # is an optional digit, so trailing zeros vanish and a ninth digit is rounded away:
    // 1234.123456789 gives 1,234.12345679 in English.
    if (!decimalDigits) return formatExact(patternFormat(locale, QStringLiteral("#,##0.########")), quantity);
    const int digits = std::clamp(*decimalDigits, 0, 8);
    // Handled apart because the pattern built below would end in a bare decimal point.
    if (digits == 0) return formatExact(patternFormat(locale, QStringLiteral("#,##0")), quantity);
    const QString text = formatExact(patternFormat(locale, QStringLiteral("#,##0.") + QString(digits, u'0')), quantity);
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icuLocale(locale), status);
    const QString separator = U_SUCCESS(status)
                                  ? fromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol))
                                  : QStringLiteral(".");
    const QString zero = U_SUCCESS(status) ? fromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kZeroDigitSymbol))
                                           : QStringLiteral("0");
    // The separator is the locale's own, and the last one is sought so that the tail holds just
    // the fraction.
    const qsizetype at = text.lastIndexOf(separator);
    if (at < 0) return text;
    const QString tail = text.mid(at + separator.size());
    // Drops the fraction only when it is zeros throughout. At two digits 12.004 reads "12.00", its
    // tail "00" matches twice and "12" remains; "12.50" has one zero in two places and stays.
    // Multiplying by the size of the zero covers digits that take two UTF-16 units.
    if (!tail.isEmpty() && tail.count(zero) * zero.size() == tail.size()) return text.left(at);
    return text;
}

QString formatQuantity(const QWidget* context, const Decimal& quantity, std::optional<int> decimalDigits) {
    return formatQuantity(formattingLocale(context), quantity, decimalDigits);
}

QString formatQuotePrice(const l10n::Locale& locale, const Decimal& price, const QString& currency,
                         std::optional<int> decimalDigits) {
    if (privacyModeEnabled()) return kMaskedAmountText;
    // The magnitude decides, so -0.5 gets four digits like 0.5, while exactly 1 gets two.
    const int digits = decimalDigits ? std::clamp(*decimalDigits, 0, 20) : (price.abs() < Decimal(1) ? 4 : 2);
    return currencyText(locale, price, currency, digits);
}

QString formatQuotePrice(const QWidget* context, const Decimal& price, const QString& currency,
                         std::optional<int> decimalDigits) {
    return formatQuotePrice(formattingLocale(context), price, currency, decimalDigits);
}

}  // namespace qv
