/*
 * Turns the cells of one CSV row into an activity draft plus a list of issues. RowReader::read
 * fetches each cell through value(), which treats unmapped, short and blank cells alike as absent,
 * then parses it and appends an issue for what it can't accept instead of stopping. Type,
 * instrument and exchange texts go through TextCaches, which is shared by reference and fills up
 * as rows are read. The parsed figures then pass checkFigures and the identifying texts pass
 * checkIdentifiers, both of which only append issues. A draft is handed out only if date, type and
 * currency were all understood.
 */
#include "features/import/data/csv_row_reader.h"

#include "core/text/strings.h"
#include "features/import/data/csv_parser.h"
#include "features/import/data/csv_text.h"
#include "features/import/domain/csv_schema.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qv {
namespace {

using F = ActivityField;
using csv_text::isPlainNumber;

bool isAscii(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and never
    // compare as >= 0x80.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII text, the common case for codes and symbols, is converted byte by byte; text with any
// other character goes to toUpperCase, since the loop would leave a letter such as é unchanged.
std::string upper(std::string_view s) {
    if (!isAscii(s)) return toUpperCase(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view s) {
    if (!isAscii(s)) return toLowerCase(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

ImportIssue issue(ImportIssueCode code, int row, std::optional<ActivityField> field,
                  std::optional<std::string> value = std::nullopt) {
    ImportIssue i;
    i.code = code;
    i.row = row;
    i.field = field;
    i.value = std::move(value);
    return i;
}

// An absent value counts as not positive, so one test covers both a missing figure and a zero or
// negative one.
bool positive(const std::optional<Decimal>& d) {
    return d && d->sign() > 0;
}

}  // namespace

// Failed lookups are cached too, as an empty optional, so an unrecognised text repeated over many
// rows is parsed once. The key is the exact text: "Buy" and "BUY" take separate entries.
std::optional<ActivityType> TextCaches::type(const std::string& text) {
    auto it = types.find(text);
    if (it == types.end()) it = types.emplace(text, parseActivityType(text)).first;
    return it->second;
}

std::optional<InstrumentType> TextCaches::instrument(const std::string& text) {
    auto it = instruments.find(text);
    if (it == instruments.end()) it = instruments.emplace(text, parseInstrumentType(text)).first;
    return it->second;
}

std::optional<std::string> TextCaches::exchange(const std::string& text) {
    auto it = exchanges.find(text);
    if (it == exchanges.end()) it = exchanges.emplace(text, normalizeExchangeMic(text)).first;
    return it->second;
}

std::optional<std::string> RowReader::value(const std::vector<std::string>& cells, ActivityField field) const {
    const auto column = mapping[field];
    // A row may have fewer cells than the mapping expects; a column past its end reads as absent,
    // not as an error. The sign test must come before the cast, which would turn -1 into a huge
    // index.
    if (!column || *column < 0 || static_cast<std::size_t>(*column) >= cells.size()) return std::nullopt;
    std::string text = trim(cells[static_cast<std::size_t>(*column)]);
    if (text.empty()) return std::nullopt;
    return text;
}

void checkFigures(ActivityType type, const std::optional<std::string>& typeText, const std::optional<std::string>& symbol,
                  const std::optional<Decimal>& quantity, const std::optional<Decimal>& unitPrice,
                  const std::optional<Decimal>& amount, const std::optional<Decimal>& splitRatio, const Decimal& fee,
                  const Decimal& tax, int rowNumber, std::vector<ImportIssue>& issues) {
    // The three tests are independent, so a buy row with no symbol, quantity or price collects
    // three issues at once.
    auto needTrade = [&] {
        if (!symbol) issues.push_back(issue(ImportIssueCode::missingField, rowNumber, F::symbol));
        if (!positive(quantity)) issues.push_back(issue(ImportIssueCode::quantityRequired, rowNumber, F::quantity));
        if (!positive(unitPrice)) issues.push_back(issue(ImportIssueCode::priceRequired, rowNumber, F::unitPrice));
    };
    auto needAmount = [&] {
        if (!positive(amount)) issues.push_back(issue(ImportIssueCode::amountRequired, rowNumber, F::amount));
    };
    switch (type) {
        case ActivityType::buy:
        case ActivityType::sell:
            needTrade();
            break;
        case ActivityType::dividend:
        case ActivityType::interest:
        case ActivityType::deposit:
        case ActivityType::withdrawal:
        case ActivityType::fee:
        case ActivityType::tax:
        case ActivityType::credit:
            needAmount();
            break;
        case ActivityType::transferIn:
        case ActivityType::transferOut:
            // A transfer with a symbol moves a holding and needs quantity and price; one without a
            // symbol moves cash and needs only an amount.
            if (symbol) {
                if (!positive(quantity))
                    issues.push_back(issue(ImportIssueCode::quantityRequired, rowNumber, F::quantity));
                if (!positive(unitPrice))
                    issues.push_back(issue(ImportIssueCode::priceRequired, rowNumber, F::unitPrice));
            } else {
                needAmount();
            }
            break;
        case ActivityType::split:
            if (!symbol) issues.push_back(issue(ImportIssueCode::missingField, rowNumber, F::symbol));
            if (!positive(splitRatio))
                issues.push_back(issue(ImportIssueCode::invalidSplitRatio, rowNumber, F::splitRatio));
            break;
        // No figure is demanded here, but the fee and tax sign checks below still apply.
        case ActivityType::adjustment:
            break;
        case ActivityType::unknown:
            issues.push_back(issue(ImportIssueCode::invalidType, rowNumber, F::type, typeText));
            break;
    }
    // If both fee and tax are negative, only the fee is reported.
    if (fee.isNegative())
        issues.push_back(issue(ImportIssueCode::invalidNumber, rowNumber, F::fee));
    else if (tax.isNegative())
        issues.push_back(issue(ImportIssueCode::invalidNumber, rowNumber, F::tax));
    // Charges may use up the proceeds of a sale but not exceed them: 10 × 2 with fee 15 and tax 6
    // leaves -1 and is reported, while tax 5 leaves 0 and passes. This runs even when the row
    // states its own amount.
    if (type == ActivityType::sell && quantity && unitPrice && (*quantity * *unitPrice - fee - tax).isNegative())
        issues.push_back(issue(ImportIssueCode::invalidNumber, rowNumber, F::amount));
}

namespace {

// The charge lines of a cell, or the issue that rejects them.
std::vector<ImportChargeLine> chargeLines(const std::optional<std::string>& cell, const Decimal& fee,
                                          const Decimal& tax, int row, std::vector<ImportIssue>& issues) {
    std::vector<ImportChargeLine> lines;
    // With no charges cell there is nothing to reconcile, so a row that has only fee and tax
    // totals raises no issue here.
    if (!cell) return lines;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part, which has no separator after
    // it, is also cut off. Blank parts are dropped, so a trailing ";" does no harm.
    for (std::size_t i = 0; i <= cell->size(); ++i) {
        if (i == cell->size() || (*cell)[i] == ';' || (*cell)[i] == '|') {
            std::string part = trim(std::string_view(*cell).substr(start, i - start));
            if (!part.empty()) parts.push_back(std::move(part));
            start = i + 1;
        }
    }
    Decimal feeSum(0), taxSum(0);
    for (const auto& part : parts) {
        std::vector<std::string> pieces;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= part.size(); ++i) {
            if (i == part.size() || part[i] == ':') {
                pieces.push_back(part.substr(from, i - from));
                from = i + 1;
            }
        }
        std::optional<Decimal> amount;
        if (pieces.size() == 3) {
            const std::string text = trim(pieces[2]);
            if (isPlainNumber(text)) amount = Decimal::parse(text);
        }
        // The piece count is tested before indexing; with a wrong count both texts stay empty and
        // the check below rejects the part.
        const std::string category = pieces.size() == 3 ? lower(trim(pieces[0])) : std::string();
        const std::string label = pieces.size() == 3 ? trim(pieces[1]) : std::string();
        // A part needs exactly category, label and number: "fee:Broker:1.50" passes, while
        // "fee:1.50" has two pieces and a label containing ":" makes four. One bad part discards
        // all lines of the cell.
        if (pieces.size() != 3 || (category != "fee" && category != "tax") || label.empty() || !amount) {
            issues.push_back(issue(ImportIssueCode::invalidNumber, row, F::charges, part));
            return {};
        }
        (category == "fee" ? feeSum : taxSum) = (category == "fee" ? feeSum : taxSum) + *amount;
        lines.push_back(ImportChargeLine{category, label, *amount});
    }
    // Each category must add up exactly to its own column:
    // "fee:Broker:1.50;fee:Exchange:0.50;tax:Stamp:0.30" needs fee 2.00 and tax 0.30.
    if (feeSum != fee || taxSum != tax) {
        issues.push_back(issue(ImportIssueCode::invalidNumber, row, F::charges, "费用明细合计与 fee/tax 不一致"));
        return {};
    }
    return lines;
}

// C0, DEL and C1 controls. A NUL or line break inside a symbol or an id would be stored as a new asset or
// key that no one can type or see.
bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F.
        // The second byte has to be checked because 0xC2 also starts printable characters such as
        // £ (C2 A3).
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// The text with each control character shown as U+FFFD, so that the issue's message can be displayed.
std::string visibleText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool c1 = b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            out += "\xEF\xBF\xBD";
            // Skips the second byte of a C1 control, so the pair becomes one replacement character
            // and no stray continuation byte is left in the output.
            if (c1) ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

void checkIdentifiers(const ActivityDraft& d, int row, std::vector<ImportIssue>& issues) {
    const std::pair<ActivityField, const std::optional<std::string>*> fields[] = {
        {F::symbol, &d.symbol},
        {F::providerSymbol, &d.providerSymbol},
        {F::account, &d.accountName},
        {F::sourceGroupId, &d.sourceGroupId},
    };
    // Here text is a pointer to an optional: *text asks whether the field is set, **text is the
    // string itself.
    for (const auto& [field, text] : fields)
        if (*text && hasControlCharacter(**text))
            issues.push_back(issue(ImportIssueCode::invalidText, row, field, visibleText(**text)));
}

ImportRow RowReader::read(int rowNumber, std::vector<std::string> cells) const {
    ImportRow out;
    out.row = rowNumber;
    auto& issues = out.issues;
    ActivityDraft d;

    std::optional<DateTime> date;
    // The date is kept outside the draft because the time cell and the final test for a usable row
    // both depend on it.
    if (const auto v = value(cells, F::date); !v) {
        issues.push_back(issue(ImportIssueCode::missingField, rowNumber, F::date));
    } else if (!(date = CsvParser::parseDate(*v, config.dateFormat))) {
        issues.push_back(issue(ImportIssueCode::invalidDate, rowNumber, F::date, *v));
    }
    if (const auto v = value(cells, F::settlementDate)) {
        d.settlementDate = CsvParser::parseDate(*v, config.dateFormat);
        if (!d.settlementDate) issues.push_back(issue(ImportIssueCode::invalidDate, rowNumber, F::settlementDate, *v));
    }
    // A time is combined with the row's date into the timestamp. Without a valid date it is
    // skipped silently, as the date has already raised its own issue.
    if (const auto v = value(cells, F::time); v && date) {
        if (const auto t = CsvParser::parseTime(*v))
            d.timestamp = DateTime::local(date->year(), date->month(), date->day(), t->hour, t->minute, t->second);
        else
            issues.push_back(issue(ImportIssueCode::invalidDate, rowNumber, F::time, *v));
    }

    const auto typeText = value(cells, F::type);
    std::optional<ActivityType> type;
    if (!typeText) {
        issues.push_back(issue(ImportIssueCode::missingField, rowNumber, F::type));
    } else if (!(type = caches.type(*typeText))) {
        issues.push_back(issue(ImportIssueCode::invalidType, rowNumber, F::type, *typeText));
    }

    bool currencyOk = false;
    if (const auto v = value(cells, F::currency); !v) {
        issues.push_back(issue(ImportIssueCode::missingField, rowNumber, F::currency));
    } else {
        // The code is upper-cased before the test, so "usd" is accepted as "USD". Exactly three
        // letters A to Z are required.
        d.currency = upper(*v);
        currencyOk = d.currency.size() == 3;
        for (char c : d.currency) currencyOk = currencyOk && c >= 'A' && c <= 'Z';
        if (!currencyOk) issues.push_back(issue(ImportIssueCode::invalidCurrency, rowNumber, F::currency, d.currency));
    }

    // An absent cell gives no value and no issue; an unreadable one gives no value and an
    // invalidNumber issue. Fee and tax then fall back to 0, so the later sums can always be
    // computed.
    auto number = [&](ActivityField field) -> std::optional<Decimal> {
        const auto v = value(cells, field);
        if (!v) return std::nullopt;
        auto parsed = CsvParser::parseDecimal(*v, config.decimalSeparator);
        if (!parsed) issues.push_back(issue(ImportIssueCode::invalidNumber, rowNumber, field, *v));
        return parsed;
    };
    d.quantity = number(F::quantity);
    d.unitPrice = number(F::unitPrice);
    std::optional<Decimal> amount = number(F::amount);
    const Decimal fee = number(F::fee).value_or(Decimal(0));
    const Decimal tax = number(F::tax).value_or(Decimal(0));
    d.splitRatio = number(F::splitRatio);

    if (const auto v = value(cells, F::symbol)) d.symbol = upper(*v);
    d.name = value(cells, F::name);
    d.notes = value(cells, F::notes);
    d.subtype = value(cells, F::subtype);

    if (const auto v = value(cells, F::status)) {
        const std::string s = lower(*v);
        if (s == "posted" || s == "pending" || s == "draft" || s == "void")
            d.status = s;
        else
            issues.push_back(issue(ImportIssueCode::invalidType, rowNumber, F::status, s));
    }

    d.providerSymbol = value(cells, F::providerSymbol);
    d.accountName = value(cells, F::account);
    d.sourceGroupId = value(cells, F::sourceGroupId);
    // Must follow the assignments of symbol, provider symbol, account and group id, since it reads
    // them from the draft.
    checkIdentifiers(d, rowNumber, issues);

    // The type lookup only validates the text; the draft keeps the override as written in the
    // cell.
    if (const auto v = value(cells, F::activityTypeOverride)) {
        if (caches.type(*v))
            d.activityTypeOverride = *v;
        else
            issues.push_back(issue(ImportIssueCode::invalidType, rowNumber, F::activityTypeOverride, *v));
    }
    if (const auto v = value(cells, F::fxRate)) {
        const auto rate = CsvParser::parseDecimal(*v, config.decimalSeparator);
        // Zero and negative rates are rejected along with unreadable ones, and the draft is then
        // left without a rate.
        if (positive(rate))
            d.fxRate = rate;
        else
            issues.push_back(issue(ImportIssueCode::invalidNumber, rowNumber, F::fxRate, *v));
    }

    d.charges = chargeLines(value(cells, F::charges), fee, tax, rowNumber, issues);

    if (const auto v = value(cells, F::instrumentType)) {
        if (const auto t = caches.instrument(*v))
            d.instrumentType = *t;
        else
            issues.push_back(issue(ImportIssueCode::invalidType, rowNumber, F::instrumentType, *v));
    }

    if (const auto v = value(cells, F::exchangeMic)) d.exchangeMic = caches.exchange(*v);
    // The exchange is guessed from currency and symbol only when the cell yielded none and the
    // field isn't in the excluded set.
    if (!d.exchangeMic && !excluded.count(F::exchangeMic) && d.symbol && value(cells, F::currency))
        d.exchangeMic = inferExchangeMic(d.currency, *d.symbol);

    // Has to run before the sign of the amount is dropped below: a dividend of -12 is reported as
    // amountRequired, although the draft then holds 12.
    if (type) checkFigures(*type, typeText, d.symbol, d.quantity, d.unitPrice, amount, d.splitRatio, fee, tax, rowNumber,
                           issues);

    if (amount && amount->isNegative()) amount = amount->abs();
    d.fee = fee;
    d.tax = tax;

    d.amount = amount;
    // A trade without a readable amount gets one from its figures, with charges added to a
    // purchase and taken off a sale: 10 × 5 with fee 1 and tax 0.5 gives 51.5 for a buy and 48.5
    // for a sell. A stated amount is kept, even if it differs.
    if (type && (*type == ActivityType::buy || *type == ActivityType::sell) && d.quantity && d.unitPrice && !amount) {
        const Decimal gross = *d.quantity * *d.unitPrice;
        d.amount = *type == ActivityType::buy ? gross + fee + tax : gross - fee - tax;
    }

    // Other issues don't withhold the draft, so a row can return both a draft and issues; callers
    // must look at the issues as well.
    if (date && type && currencyOk) {
        d.date = *date;
        d.type = *type;
        if (!d.name) d.name = d.symbol;
        out.draft = std::move(d);
    }
    // Moved last, because value() reads the cells throughout the method. The raw cells are
    // returned even when there is no draft.
    out.values = std::move(cells);
    return out;
}

}  // namespace qv
