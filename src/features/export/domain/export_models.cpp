/*
 * Turns the ledger bundle into its JSON document and back, and reads and formats single exported
 * values. On the way in, text goes through the exact parser, is copied into ordered JSON and
 * reaches fromJson, which settles the version before it fills a bundle and throws
 * BundleValidationException at the first fault. On the way out, toJson builds the document and
 * toJsonText prints it. Both directions walk the table in lists(), so a list is written and read
 * under the same key. The functions after the bundle keep no state and answer unusable input with
 * an empty result or a fallback.
 */
#include "features/export/domain/export_models.h"

#include "core/text/ascii.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace qv {
namespace export_models_impl {

using Json = nlohmann::ordered_json;

// The exact reader keeps fractions as text; the bundle keeps keys in the order they came.
Json bundleOrderedCopy(const nlohmann::json& j) {
    // The two JSON types are distinct, so the tree is rebuilt node by node. Each nested level
    // costs one more call, which is why the parser has to refuse too deep nesting before this
    // runs.
    switch (j.type()) {
        case nlohmann::json::value_t::object: {
            Json out = Json::object();
            for (const auto& [k, v] : j.items()) out[k] = bundleOrderedCopy(v);
            return out;
        }
        case nlohmann::json::value_t::array: {
            Json out = Json::array();
            for (const auto& v : j) out.push_back(bundleOrderedCopy(v));
            return out;
        }
        case nlohmann::json::value_t::string: return j.get<std::string>();
        case nlohmann::json::value_t::boolean: return j.get<bool>();
        case nlohmann::json::value_t::number_integer: return j.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: return j.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float: return j.get<double>();
        default: return nullptr;
    }
}

// A value's text form: a text as it is, a number as its digits, a boolean as "true"/"false".
std::string bundleTextForm(const Json& v) {
    // Null becomes empty text, which stringOrNull in turn reports as no value.
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return intText(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return intText(v.get<std::uint64_t>());
    // Floats, arrays and objects end up as compact JSON: [1] gives "[1]", which bundleWholeNumber
    // then refuses.
    return v.dump();
}

// The whole text must be the number: "12" gives 12, while "12a", "1.0" and " 1" give nothing.
// Digits beyond the 64-bit range set ec and give nothing as well.
std::optional<std::int64_t> bundleWholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && p == end && !text.empty()) return value;
    return std::nullopt;
}

// The top-level keys of the document's format.
bool isBundleDocumentKey(std::string_view key) {
    // Holds the keys of lists() and the single fields. A key that is read but not named here would
    // also be reported in ignoredKeys, so the two tables have to grow together.
    static constexpr std::string_view known[] = {
        "schemaVersion", "appName",  "appVersion",        "exportedAt",        "baseCurrency",
        "platforms",     "portfolios", "accounts",        "assets",            "activities",
        "quotes",        "fxRates",  "holdingsSnapshots", "snapshotPositions", "snapshotBalances",
        "taxonomies",    "taxonomyCategories", "assetTaxonomyAssignments", "settings", "importTemplates"};
    return std::find(std::begin(known), std::end(known), key) != std::end(known);
}

}  // namespace export_models_impl
using namespace export_models_impl;

// The pointers lead into this very object, so the table must not outlive the bundle or be kept
// across a copy or move. Its order is the order in which toJson writes the lists.
std::array<std::pair<const char*, BundleRows*>, 14> ExportBundle::lists() {
    return {{{"platforms", &platforms},
             {"portfolios", &portfolios},
             {"accounts", &accounts},
             {"assets", &assets},
             {"activities", &activities},
             {"quotes", &quotes},
             {"fxRates", &fxRates},
             {"holdingsSnapshots", &holdingsSnapshots},
             {"snapshotPositions", &snapshotPositions},
             {"snapshotBalances", &snapshotBalances},
             {"taxonomies", &taxonomies},
             {"taxonomyCategories", &taxonomyCategories},
             {"assetTaxonomyAssignments", &assetTaxonomyAssignments},
             {"importTemplates", &importTemplates}}};
}

std::array<std::pair<const char*, const BundleRows*>, 14> ExportBundle::lists() const {
    std::array<std::pair<const char*, const BundleRows*>, 14> out;
    // The cast only lets both overloads share one table: nothing is written through it, and the
    // pointers leave as const.
    const auto mutableLists = const_cast<ExportBundle*>(this)->lists();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {mutableLists[i].first, mutableLists[i].second};
    return out;
}

Json ExportBundle::toJson() const {
    Json doc = Json::object();
    doc["schemaVersion"] = schemaVersion;
    doc["appName"] = appName;
    doc["appVersion"] = appVersion;
    // Written in UTC, so the text does not depend on the zone of the machine: 09:30 in Shanghai
    // becomes 01:30 with a Z.
    doc["exportedAt"] = exportedAt.toUtc().toIso8601String();
    doc["baseCurrency"] = baseCurrency;
    const auto put = [&](const char* key, const BundleRows& rows) {
        Json list = Json::array();
        for (const auto& row : rows) list.push_back(row);
        doc[key] = std::move(list);
    };
    // Every list but the templates, which follow the settings.
    for (const auto& [key, rows] : lists())
        if (std::string_view(key) != "importTemplates") put(key, *rows);
    Json kv = Json::object();
    for (const auto& [k, v] : appKv) kv[k] = v;
    // An initializer list made up of pairs that begin with a string becomes an object, so this
    // yields the keys "appKv" and "preferences" and not an array.
    doc["settings"] = Json{{"appKv", std::move(kv)}, {"preferences", preferences}};
    put("importTemplates", importTemplates);
    return doc;
}

std::string ExportBundle::toJsonText() const {
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD. The default
    // handler would throw, and one bad text would stop the whole export.
    return toJson().dump(2, ' ', false, Json::error_handler_t::replace);
}

ExportRowCounts ExportBundle::counts() const {
    const auto n = [](const BundleRows& rows) { return int(rows.size()); };
    // The values are matched to the fields of ExportRowCounts by position and all are int, so a
    // swapped pair would still compile. fxRates has no field there and is left out.
    return {n(platforms),          n(portfolios),        n(accounts),       n(assets),
            n(activities),         n(quotes),            n(holdingsSnapshots), n(snapshotPositions),
            n(snapshotBalances),   n(taxonomies),        n(taxonomyCategories), n(assetTaxonomyAssignments),
            n(importTemplates)};
}

ExportBundle ExportBundle::fromJsonString(std::string_view text, const DateTime& now) {
    ExactJsonFailure failure;
    // Fractions stay text so that a price of 0.1 keeps its digits instead of becoming the nearest
    // double.
    const auto parsed = parseExactJson(text, ExactJsonFractions::asText, &failure, {kMaxBundleTextBytes});
    // Tested before the general failure because it can name the place. An empty path means the
    // root itself is the long text, shown as "JSON".
    if (!parsed && failure.textTooLong)
        throw BundleValidationException((failure.path.empty() ? std::string("JSON") : failure.path) + " 的文本过长（超过 " +
                                        intText(kMaxBundleTextBytes) + " 字节）。");
    if (!parsed)
        throw BundleValidationException("JSON 无法解析：" +
                                        (failure.tooDeep ? std::string("nesting too deep") : failure.reason));
    return fromJson(bundleOrderedCopy(*parsed), now);
}

ExportBundle ExportBundle::fromJson(const Json& root, const DateTime& now) {
    if (!root.is_object()) throw BundleValidationException("JSON 根节点必须是对象。");
    // An absent key and an explicit null look the same to the code below. The null is static so
    // that the returned reference stays valid after the lambda ends.
    const auto field = [&](const char* key) -> const Json& {
        static const Json null;
        const auto it = root.find(key);
        return it == root.end() ? null : *it;
    };

    // An integer as it is, another number truncated, anything else read as a whole number.
    const Json& rawVersion = field("schemaVersion");
    std::optional<std::int64_t> version;
    if (rawVersion.is_number_integer() || rawVersion.is_number_unsigned()) {
        version = rawVersion.get<std::int64_t>();
    } else if (rawVersion.is_number_float()) {
        version = std::int64_t(rawVersion.get<double>());
    } else {
        const std::string text = bundleTextForm(rawVersion);
        version = bundleWholeNumber(text);
        // Fractions reach here as text (the reader keeps them exact): 1.0 is version 1.
        if (!version && !text.empty() && (isAsciiDigit(text.front()) || text.front() == '-'))
            version = truncateJsonNumberText(text);
    }
    // Present but of another kind: say so rather than call it missing.
    if (!version && !rawVersion.is_null()) throw BundleValidationException("schemaVersion 不是数字。");
    if (!version) throw BundleValidationException("缺少 schemaVersion。");
    if (*version != 1)
        throw BundleValidationException("不支持的 schemaVersion：" + intText(*version) + "（当前仅支持 1）。");

    ExportBundle bundle;
    for (const auto& [key, value] : root.items())
        if (!isBundleDocumentKey(key)) bundle.ignoredKeys.push_back(key);
    // A missing or unreadable date does not refuse the bundle; the time of reading stands in for
    // it.
    bundle.exportedAt = DateTime::tryParse(bundleTextForm(field("exportedAt"))).value_or(now.toLocal());
    if (const Json& settings = field("settings"); settings.is_object()) {
        // A value that is not a string is kept as its JSON: 5 becomes "5" and null becomes "null",
        // unlike bundleTextForm, where null is empty.
        if (const auto kv = settings.find("appKv"); kv != settings.end() && kv->is_object())
            for (const auto& [k, v] : kv->items()) bundle.appKv[k] = v.is_string() ? v.get<std::string>() : v.dump();
        if (const auto prefs = settings.find("preferences"); prefs != settings.end() && prefs->is_object())
            bundle.preferences = *prefs;
        for (const auto& [key, value] : settings.items())
            if (key != "appKv" && key != "preferences") bundle.ignoredKeys.push_back("settings." + key);
    }
    const Json& base = field("baseCurrency");
    bundle.baseCurrency = base.is_null() ? "CNY" : bundleTextForm(base);
    // An absent key keeps the default name, while an explicit null replaces it with empty text.
    if (root.contains("appName")) bundle.appName = bundleTextForm(field("appName"));
    bundle.appVersion = bundleTextForm(field("appVersion"));
    // rows points into bundle, so the pushes below fill its members directly. A null list counts
    // as empty, but a null row is refused.
    for (auto& [key, rows] : bundle.lists()) {
        const Json& list = field(key);
        if (list.is_null()) continue;
        if (!list.is_array()) throw BundleValidationException(std::string(key) + " 必须是数组。");
        rows->reserve(list.size());
        for (const auto& row : list) {
            if (!row.is_object()) throw BundleValidationException(std::string(key) + " 中包含非对象行。");
            rows->push_back(row);
        }
    }
    return bundle;
}

// Only null and empty text count as no value. Spaces are kept, 0 gives "0" and false gives
// "false".
std::optional<std::string> stringOrNull(const Json& value) {
    if (value.is_null()) return std::nullopt;
    std::string text = bundleTextForm(value);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<DateTime> parseExportDate(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return DateTime::tryParse(bundleTextForm(value));
}

// Only the fallback is converted to UTC; a date that was read is returned as parsed.
DateTime exportDateOrDefault(const Json& value, const DateTime& nowUtc) {
    return parseExportDate(value).value_or(nowUtc.toUtc());
}

// Nothing is coerced: 1 and "True" both give the fallback, since only JSON booleans and the exact
// lower-case words are accepted.
bool boolOrDefault(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return fallback;
}

// Trims and upper-cases first, then splits: " usd/cny " gives USD and CNY. With a slash the sides
// may have any length above zero; without one the text must be exactly six characters, cut three
// and three.
std::optional<std::pair<std::string, std::string>> parseFxPair(std::string_view symbol) {
    std::string s(symbol);
    const auto notSpace = [](unsigned char c) { return !isAsciiSpace(static_cast<char>(c)); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() of the reverse search is one past the last character to keep. For a text of spaces
    // the line above has already emptied s, and this erases nothing.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return asciiUpper(c); });
    if (const auto slash = s.find('/'); slash != std::string::npos) {
        if (s.find('/', slash + 1) != std::string::npos) return std::nullopt;
        std::string from = s.substr(0, slash), to = s.substr(slash + 1);
        if (from.empty() || to.empty()) return std::nullopt;
        return std::pair{std::move(from), std::move(to)};
    }
    if (s.size() != 6) return std::nullopt;
    return std::pair{s.substr(0, 3), s.substr(3)};
}

std::string exportDateText(const DateTime& at) {
    return at.toLocal().toIso8601String();
}

std::string exportStamp(const DateTime& at) {
    const auto f = at.toLocal().fields();
    char buffer[32];
    // The padded fields need 15 characters and the terminator for a four-digit year, and snprintf
    // cuts anything longer to the buffer. The cast makes the year match %lld.
    std::snprintf(buffer, sizeof buffer, "%04lld%02d%02d-%02d%02d%02d", static_cast<long long>(f.year), f.month, f.day,
                  f.hour, f.minute, f.second);
    return buffer;
}

}  // namespace qv
