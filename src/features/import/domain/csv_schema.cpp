/*
 * Turns the free-form texts of an import CSV into the program's fields, types and exchange codes.
 * Header and type texts are first reduced to one normal form by normalizeCsvToken and then looked
 * up in alias tables, so the table keys have to be written in that same form. Exchange names take
 * a simpler path, trimmed and case-folded only, and an exchange can also be guessed from currency
 * and symbol. autoMapColumns ties the header side together, with a fixed column order for files
 * without a header row. The tables are function-local statics, built on first use and then shared
 * read-only.
 */
#include "features/import/domain/csv_schema.h"

#include "core/text/strings.h"

#include <map>

namespace qv {
namespace {

// The code point starting at text[i] and its length in bytes; a malformed byte reads as U+FFFD, length 1.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return {b, 1};
    // The lead byte gives the length; 0 marks a continuation byte (0x80 to 0xBF), which cannot
    // start a character.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // The size check keeps the loop below from reading past the end when a sequence is cut off.
    if (len == 0 || b >= 0xF8 || i + len > text.size()) return {0xFFFD, 1};
    // Keeps the payload bits of the lead byte. For E6 97 A5 the length is 3, the mask 0x3F >> 2 =
    // 0x0F leaves 6, and the two following bytes add six bits each, giving U+65E5.
    char32_t c = b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto n = static_cast<unsigned char>(text[i + k]);
        if ((n & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (n & 0x3F);
    }
    return {c, len};
}

// Header texts per field, in the form normalizeCsvToken produces: lower case, "_" between words,
// no brackets. An entry such as "Trade Date" could never match. A text may stand under two fields,
// as "time" does under date and time; one column then serves both.
const std::map<ActivityField, std::set<std::string>>& aliasTable() {
    using F = ActivityField;
    static const std::map<ActivityField, std::set<std::string>> table{
        {F::date, {"date", "activity_date", "transaction_date", "trade_date", "time", "日期", "交易日期", "时间"}},
        {F::type, {"type", "activity_type", "transaction_type", "action", "类型", "活动类型", "交易类型"}},
        {F::status, {"status", "state", "activity_status", "状态", "活动状态"}},
        {F::subtype, {"subtype", "sub_type", "子类型"}},
        {F::symbol, {"symbol", "ticker", "code", "security", "security_code", "代码", "股票代码", "标的代码"}},
        {F::name,
         {"name", "security_name", "asset_name", "instrument_name", "名称", "标的名称", "股票名称"}},
        {F::quantity, {"quantity", "qty", "shares", "units", "数量", "股数"}},
        {F::unitPrice, {"unit_price", "price", "trade_price", "execution_price", "单价", "价格", "成交价"}},
        {F::amount, {"amount", "net_amount", "total", "value", "proceeds", "金额", "总额", "成交额"}},
        {F::fee, {"fee", "fees", "commission", "费用", "佣金", "手续费"}},
        {F::tax, {"tax", "taxes", "税", "税费"}},
        {F::splitRatio, {"split_ratio", "ratio", "拆分比例", "比例"}},
        {F::currency, {"currency", "ccy", "币种", "货币"}},
        {F::exchangeMic, {"exchange_mic", "exchange", "mic", "market", "交易所", "市场"}},
        {F::instrumentType, {"instrument_type", "asset_type", "security_type", "标的类型", "资产类型"}},
        {F::notes, {"notes", "note", "memo", "description", "remark", "备注", "说明", "描述"}},
        {F::providerSymbol, {"provider_symbol", "native_symbol", "source_symbol", "数据源代码", "原生代码"}},
        {F::charges, {"charges", "fee_detail", "fee_details", "费用明细", "收费明细"}},
        {F::account, {"account", "account_name", "account_id", "portfolio", "账户", "账户名称", "证券账户"}},
        {F::sourceGroupId, {"source_group_id", "source_group", "group_id", "配对组", "分组"}},
        {F::activityTypeOverride,
         {"activity_type_override", "type_override", "override", "覆盖类型", "类型覆盖"}},
        {F::fxRate, {"fx_rate", "exchange_rate", "fxrate", "汇率", "折算汇率"}},
        {F::settlementDate, {"settlement_date", "settle_date", "结算日", "交收日"}},
        {F::time, {"time", "trade_time", "activity_time", "时间", "交易时间"}},
    };
    return table;
}

const std::map<std::string, ActivityType>& activityTypeAliases() {
    using T = ActivityType;
    static const std::map<std::string, ActivityType> table = [] {
        std::map<std::string, ActivityType> m;
        // The storage names go in first. emplace keeps an existing key, so an alias added later
        // cannot redirect a storage name to another type.
        for (ActivityType t : allActivityTypes()) m.emplace(std::string(storageValue(t)), t);
        const std::vector<std::pair<T, std::vector<const char*>>> more{
            {T::buy, {"purchase", "purchased", "bought", "buy_trade", "买入", "買入"}},
            {T::sell, {"sale", "sold", "卖出", "賣出"}},
            {T::dividend, {"dividends", "div", "分红", "股息", "股利"}},
            {T::interest, {"利息"}},
            {T::deposit, {"contribution", "入金", "存入"}},
            {T::withdrawal, {"withdraw", "出金", "取出"}},
            {T::transferIn, {"transferin", "转入"}},
            {T::transferOut, {"transferout", "转出"}},
            {T::fee, {"fees", "commission", "费用", "佣金", "手续费"}},
            {T::tax, {"taxes", "税", "税费"}},
            {T::split, {"stock_split", "拆股", "拆分"}},
            {T::credit, {"rebate", "奖励", "返现"}},
            {T::adjustment, {"adjust", "调整"}},
        };
        for (const auto& [type, texts] : more)
            for (const char* t : texts) m.emplace(t, type);
        return m;
    }();
    return table;
}

const std::map<std::string, InstrumentType>& instrumentTypeAliases() {
    static const std::map<std::string, InstrumentType> table = [] {
        std::map<std::string, InstrumentType> m;
        // As with the activity types, storage names are entered before the aliases and win over
        // them.
        for (InstrumentType t : allInstrumentTypes()) m.emplace(std::string(storageValue(t)), t);
        m.emplace("stock", InstrumentType::equity);
        m.emplace("股票", InstrumentType::equity);
        m.emplace("基金", InstrumentType::fund);
        m.emplace("债券", InstrumentType::bond);
        m.emplace("加密", InstrumentType::crypto);
        m.emplace("外汇", InstrumentType::fx);
        m.emplace("其他", InstrumentType::other);
        return m;
    }();
    return table;
}

const std::map<std::string, std::string>& exchangeAliases() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> m;
        // Names are in lower case because normalizeExchangeMic lowers its text before the lookup;
        // an upper-case entry would never be found.
        const std::vector<std::pair<const char*, std::vector<const char*>>> groups{
            {"XSHG", {"sse", "shanghai", "sh", "上海", "上交所"}},
            {"XSHE", {"szse", "shenzhen", "sz", "深圳", "深交所"}},
            {"XHKG", {"hkex", "hk", "香港", "港交所"}},
            {"XNAS", {"nasdaq", "nasdaqgs", "nasdaqgm", "nasdaqcm"}},
            {"XNYS", {"nyse", "nysearca", "arca"}},
            {"XASE", {"amex"}},
            {"BSE", {"bse", "bj", "北京", "北交所"}},
        };
        for (const auto& [code, texts] : groups)
            for (const char* t : texts) m.emplace(t, code);
        return m;
    }();
    return table;
}

// Looks up the normalised text, then the same text without "_", so that a split spelling finds a
// one-word alias: "with-draw" becomes "with_draw", misses, and matches as "withdraw". It does not
// work the other way: "privateequity" is not split to find "private_equity".
template <class T>
std::optional<T> lookUpType(const std::map<std::string, T>& table, std::string_view text) {
    const std::string key = normalizeCsvToken(text);
    if (const auto it = table.find(key); it != table.end()) return it->second;
    std::string joined;
    for (char c : key)
        if (c != '_') joined.push_back(c);
    if (const auto it = table.find(joined); it != table.end()) return it->second;
    return std::nullopt;
}

bool allOf(std::string_view text, bool (*pred)(char)) {
    // An empty text fails, which keeps inferExchangeMic from assigning an exchange to a USD row
    // without a symbol.
    if (text.empty()) return false;
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperLetter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isUpperLetterOrDot(char c) {
    return isUpperLetter(c) || c == '.';
}

}  // namespace

std::string normalizeCsvToken(std::string_view text) {
    // Trimming comes before the BOM check, so white space ahead of the BOM does not hide it. White
    // space after the BOM becomes a "_" that is removed at the end.
    std::string lowered = toLowerCase(trimView(text));
    std::string_view rest = lowered;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::string out;
    out.reserve(rest.size());
    bool inRun = false;  // a run of white space and "-" becomes one "_"
    for (std::size_t i = 0; i < rest.size();) {
        const auto [c, len] = codePointAt(rest, i);
        if (c == '-' || isTrimmableWhitespace(c)) {
            if (!inRun) out.push_back('_');
            inRun = true;
        } else {
            inRun = false;
            // Brackets are dropped but still end the run, so "a (-) b" yields "a___b" at this
            // point; the squeeze below makes it "a_b".
            if (c != '(' && c != ')' && c != '[' && c != ']' && c != '{' && c != '}') out.append(rest.substr(i, len));
        }
        i += len;
    }
    std::string squeezed;
    squeezed.reserve(out.size());
    // Joins runs of "_" that were in the text already or were left around brackets. At most one
    // then remains at either end, so a single erase and a single pop_back are enough.
    for (char c : out)
        if (c != '_' || squeezed.empty() || squeezed.back() != '_') squeezed.push_back(c);
    if (!squeezed.empty() && squeezed.front() == '_') squeezed.erase(0, 1);
    if (!squeezed.empty() && squeezed.back() == '_') squeezed.pop_back();
    return squeezed;
}

const std::set<std::string>& headerAliases(ActivityField field) {
    // Shared empty set for a field without an entry, so that the returned reference stays valid
    // after the call.
    static const std::set<std::string> none;
    const auto& table = aliasTable();
    const auto it = table.find(field);
    return it == table.end() ? none : it->second;
}

bool headerMatches(std::string_view header, ActivityField field) {
    const std::string key = normalizeCsvToken(header);
    return key == headerKey(field) || headerAliases(field).count(key) > 0;
}

const std::vector<ActivityField>& positionalLayout() {
    using F = ActivityField;
    // The position in this list is the column index, so inserting or moving an entry changes how
    // existing files without a header row are read. New fields belong at the end.
    static const std::vector<ActivityField> layout{
        F::date,          F::type,     F::symbol,        F::name,          F::quantity,
        F::unitPrice,     F::amount,   F::fee,           F::tax,           F::splitRatio,
        F::currency,      F::exchangeMic, F::instrumentType, F::notes,     F::providerSymbol,
        F::charges,       F::status,   F::account,       F::sourceGroupId, F::activityTypeOverride,
        F::fxRate,        F::settlementDate, F::time,
    };
    return layout;
}

std::optional<ActivityType> parseActivityType(std::string_view text) {
    return lookUpType(activityTypeAliases(), text);
}

std::optional<InstrumentType> parseInstrumentType(std::string_view text) {
    return lookUpType(instrumentTypeAliases(), text);
}

std::optional<std::string> normalizeExchangeMic(std::string_view text) {
    const std::string upper = toUpperCase(trimView(text));
    if (upper.empty()) return std::nullopt;
    // The names have to be tried before the four-letter rule: "NYSE" is itself four letters and
    // would otherwise be returned unchanged instead of as XNYS.
    if (const auto it = exchangeAliases().find(toLowerCase(upper)); it != exchangeAliases().end()) return it->second;
    // Checks the shape alone, so an unlisted text such as "XLON" passes through as it is.
    if (upper.size() == 4 && allOf(upper, isUpperLetter)) return upper;
    return std::nullopt;
}

std::optional<std::string> inferExchangeMic(std::string_view currency, std::string_view symbol) {
    const std::string ccy = toUpperCase(trimView(currency));
    const std::string sym = toUpperCase(trimView(symbol));
    if (ccy == "CNY" && sym.size() == 6 && allOf(sym, isDecimalDigit)) {
        // The first digit decides: 600519 gives XSHG, 000001 gives XSHE and 830799 gives BSE. A
        // leading 2 or 7 gives no guess.
        switch (sym.front()) {
            case '6':
            case '5':
                return "XSHG";
            case '0':
            case '3':
            case '1':
                return "XSHE";
            case '4':
            case '8':
            case '9':
                return "BSE";
            default:
                return std::nullopt;
        }
    }
    if (ccy == "HKD" && sym.size() == 5 && allOf(sym, isDecimalDigit)) return "XHKG";
    // A letter symbol in USD gives XNAS whichever US exchange lists it, so the result is a default
    // and not a finding.
    if (ccy == "USD" && allOf(sym, isUpperLetterOrDot)) return "XNAS";
    return std::nullopt;
}

ColumnMapping autoMapColumns(const std::vector<std::string>& headers, const std::set<ActivityField>& excluded,
                             bool hasHeader) {
    std::map<ActivityField, int> columns;
    if (!hasHeader) {
        const auto& layout = positionalLayout();
        // The header texts and their number are ignored here, so a field can point past the last
        // column of a short file; status is always at 16.
        for (std::size_t i = 0; i < layout.size(); ++i)
            if (!excluded.count(layout[i])) columns[layout[i]] = static_cast<int>(i);
        return ColumnMapping(std::move(columns));
    }
    std::vector<std::string> keys;
    keys.reserve(headers.size());
    for (const auto& h : headers) keys.push_back(normalizeCsvToken(h));
    for (ActivityField field : allActivityFields()) {
        if (excluded.count(field)) continue;
        const auto& aliases = headerAliases(field);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The same test as headerMatches, on keys normalised once up front. Columns are not
            // reserved, so two fields may take the same one, and the break keeps the leftmost
            // match.
            if (keys[i] == headerKey(field) || aliases.count(keys[i])) {
                columns[field] = static_cast<int>(i);
                break;
            }
        }
    }
    return ColumnMapping(std::move(columns));
}

}  // namespace qv
