/*
 * Mail text becomes a list of trades here. MailParserEngine::parse scores the models against
 * subject, sender and body and passes the best one to parseWithModel, which normalises the body,
 * splits it into blocks and has parseBlock read each block through the model's labels. The order
 * matters: the splitter and label reader look only for '\n' and ASCII colons, which normaliseBody
 * produces from other forms. The scanners follow the regular expressions quoted above them, and
 * the mail_readers functions turn text into numbers, dates, symbols and currencies. The result
 * holds at least one trade, a draft if no block yields any.
 */
#include "features/mail/domain/mail_parser_engine.h"

#include "core/text/ascii.h"
#include "core/text/strings.h"
#include "features/mail/domain/mail_text.h"
#include "features/mail/domain/models/system_models.h"

#include <array>
#include <initializer_list>

namespace qv {

namespace {

namespace mt = mail_text;
constexpr std::size_t npos = std::string_view::npos;

// ---- small scanners ----

// The end of the line that holds `pos`: the next line terminator or the end of the text.
std::size_t lineEnd(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') return i;
        // U+2028 and U+2029 also end a line; in UTF-8 they are E2 80 A8 and E2 80 A9.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return i;
    }
    // A `pos` at or past the end lands here too, so a caller that tests lineEnd(t, p) > p gets
    // false instead of reading beyond the text.
    return text.size();
}

// Whether `word` occurs in [from, to), ASCII letters compared without case when asked.
bool occursWithin(std::string_view text, std::size_t from, std::size_t to, std::string_view word, bool ignoreCase) {
    // Callers may pass a start beyond the end of the text; that counts as no occurrence.
    if (to > text.size() || from > to) return false;
    // Cutting the text at `to` makes the whole word fit inside the range, while `from` stays an
    // offset into the full text.
    if (!ignoreCase) return mt::find(text.substr(0, to), word, from) != npos;
    for (std::size_t i = from; i + word.size() <= to; ++i) {
        if (mt::matchesAtIgnoreCase(text, i, word)) return true;
    }
    return false;
}

bool isSpaceAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    char32_t cp = 0;
    mt::decodeAt(text, pos, cp);
    return mt::isRegexSpace(cp);
}

// The first match of `\n\s*` followed by what `tail` accepts at the end of the blanks; npos when none.
template <class Tail>
std::size_t firstBreakMatch(std::string_view text, Tail&& tail) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == npos) return npos;
        const std::size_t e = mt::skipSpace(text, nl + 1);
        // The position returned is the first line break of the run, so a cut there drops the blank
        // lines before the match as well.
        if (tail(e)) return nl;
        // Every line break inside these blanks reaches the same place.
        pos = std::max(e, nl + 1);
    }
}

// One leading bullet (`^[・•\-*·]\s*`), when there is one: its length with the blanks after it.
std::size_t bulletLength(std::string_view text, std::size_t pos, bool withMiddleDot) {
    // The result counts the bytes of the bullet alone, and 0 means there is none. Callers skip the
    // blanks behind it themselves.
    std::size_t len = 0;
    if (mt::matchesAt(text, pos, "・") || mt::matchesAt(text, pos, "•")) {
        len = 3;
    } else if (withMiddleDot && mt::matchesAt(text, pos, "·")) {
        len = 2;
    } else if (pos < text.size() && (text[pos] == '-' || text[pos] == '*')) {
        len = 1;
    }
    return len;
}

const std::array<std::string_view, 8> kTradeWords = {"買入", "买入", "沽出", "沽售", "賣出", "卖出", "Sell", "Buy"};

// The length of a trade word at `pos` (Sell and Buy without case), or 0.
std::size_t tradeWordAt(std::string_view text, std::size_t pos) {
    for (std::string_view w : kTradeWords) {
        if (mt::matchesAtIgnoreCase(text, pos, w)) return w.size();
    }
    return 0;
}

constexpr std::array<std::string_view, 7> kHeadingWords = {"網上訂單", "网上订单", "交易通知", "執行交易通知", "执行交易通知",
                                                         "Trade Confirmation", "Transaction Notification"};

// A line qualifies by starting with a heading phrase, or by an optional bullet, a trade word and a
// colon. "• Buy : 0700.HK" is a heading; "Buy 100 shares" is not, because no colon follows the
// word.
bool isTradeHeading(std::string_view line) {
    const std::size_t s = mt::skipSpace(line, 0);
    for (std::string_view w : kHeadingWords) {
        if (mt::matchesAtIgnoreCase(line, s, w)) return true;
    }
    std::size_t p = s + bulletLength(line, s, false);
    p = mt::skipSpace(line, p);
    const std::size_t w = tradeWordAt(line, p);
    if (w == 0) return false;
    p = mt::skipSpace(line, p + w);
    return p < line.size() && line[p] == ':';
}

// `^\s*[-_=]{3,}\s*$`
bool isSeparatorLine(std::string_view line) {
    // The three characters may be mixed, so "-=-" separates blocks, while "--" is too short and
    // "--- end" has text after the run.
    std::size_t p = mt::skipSpace(line, 0);
    std::size_t count = 0;
    while (p < line.size() && (line[p] == '-' || line[p] == '_' || line[p] == '=')) {
        ++p;
        ++count;
    }
    return count >= 3 && mt::skipSpace(line, p) == line.size();
}

constexpr std::array<std::string_view, 11> kBlockActionWords = {"買入", "买入", "沽出", "沽售", "賣出", "卖出", "指示類別",
                                                              "sell", "buy", "action", "side"};

// Whether the line holds one of the words that mark a trade (the English ones without case), in one pass.
bool lineHasActionWord(std::string_view line) {
    for (std::size_t p = 0; p < line.size(); ++p) {
        const unsigned char c = static_cast<unsigned char>(line[p]);
        // A quick filter before the word loop: the words start with s, b, a or a byte from E0 up.
        // A new word with another first letter would never match unless it is admitted here too.
        if (c < 0xE0 && c != 's' && c != 'S' && c != 'b' && c != 'B' && c != 'a' && c != 'A') continue;
        for (std::string_view w : kBlockActionWords) {
            // No word boundary is required, so "Transaction" counts through the "action" inside
            // it.
            if (mt::matchesAtIgnoreCase(line, p, w)) return true;
        }
    }
    return false;
}

bool lineHasDigit(std::string_view line) {
    for (char c : line)
        if (mt::isAsciiDigit(c)) return true;
    return false;
}

// `\(([A-Z0-9][A-Z0-9.\-]{0,19})\)` (first character restricted when `strictFirst`), first match; group 1.
std::optional<std::string_view> parenthesisedCode(std::string_view text, bool strictFirst) {
    const auto inClass = [](char c) { return (c >= 'A' && c <= 'Z') || mt::isAsciiDigit(c) || c == '.' || c == '-'; };
    // Every opening parenthesis is tried until one fits. In "Tencent (ordinary) (0700.HK)" the
    // first fails on its lower-case letters and the second gives 0700.HK.
    for (std::size_t open = text.find('('); open != npos; open = text.find('(', open + 1)) {
        std::size_t j = open + 1;
        if (j >= text.size()) break;
        // The strict form keeps a negative number such as "(-12.5)" from passing as a code; it is
        // used when a whole block is searched.
        if (strictFirst && !((text[j] >= 'A' && text[j] <= 'Z') || mt::isAsciiDigit(text[j]))) continue;
        std::size_t len = 0;
        while (j + len < text.size() && len < 20 && inClass(text[j + len])) ++len;
        // The closing parenthesis must follow directly, so a code of 21 characters is refused, not
        // shortened. The view returned points into `text`.
        if (len >= 1 && j + len < text.size() && text[j + len] == ')') return text.substr(j, len);
    }
    return std::nullopt;
}

// Labels of a block.
struct LabelValue {
    std::string label;
    std::string normalised;
    std::string value;
};

// Turns each "label: value" line into an entry, in line order. "• Price (HKD): 12.50" gives the
// label "Price (HKD)", the normalised form "price" and the value "12.50"; lines without a usable
// label are left out. A value may be empty, and findField passes over those.
std::vector<LabelValue> readLabels(std::string_view block) {
    std::vector<LabelValue> out;
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == npos) end = block.size();
        std::string_view line = trimView(block.substr(start, end - start));
        if (const std::size_t b = bulletLength(line, 0, true); b > 0) line = line.substr(mt::skipSpace(line, b));
        // The first colon divides the line, so "Time: 10:30" keeps "10:30" whole as its value.
        const std::size_t colon = line.find(':');
        if (!line.empty() && colon != npos && colon > 0) {
            std::string_view prefix = line.substr(0, colon);
            std::size_t keep = prefix.size();
            // Blanks before the colon do not count towards the length limit. The inner loop steps
            // back over UTF-8 continuation bytes so that a whole character is tested each time.
            while (keep > 0) {
                std::size_t back = keep - 1;
                while (back > 0 && (static_cast<unsigned char>(prefix[back]) & 0xC0) == 0x80) --back;
                if (!isSpaceAt(prefix, back)) break;
                keep = back;
            }
            const std::string_view rest = line.substr(mt::skipSpace(line, colon + 1));
            // The limit of 60 UTF-16 units keeps long sentences that happen to contain a colon
            // from being taken for labels.
            if (utf16Length(prefix.substr(0, keep)) <= 60 && !mt::hasLineTerminator(rest)) {
                std::string label = trim(prefix);
                if (!label.empty()) {
                    std::string normalised = mail_readers::normaliseLabel(label);
                    out.push_back({std::move(label), std::move(normalised), trim(rest)});
                }
            }
        }
        // The loop condition admits start == size so that the last line is handled even when
        // empty; this break then ends the loop.
        if (end == block.size()) break;
        start = end + 1;
    }
    return out;
}

// A model's rules with their labels normalised once per parse rather than once per block.
struct PreparedRule {
    std::vector<std::string> labels;
    std::vector<std::string> excludes;
};

struct PreparedModel {
    // Held by reference, so the model has to outlive this object; parseWithModel keeps both within
    // one call.
    const MailModel& model;
    std::vector<std::pair<std::string, PreparedRule>> rules;

    explicit PreparedModel(const MailModel& m) : model(m) {
        for (const auto& [key, rule] : m.fields) {
            PreparedRule prepared;
            for (const auto& label : rule.labels) prepared.labels.push_back(mail_readers::normaliseLabel(label));
            for (const auto& ex : rule.excludeLabels) {
                std::string n = mail_readers::normaliseLabel(ex);
                // An empty exclude would be found inside every label and so rule out all lines,
                // hence it is dropped. Empty wanted labels stay in the list and are skipped in
                // findField.
                if (!n.empty()) prepared.excludes.push_back(std::move(n));
            }
            rules.emplace_back(key, std::move(prepared));
        }
    }
    const PreparedRule* rule(const std::string& key) const {
        for (const auto& [k, r] : rules)
            if (k == key) return &r;
        return nullptr;
    }
};

std::optional<std::string> findField(const PreparedModel& prepared, const std::string& key,
                                     const std::vector<LabelValue>& lines) {
    const PreparedRule* rule = prepared.rule(key);
    if (!rule || lines.empty()) return std::nullopt;
    // The labels form the outer loop, so their order outranks the order of lines. With the labels
    // "Deal Price" and "Price", a block with "Price: 10" above "Deal Price: 11" gives 11.
    for (const auto& wanted : rule->labels) {
        if (wanted.empty()) continue;
        for (const auto& line : lines) {
            bool excluded = false;
            // Labels are short: a plain search beats setting up a linear one.
            for (const auto& ex : rule->excludes) {
                // Excludes are tested before the wanted label because both match by containment:
                // "outstandingqty" also contains "qty" and would otherwise be read as the traded
                // quantity.
                if (line.normalised.find(ex) != std::string::npos) {
                    excluded = true;
                    break;
                }
            }
            if (excluded) continue;
            if (line.normalised.find(wanted) == std::string::npos) continue;
            // A matching label with nothing after its colon does not end the search; a later line
            // or label may still supply the value.
            if (line.value.empty()) continue;
            return line.value;
        }
    }
    return std::nullopt;
}

// Turns action wording into a stored type name, or nothing for missing, blank or unknown text.
std::optional<std::string> mapAction(const MailModel& model, const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    const std::string wanted = mt::lower(trim(*text));
    // The model's own map goes first, so its entries override the built-in ones.
    for (const MailTextMap* map : {&model.actionMap, &builtInMailActionMap()}) {
        for (const auto& [key, value] : *map) {
            const std::string k = mt::lower(key);
            // Containment lets "Buy to open" match the key "buy". The first hit wins, so a longer
            // key has to stand before a shorter one that it contains.
            if (k == wanted || mt::contains(wanted, k)) return value;
        }
    }
    return std::nullopt;
}

// Last resort when no label names the action: the whole block is searched. It returns the wording
// found, not the stored type, because parseBlock passes the result through mapAction.
std::optional<std::string> scanAction(const MailModel& model, std::string_view block) {
    const std::string lower = mt::lower(block);
    for (const auto& [key, value] : model.actionMap) {
        if (mt::contains(lower, mt::lower(key))) return key;
    }
    // The order decides when several words occur: trade words come before dividends, interest and
    // cash movements, and a block with both Sell and Buy gives Sell.
    for (const char* c : {"買入", "买入", "買進", "买进", "沽出", "沽售", "賣出", "卖出", "Sell", "Buy", "買入", "股息",
                          "分红", "利息", "存入", "提款"}) {
        if (mt::contains(lower, mt::lower(c))) return std::string(c);
    }
    return std::nullopt;
}

// `^\s*[・•\-*]?\s*(?:買入|…|Sell|Buy)\s*:\s*(\S+)` over every line start, first match; group 1.
std::optional<std::string> tradeLineSymbol(std::string_view block) {
    std::size_t lineStart = 0;
    while (lineStart <= block.size()) {
        const std::size_t e = mt::skipSpace(block, lineStart);
        std::size_t p = e + bulletLength(block, e, false);
        p = mt::skipSpace(block, p);
        if (const std::size_t w = tradeWordAt(block, p); w > 0) {
            p = mt::skipSpace(block, p + w);
            if (p < block.size() && block[p] == ':') {
                // The blanks skipped here may include a line break, so a symbol on the line below
                // "Buy:" is found as well.
                p = mt::skipSpace(block, p + 1);
                std::size_t q = p;
                while (q < block.size() && !isSpaceAt(block, q)) {
                    char32_t cp = 0;
                    q += mt::decodeAt(block, q, cp);
                }
                if (q > p) return std::string(block.substr(p, q - p));
            }
        }
        // Blanks skipped at the start may have crossed several lines. Searching on from their end
        // avoids scanning those lines again.
        const std::size_t nl = block.find('\n', std::max(e, lineStart));
        if (nl == npos) break;
        lineStart = nl + 1;
    }
    return std::nullopt;
}

// `^(.+?)\s*\([^)]+\)`: the text before the first parenthesised part, when there is text before it.
std::optional<std::string> nameBeforeParenthesis(std::string_view raw) {
    std::size_t nextClose = npos;
    // The search starts at 1 because there must be text before the parenthesis. "Tencent Holdings
    // (0700.HK)" gives "Tencent Holdings".
    for (std::size_t open = raw.find('(', 1); open != npos; open = raw.find('(', open + 1)) {
        // The closing position is kept between rounds and searched anew only once it lies behind
        // the current opening, so a text full of "(" is not rescanned each time.
        if (nextClose == npos || nextClose <= open) nextClose = raw.find(')', open + 1);
        if (nextClose == npos) return std::nullopt;
        // An empty pair "()" does not count, and the search goes on to the next opening.
        if (nextClose <= open + 1) continue;
        std::string_view prefix = raw.substr(0, open);
        if (mt::hasLineTerminator(prefix)) return std::nullopt;
        std::string name = trim(prefix);
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

bool matchesStatusWord(std::string_view lower, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (mt::contains(lower, w)) return true;
    }
    return false;
}

// `(?:待成交|餘下數量|余下数量|outstanding qty)\s*:?\s*([\d.,]+)`, first match; group 1.
std::optional<std::string> outstandingQuantity(std::string_view block) {
    static constexpr std::array<std::string_view, 4> words = {"待成交", "餘下數量", "余下数量", "outstanding qty"};
    for (std::size_t p = 0; p < block.size(); ++p) {
        const unsigned char first = static_cast<unsigned char>(block[p]);
        // The same kind of filter as in lineHasActionWord: a word added to the list must start
        // with o or with a byte from E0 up.
        if (first != 'o' && first != 'O' && first < 0xE0) continue;
        std::size_t len = 0;
        for (std::string_view w : words) {
            if (mt::matchesAtIgnoreCase(block, p, w)) {
                len = w.size();
                break;
            }
        }
        if (len == 0) continue;
        std::size_t q = mt::skipSpace(block, p + len);
        if (q < block.size() && block[q] == ':') q = mt::skipSpace(block, q + 1);
        std::size_t r = q;
        while (r < block.size() && (mt::isAsciiDigit(block[r]) || block[r] == '.' || block[r] == ',')) ++r;
        // Without a number behind it the word is passed over and the scan continues. The text is
        // returned raw, such as "1,000", for readDecimal to convert.
        if (r > q) return std::string(block.substr(q, r - q));
    }
    return std::nullopt;
}

// The tests run from strongest to weakest, and the first that applies decides: failure wording,
// pending wording, an open remainder, then enough figures to post. Words are looked for in the
// status value and the entire block.
std::string statusOf(const std::optional<Decimal>& amount, std::string_view block, const std::optional<Decimal>& price,
                     const std::optional<Decimal>& quantity, const std::optional<std::string>& statusValue,
                     bool hasType) {
    const std::string lower = mt::lower(statusValue.value_or("") + " " + std::string(block));
    // Failure comes first so that a block mentioning both a cancellation and a pending order ends
    // up as a draft.
    if (matchesStatusWord(lower, {"未能執行", "未能执行", "failed", "rejected", "cancelled", "canceled", "取消"}))
        return "draft";
    if (matchesStatusWord(lower, {"有待執行", "有待执行", "pending", "partial", "部分成交"})) return "pending";
    if (auto outstanding = outstandingQuantity(block)) {
        auto n = mail_readers::readDecimal(*outstanding);
        // "Outstanding Qty: 0" means nothing is left to fill, so only a remainder above zero makes
        // the trade pending.
        if (n && n->sign() > 0) return "pending";
    }
    // A known type needs only a quantity or an amount; with an unknown type both price and amount
    // are required.
    if ((hasType && (quantity || amount)) || (price && amount)) return "posted";
    return "draft";
}

// Reads one block in stages: action and symbol through a chain of fallbacks, the labelled fields,
// then the figures that can be derived, then currency, time and status. Returns nothing when the
// block shows no sign of a trade.
std::optional<ParsedTrade> parseBlock(const MailParseInput& input, const PreparedModel& prepared, const std::string& block) {
    const MailModel& model = prepared.model;
    const auto lines = readLabels(block);

    std::optional<std::string> actionText = findField(prepared, "action", lines);
    std::optional<std::string> symbolCandidate;
    if (!actionText) {
        for (const auto& line : lines) {
            // In a line such as "Buy: 0700.HK" the label itself is the action, so the value is
            // remembered as a possible symbol.
            if (!line.value.empty() && mapAction(model, line.label)) {
                actionText = line.label;
                symbolCandidate = line.value;
                break;
            }
        }
    }
    if (!actionText) actionText = scanAction(model, block);

    std::optional<std::string> symbolText = findField(prepared, "symbol", lines);
    if (!symbolText || isBlank(*symbolText)) symbolText = symbolCandidate;
    if (!symbolText || isBlank(*symbolText)) {
        // Tried only after the labels have failed, because any short code in parentheses within
        // the block is accepted here, even a plain number.
        if (auto code = parenthesisedCode(block, true)) {
            symbolText = std::string(*code);
        } else {
            symbolText = tradeLineSymbol(block);
        }
    }

    const auto nameValue = findField(prepared, "name", lines);
    auto quantity = mail_readers::readDecimal(findField(prepared, "quantity", lines));
    const auto priceValue = findField(prepared, "price", lines);
    const auto price = mail_readers::readDecimal(priceValue);
    auto amount = mail_readers::readDecimal(findField(prepared, "amount", lines));
    const auto fee = mail_readers::readDecimal(findField(prepared, "fee", lines));
    const auto tax = mail_readers::readDecimal(findField(prepared, "tax", lines));
    const auto currencyValue = findField(prepared, "currency", lines);
    const auto timeValue = findField(prepared, "time", lines);
    const auto account = findField(prepared, "account", lines);
    const auto orderId = findField(prepared, "orderId", lines);
    const auto statusValue = findField(prepared, "status", lines);

    ActivityType type = ActivityType::unknown;
    // Wording that neither map knows leaves the type unknown, and statusOf then asks for more
    // figures.
    if (auto stored = mapAction(model, actionText)) type = activityTypeFromStorage(*stored);
    const bool hasType = type != ActivityType::unknown;

    const auto symbol = mail_readers::cleanSymbol(symbolText);
    std::optional<std::string> name;
    if (nameValue && !isBlank(*nameValue)) {
        name = trim(*nameValue);
    } else if (symbolText) {
        // The name comes from the raw symbol text because cleaning removes it: "Tencent (0700.HK)"
        // gives the symbol 0700.HK and the name Tencent.
        name = nameBeforeParenthesis(*symbolText);
    }
    if (!name) name = symbol;

    // Requiring a price above zero also rules out division by zero. An amount of 1000 at 12.5
    // gives exactly 80; a quotient without an exact decimal is rounded towards zero, so the size
    // of the quantity is not overstated.
    if (!quantity && amount && price && price->sign() > 0) {
        const Rational q = Rational::quotient(*amount, *price);
        if (auto exact = q.exact()) {
            quantity = *exact;
        } else {
            quantity = q.toDecimal(8, RoundingMode::towardZero);
        }
    }
    // A quantity derived above implies that an amount was present, so this step never builds on a
    // derived figure.
    if (!amount && quantity && price) {
        Decimal gross = *quantity * *price;
        const Decimal f = fee.value_or(Decimal());
        const Decimal t = tax.value_or(Decimal());
        // Costs raise what a buyer pays and lower what a seller receives. For 100 at 12.5 with fee
        // 5 and tax 1, the gross 1250 becomes 1256 for a buy and 1244 for a sell; other types keep
        // the gross.
        if (type == ActivityType::buy) {
            gross = gross + f + t;
        } else if (type == ActivityType::sell) {
            gross = gross - f - t;
        }
        amount = gross;
    }

    std::string currency;
    // The most specific source wins: the currency field, then a code or sign in the price text
    // such as "HK$12.5", then the .HK suffix of the symbol, and last the model's default.
    if (auto c = currencyValue ? mail_readers::findCurrencyCode(*currencyValue) : std::nullopt) {
        currency = *c;
    } else if (auto p = priceValue ? mail_readers::findCurrencyCode(*priceValue) : std::nullopt) {
        currency = *p;
    } else if (symbol && toUpperCase(*symbol).ends_with(".HK")) {
        currency = "HKD";
    } else {
        currency = toUpperCase(model.defaultCurrency);
    }
    const auto time = mail_readers::readDate(timeValue, input.receivedAt);
    // Has to follow the two derivations above, since a computed quantity or amount can lift a
    // trade from draft to posted.
    std::string status = statusOf(amount, block, price, quantity, statusValue, hasType);

    // Greetings and footers end here. A price, fee or date alone is not enough to keep a block.
    if (!hasType && !symbol && !quantity && !amount) return std::nullopt;
    ParsedTrade trade;
    trade.type = type;
    trade.status = std::move(status);
    trade.currency = std::move(currency);
    trade.time = time.value_or(input.receivedAt);
    trade.symbol = symbol;
    trade.name = name;
    trade.quantity = quantity;
    trade.price = price;
    trade.amount = amount;
    trade.fee = fee;
    trade.tax = tax;
    trade.account = account;
    trade.orderId = orderId;
    trade.blockText = block;
    return std::optional<ParsedTrade>(std::move(trade));
}

// Subject, sender and body must already be in lower case, because only the keywords and patterns
// are lowered here. A keyword found in both subject and body adds 12 + 4 = 16.
int scoreOf(const MailModel& model, const std::string& subject, const std::string& sender, const std::string& body) {
    int score = 0;
    for (const auto& keyword : model.keywords) {
        const std::string k = mt::lower(trim(keyword));
        // Blank entries are skipped so that they cannot add points to a model.
        if (k.empty()) continue;
        if (mt::contains(subject, k)) score += 12;
        if (mt::contains(sender, k)) score += 10;
        if (mt::contains(body, k)) score += 4;
    }
    for (const auto& pattern : model.senderPatterns) {
        const std::string p = mt::lower(trim(pattern));
        if (p.empty()) continue;
        if (mt::contains(sender, p)) score += 12;
    }
    return score;
}

const MailModel* bestOf(const std::vector<MailModel>& models, const std::string& subject, const std::string& sender,
                        const std::string& body, bool onlyWithKeywords) {
    const MailModel* best = nullptr;
    int bestScore = 0;
    for (const auto& model : models) {
        if (onlyWithKeywords && model.keywords.empty()) continue;
        const int score = scoreOf(model, subject, sender, body);
        // The score must beat zero and every earlier score: a tie keeps the model listed first,
        // and null means that nothing matched. The pointer refers into `models`.
        if (score > bestScore) {
            best = &model;
            bestScore = score;
        }
    }
    return best;
}

bool hasCjkIdeograph(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += mt::decodeAt(text, i, cp);
        // The range leaves out kana and Hangul, so text written only in those does not count as
        // Chinese.
        if (cp >= 0x3400 && cp <= 0x9FFF) return true;
    }
    return false;
}

// ---- dates ----

// Digits at `pos`: their count, up to `max`.
std::size_t digitsAt(std::string_view text, std::size_t pos, std::size_t max) {
    std::size_t n = 0;
    while (pos + n < text.size() && n < max && mt::isAsciiDigit(text[pos + n])) ++n;
    return n;
}

// The caller must have checked the digits with digitsAt. At most four are passed, so the value
// cannot overflow.
int64_t number(std::string_view text, std::size_t pos, std::size_t len) {
    int64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) v = v * 10 + (text[pos + i] - '0');
    return v;
}

struct ClockTime {
    int64_t hour = 0, minute = 0, second = 0;
};

// `(\d{1,2}):(\d{2})(?::(\d{2}))?` at `pos`; its end, or npos.
std::size_t timeAt(std::string_view text, std::size_t pos, ClockTime& out) {
    // "9:05" gives hour 9, minute 5, second 0 and the end position 4. `out` is written only on a
    // match.
    const std::size_t avail = digitsAt(text, pos, 2);
    for (std::size_t hLen = avail; hLen >= 1; --hLen) {
        std::size_t p = pos + hLen;
        if (p >= text.size() || text[p] != ':') continue;
        if (digitsAt(text, p + 1, 2) != 2) continue;
        out.hour = number(text, pos, hLen);
        out.minute = number(text, p + 1, 2);
        out.second = 0;
        p += 3;
        // Seconds count only with two digits. For "10:30:5" the end lies before the second colon,
        // so readDate does not take that text for a bare time.
        if (p < text.size() && text[p] == ':' && digitsAt(text, p + 1, 2) == 2) {
            out.second = number(text, p + 1, 2);
            p += 3;
        }
        return p;
    }
    return npos;
}

// `(\d{1,2})` then one of `seps`, longest number first; calls then(number, position after the separator) until
// it accepts.
template <class F>
bool eachShortNumber(std::string_view text, std::size_t pos, std::initializer_list<std::string_view> seps, F&& then) {
    const std::size_t avail = digitsAt(text, pos, 2);
    for (std::size_t len = avail; len >= 1; --len) {
        for (std::string_view sep : seps) {
            // The separator's own size is added because 月 takes three bytes, where '-' and '/'
            // take one.
            if (mt::matchesAt(text, pos + len, sep) && then(number(text, pos, len), pos + len + sep.size())) return true;
        }
    }
    return false;
}

ClockTime optionalTime(std::string_view t, std::size_t pos) {
    ClockTime time;
    // A missing or unreadable time means midnight, so the date in front of it is still used.
    if (pos == npos || timeAt(t, pos, time) == npos) return ClockTime{};
    return time;
}

// `(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[ T]time)?` (dashed) or `(\d{4})年(\d{1,2})月(\d{1,2})日(?:\s*time)?`, first match.
std::optional<DateTime> yearFirstDate(std::string_view t, bool chinese) {
    // Each position is tried as the start of a year, so a date may stand behind other text.
    // "2024/3/5 09:30" gives 5 March 2024, 09:30.
    const std::initializer_list<std::string_view> dashes = {"-", "/"};
    const std::initializer_list<std::string_view> monthSep = {"月"};
    for (std::size_t s = 0; s + 4 <= t.size(); ++s) {
        if (digitsAt(t, s, 4) != 4) continue;
        std::size_t p = s + 4;
        if (chinese) {
            if (!mt::matchesAt(t, p, "年")) continue;
            p += std::string_view("年").size();
        } else {
            // The two separators are checked independently, so "2024-3/5" is read as well.
            if (p >= t.size() || (t[p] != '-' && t[p] != '/')) continue;
            p += 1;
        }
        std::optional<DateTime> result;
        eachShortNumber(t, p, chinese ? monthSep : dashes, [&](int64_t month, std::size_t q) {
            const std::size_t dayLen = digitsAt(t, q, 2);
            if (dayLen == 0) return false;
            const int64_t day = number(t, q, dayLen);
            std::size_t r = q + dayLen;
            std::size_t timeStart = npos;
            // After 日 any number of blanks may precede the time, even none; the dashed form takes
            // exactly one space or a T. Otherwise timeStart stays npos, which optionalTime reads
            // as midnight.
            if (chinese) {
                if (!mt::matchesAt(t, r, "日")) return false;
                timeStart = mt::skipSpace(t, r + std::string_view("日").size());
            } else if (r < t.size() && (t[r] == ' ' || t[r] == 'T')) {
                timeStart = r + 1;
            }
            const ClockTime time = optionalTime(t, timeStart);
            result = DateTime::local(number(t, s, 4), month, day, time.hour, time.minute, time.second);
            return true;
        });
        if (result) return result;
    }
    return std::nullopt;
}

// `(\d{1,2})/(\d{1,2})/(\d{4})(?:\s*time)?`, first match; the first number is the month when below 13.
std::optional<DateTime> slashedDate(std::string_view t) {
    for (std::size_t s = 0; s < t.size(); ++s) {
        if (!mt::isAsciiDigit(t[s])) continue;
        std::optional<DateTime> result;
        eachShortNumber(t, s, {"/"}, [&](int64_t first, std::size_t p) {
            return eachShortNumber(t, p, {"/"}, [&](int64_t second, std::size_t q) {
                if (digitsAt(t, q, 4) != 4) return false;
                const ClockTime time = optionalTime(t, mt::skipSpace(t, q + 4));
                // "3/4/2024" is read as 4 March. "25/12/2024" cannot start with a month, so it
                // becomes 25 December.
                const int64_t month = first < 13 ? first : second;
                const int64_t day = first < 13 ? second : first;
                result = DateTime::local(number(t, q, 4), month, day, time.hour, time.minute, time.second);
                return true;
            });
        });
        if (result) return result;
    }
    return std::nullopt;
}

}  // namespace

namespace mail_readers {

std::optional<Decimal> readDecimal(const std::optional<std::string>& value) {
    if (!value || isBlank(*value)) return std::nullopt;
    std::string text = trim(*value);
    // Accounting style puts negatives in parentheses: "(1,234.50)" becomes "-1,234.50" and then
    // -1234.50. This has to precede the filter below, which drops the parentheses.
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = "-" + text.substr(1, text.size() - 2);
    // Currency names and signs, units and thousands commas hold none of these characters: keeping only digits,
    // points and minus signs removes them all.
    std::string kept;
    for (char c : text) {
        if (mt::isAsciiDigit(c) || c == '.' || c == '-') kept.push_back(c);
    }
    if (kept.empty() || kept == "-" || kept == ".") return std::nullopt;
    return Decimal::parse(kept);
}

std::optional<std::string> findCurrencyCode(std::string_view text) {
    const std::string upper = toUpperCase(text);
    const auto word = [&upper](std::string_view code) {
        // Accepts a code only where no word character touches it, so "USDT" is not taken for USD;
        // a rejected hit moves the search on by one.
        for (std::size_t p = mt::find(upper, code); p != npos; p = mt::find(upper, code, p + 1)) {
            const bool before = p == 0 || !mt::isWordChar(upper[p - 1]);
            const bool after = p + code.size() >= upper.size() || !mt::isWordChar(upper[p + code.size()]);
            if (before && after) return true;
        }
        return false;
    };
    // The order of the tests decides, not the position in the text: "HKD/USD" gives USD. A bare
    // "$" names no currency.
    if (mt::contains(upper, "US$") || word("USD")) return "USD";
    if (mt::contains(upper, "HK$") || word("HKD")) return "HKD";
    if (word("CNY") || word("RMB")) return "CNY";
    for (const char* code : {"GBP", "EUR", "JPY", "CAD", "AUD", "SGD", "TWD", "CHF"}) {
        if (word(code)) return std::string(code);
    }
    return std::nullopt;
}

std::optional<DateTime> readDate(const std::optional<std::string>& value, const DateTime& mailTime) {
    if (!value || isBlank(*value)) return std::nullopt;
    const std::string t = trim(*value);
    // The most definite form goes first. The day and month order of slashed dates is a guess, so
    // they are tried only after the forms that lead with the year.
    if (auto iso = DateTime::tryParse(t)) return iso->toLocal();
    if (auto d = yearFirstDate(t, false)) return d;
    if (auto d = yearFirstDate(t, true)) return d;
    if (auto d = slashedDate(t)) return d;
    ClockTime time;
    // A bare time must fill the whole text, such as "14:05". It is placed on the mail's date in
    // local time.
    if (timeAt(t, 0, time) == t.size() && mt::isAsciiDigit(t[0])) {
        const DateTime local = mailTime.toLocal();
        return DateTime::local(local.year(), local.month(), local.day(), time.hour, time.minute, time.second);
    }
    return std::nullopt;
}

// Reduces a symbol value to its code. A code in parentheses replaces everything else, then a
// bullet is dropped, blanks are collapsed and the first run of capitals and digits is taken: "•
// AAPL US" gives AAPL.
std::optional<std::string> cleanSymbol(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = trim(*value);
    if (auto code = parenthesisedCode(text, false)) text = std::string(*code);
    if (const std::size_t b = bulletLength(text, 0, true); b > 0) text = text.substr(mt::skipSpace(text, b));
    std::string collapsed;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = mt::decodeAt(text, i, cp);
        if (mt::isRegexSpace(cp)) {
            space = true;
        } else {
            // A blank is written only once the next character arrives, so runs shrink to one space
            // and leading or trailing blanks vanish.
            if (space && !collapsed.empty()) collapsed.push_back(' ');
            space = false;
            collapsed.append(text, i, len);
        }
        i += len;
    }
    collapsed = trim(collapsed);
    if (collapsed.empty()) return std::nullopt;
    const auto first = [](char c) { return (c >= 'A' && c <= 'Z') || mt::isAsciiDigit(c); };
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        if (!first(collapsed[i])) continue;
        std::size_t len = 1;
        while (i + len < collapsed.size() && len < 20 &&
               (first(collapsed[i + len]) || collapsed[i + len] == '.' || collapsed[i + len] == '-'))
            ++len;
        return collapsed.substr(i, len);
    }
    // Text with no capital letter or digit, such as a purely Chinese name, is kept whole.
    return collapsed;
}

// Prepares the body in three steps: characters are unified, a quoted reply is cut off, then a
// signature. The later steps and the block splitter rely on the first one.
std::string normaliseBody(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        if (c == '\r') {
            text.push_back('\n');
            // CRLF counts as one break, since two would insert an empty line after every line.
            i += (i + 1 < input.size() && input[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            text.push_back(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = mt::decodeAt(input, i, cp);
        // Full-width punctuation becomes ASCII, so "價格：12" splits at ':' like an English label.
        // No-break spaces become plain ones and zero-width spaces disappear.
        switch (cp) {
            case 0x00A0: text.push_back(' '); break;
            case 0x200B: break;
            case 0xFF1A: text.push_back(':'); break;
            case 0xFF0C: text.push_back(','); break;
            case 0xFF0E: text.push_back('.'); break;
            case 0xFF08: text.push_back('('); break;
            case 0xFF09: text.push_back(')'); break;
            default: text.append(input.substr(i, len));
        }
        i += len;
    }

    // A view into `text`, which therefore must not change from here on.
    const std::string_view t = text;
    const auto lineContains = [&t](std::size_t from, std::string_view word, bool ignoreCase) {
        return occursWithin(t, from, lineEnd(t, from), word, ignoreCase);
    };
    // One candidate per quoting style, in this order: "On … wrote:", a dashed "Original Message",
    // "在 … 写道:" and "From:". The colon after 写道 matches in its full-width form too, because it was
    // converted above.
    const std::array<std::size_t, 4> cuts = {
        firstBreakMatch(t, [&](std::size_t e) { return mt::matchesAtIgnoreCase(t, e, "on ") && lineContains(e + 4, "wrote:", true) && lineEnd(t, e + 3) > e + 3; }),
        firstBreakMatch(t,
                        [&](std::size_t e) {
                            std::size_t p = e;
                            while (p < t.size() && t[p] == '-') ++p;
                            if (p - e < 2) return false;
                            p = mt::skipSpace(t, p);
                            if (!mt::matchesAtIgnoreCase(t, p, "original message")) return false;
                            p = mt::skipSpace(t, p + 16);
                            std::size_t d = p;
                            while (d < t.size() && t[d] == '-') ++d;
                            return d - p >= 2;
                        }),
        firstBreakMatch(t, [&](std::size_t e) { return mt::matchesAt(t, e, "在 ") && lineEnd(t, e + 4) > e + 4 && lineContains(e + 5, "写道:", false); }),
        firstBreakMatch(t, [&](std::size_t e) { return mt::matchesAtIgnoreCase(t, e, "from:") && isSpaceAt(t, e + 5); }),
    };
    std::size_t cut = npos;
    for (std::size_t c : cuts) {
        // The first style that matched decides, even if a later one matched further up. A match at
        // position 0 is ignored, as cutting there would leave nothing.
        if (c != npos && c > 0) {
            cut = c;
            break;
        }
    }
    std::string_view kept = cut == npos ? t : t.substr(0, cut);

    // Signature: `\n--\s*\n`.
    for (std::size_t nl = kept.find('\n'); nl != npos; nl = kept.find('\n', nl + 1)) {
        if (!mt::matchesAt(kept, nl + 1, "--")) continue;
        bool found = false;
        // Only blanks may stand between "--" and the next line break. "---" or "--text" is no
        // signature, nor is a "--" with no line break after it.
        for (std::size_t p = nl + 3; p < kept.size();) {
            char32_t cp = 0;
            const std::size_t len = mt::decodeAt(kept, p, cp);
            if (!mt::isRegexSpace(cp)) break;
            if (cp == '\n') {
                found = true;
                break;
            }
            p += len;
        }
        if (found) {
            if (nl > 0) kept = kept.substr(0, nl);
            break;
        }
    }
    return trim(kept);
}

// A block ends at a separator line, or before a trade heading once it already holds an action word
// and a digit. After "Trade Confirmation", "Buy: 0700.HK" and "Qty: 100", a further "Buy: 0005.HK"
// starts a second block.
std::vector<std::string> splitBlocks(std::string_view text) {
    std::vector<std::string> blocks;
    std::string current;
    bool hasLine = false;
    bool hasAction = false;
    bool hasDigit = false;
    const auto close = [&] {
        // Blank blocks are dropped, so two separators in a row add nothing. The clear that follows
        // puts the moved-from string back into a known state.
        if (!isBlank(current)) blocks.push_back(std::move(current));
        current.clear();
        hasLine = hasAction = hasDigit = false;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (isSeparatorLine(line)) {
            close();
        } else {
            // Checked before the line is appended, so the heading opens the new block. Without the
            // two flags, a title would be cut off from the trade lines below it.
            if (isTradeHeading(line) && hasAction && hasDigit) close();
            if (hasLine) current.push_back('\n');
            current.append(line);
            hasLine = true;
            hasAction = hasAction || lineHasActionWord(line);
            hasDigit = hasDigit || lineHasDigit(line);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    close();
    // Callers get at least one block, even for blank text.
    if (blocks.empty()) blocks.emplace_back(text);
    return blocks;
}

// Model labels and mail labels both pass through here, so any change affects the two sides of the
// comparison alike. "Price (HKD)" becomes "price", and "Order Qty" becomes "orderqty".
std::string normaliseLabel(std::string_view label) {
    const std::string lower = mt::lower(label);
    const auto removeEnclosed = [](std::string_view text, char open, char close) {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t o = text.find(open, i);
            // An opening character without a closing one is no pair, so the rest of the text is
            // kept as it stands.
            if (o == npos) break;
            const std::size_t c = text.find(close, o + 1);
            if (c == npos) break;
            out.append(text.substr(i, o - i));
            i = c + 1;
        }
        out.append(text.substr(std::min(i, text.size())));
        return out;
    };
    const std::string noParens = removeEnclosed(removeEnclosed(lower, '(', ')'), '[', ']');
    std::string out;
    for (std::size_t i = 0; i < noParens.size();) {
        char32_t cp = 0;
        const std::size_t len = mt::decodeAt(noParens, i, cp);
        if (!mt::isRegexSpace(cp) && cp != ':' && cp != 0xFF1A) out.append(noParens, i, len);
        i += len;
    }
    return trim(out);
}

}  // namespace mail_readers

// systemModels must not be empty, because its first entry is the last fallback. Scoring uses the
// raw text, so words in a quoted reply or signature still count towards the choice of model.
MailParseResult MailParserEngine::parse(const MailParseInput& input, const std::vector<MailModel>& systemModels,
                                        const std::vector<MailModel>& userModels) const {
    const std::string subject = mt::lower(input.subject);
    const std::string sender = mt::lower(input.from);
    const std::string body = mt::lower(input.text);
    const MailModel* chosen = bestOf(userModels, subject, sender, body, false);
    // User models take precedence: any positive score among them keeps the system models from
    // being scored. Those without keywords are left out here and serve as fallbacks.
    if (!chosen) chosen = bestOf(systemModels, subject, sender, body, true);
    if (!chosen) {
        // When nothing scored, the script of subject and body picks the generic model, and a
        // single Chinese character is enough for the Chinese one.
        const char* fallback = hasCjkIdeograph(input.subject) || hasCjkIdeograph(input.text) ? "system_generic_zh"
                                                                                            : "system_generic_en";
        for (const auto& model : systemModels) {
            if (model.id == fallback) {
                chosen = &model;
                break;
            }
        }
        if (!chosen) chosen = &systemModels.front();
    }
    return parseWithModel(input, *chosen);
}

MailParseResult MailParserEngine::parseWithModel(const MailParseInput& input, const MailModel& model) const {
    MailParseResult result;
    result.model = model;
    const std::string text = mail_readers::normaliseBody(input.text);
    const PreparedModel prepared(model);
    const auto blocks = mail_readers::splitBlocks(text);
    result.trades.reserve(blocks.size());
    for (const auto& block : blocks) {
        if (auto trade = parseBlock(input, prepared, block)) result.trades.push_back(std::move(*trade));
    }
    // With no readable trade, the whole normalised text becomes one draft dated by the mail's
    // arrival, so callers always receive an entry.
    if (result.trades.empty()) {
        ParsedTrade draft;
        draft.type = ActivityType::unknown;
        draft.status = "draft";
        draft.currency = model.defaultCurrency;
        draft.time = input.receivedAt;
        draft.blockText = text;
        result.trades.push_back(std::move(draft));
    }
    return result;
}

}  // namespace qv
