/*
 * Turns the summary of a finished sync into a compact report and converts that report to and from
 * JSON. Writing goes from summary to report to an ordered object with fixed keys. Reading starts
 * at decode, which parses the text, has the fields checked one by one and answers any failure with
 * no report. Missing fields and nulls get defaults, while a wrong type in a checked field refuses
 * the whole report.
 */
#include "features/quotes/data/sync_report.h"

#include "core/text/exact_json.h"
#include "features/quotes/data/quote_sync_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace qv {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Treats a null like a missing key, so callers test just one case. The pointer refers into the
// object and is valid only while that lives unchanged.
const json* field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A text as it is, anything else as its JSON text.
std::string textForm(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A whole number; fractions were truncated when the text was read.
template <class I>
I integerField(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) return 0;
    // The library's integer test is also true for unsigned numbers, so these are split off and
    // compared as unsigned; read as signed, a value above the 64-bit signed maximum would turn
    // negative.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        const auto n = value->get<std::int64_t>();
        if (n >= std::numeric_limits<I>::min() && n <= std::numeric_limits<I>::max()) return static_cast<I>(n);
    } else if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // For an int field 4294967296 fails this test, since the limit is 2147483647, and falls
        // through to the throw, as do texts and booleans.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(n);
    }
    throw SyncReportFormatError(std::string("\"") + key + "\" is not a whole number in range");
}

// Stricter than textForm: a provider stored as 7 throws, whereas a name stored as 7 reads as "7".
std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw SyncReportFormatError(std::string("\"") + key + "\" is not a text");
    return value->get<std::string>();
}

ojson textOrNull(const std::optional<std::string>& text) {
    return text ? ojson(*text) : ojson(nullptr);
}

}  // namespace

SyncReportItem SyncReportItem::fromResult(const AssetSyncResult& result) {
    SyncReportItem item;
    item.symbol = result.symbol;
    item.name = result.name;
    // A skip reason outranks an error, so a result that has both is reported as skipped.
    item.status = result.skipReason ? "skipped" : result.error ? "failed" : "success";
    item.quotes = result.quotes;
    item.provider = result.provider;
    item.error = result.error;
    if (result.skipReason) item.skipReason = std::string(syncSkipReasonName(*result.skipReason));
    return item;
}

// The ordered object keeps the keys in the order they are set, and absent texts are written as
// null, so each item has the same seven keys.
ojson SyncReportItem::toJson() const {
    ojson o = ojson::object();
    o["symbol"] = symbol;
    o["name"] = textOrNull(name);
    o["status"] = status;
    o["quotes"] = quotes;
    o["provider"] = textOrNull(provider);
    o["error"] = textOrNull(error);
    o["skipReason"] = textOrNull(skipReason);
    return o;
}

SyncReportItem SyncReportItem::fromJson(const json& object) {
    SyncReportItem item;
    if (const json* v = field(object, "symbol")) item.symbol = textForm(*v);
    if (const json* v = field(object, "name")) item.name = textForm(*v);
    const json* status = field(object, "status");
    item.status = status ? textForm(*status) : "unknown";
    item.quotes = integerField<int>(object, "quotes");
    item.provider = optionalText(object, "provider");
    item.error = optionalText(object, "error");
    item.skipReason = optionalText(object, "skipReason");
    return item;
}

SyncReport SyncReport::fromSummary(const SyncSummary& summary, const DateTime& finishedAt, const DateTime& startedAt) {
    SyncReport report;
    report.finishedAt = finishedAt;
    report.duration = std::chrono::microseconds(finishedAt.difference(startedAt));
    // The counts come from the whole summary, not from the kept items: with 150 results the list
    // stops at 100 while the counts still add up to 150.
    report.synced = summary.synced();
    report.failed = summary.failed();
    report.skipped = summary.skipped();
    report.quotesSynced = summary.totalQuotes;
    const std::size_t kept = std::min(summary.results.size(), kMaxItems);
    report.items.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) report.items.push_back(SyncReportItem::fromResult(summary.results[i]));
    return report;
}

ojson SyncReport::toJson() const {
    ojson o = ojson::object();
    o["finishedAt"] = finishedAt.toLocal().toIso8601String();
    // Integer division drops what is below a millisecond: 1,500,900 microseconds are stored as
    // 1500, so a decoded duration can differ from the one written.
    o["durationMs"] = static_cast<std::int64_t>(duration.count() / 1000);
    o["synced"] = synced;
    o["failed"] = failed;
    o["skipped"] = skipped;
    o["quotesSynced"] = quotesSynced;
    ojson list = ojson::array();
    for (const auto& item : items) list.push_back(item.toJson());
    o["items"] = std::move(list);
    return o;
}

SyncReport SyncReport::fromJson(const json& object, const DateTime& now) {
    SyncReport report;
    const json* finished = field(object, "finishedAt");
    report.finishedAt = DateTime::tryParse(finished ? textForm(*finished) : std::string()).value_or(now);
    const auto ms = integerField<std::int64_t>(object, "durationMs");
    // The duration is held in microseconds, so milliseconds are multiplied by 1000 on assignment.
    // The limit keeps that product within 64 bits.
    constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1000;
    if (ms > kMaxMs || ms < -kMaxMs) throw SyncReportFormatError("\"durationMs\" is out of range");
    report.duration = std::chrono::milliseconds(ms);
    report.synced = integerField<int>(object, "synced");
    report.failed = integerField<int>(object, "failed");
    report.skipped = integerField<int>(object, "skipped");
    report.quotesSynced = integerField<int>(object, "quotesSynced");
    if (const json* items = field(object, "items")) {
        if (!items->is_array()) throw SyncReportFormatError("\"items\" is not a list");
        for (const json& element : *items) {
            // Elements that are not objects are dropped silently, but an object with a wrongly
            // typed field throws and so costs the whole report.
            if (element.is_object()) report.items.push_back(SyncReportItem::fromJson(element));
        }
    }
    return report;
}

std::optional<SyncReport> SyncReport::decode(std::string_view text, const DateTime& now) {
    if (text.empty()) return std::nullopt;
    // Truncation happens here, before the integer checks: 2.9 arrives as 2 and -0.5 as 0.
    const auto parsed = parseExactJson(text, ExactJsonFractions::truncated);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
        // Anything thrown at any depth, also from a single item, ends in the catch below, so
        // callers have only one failure result to handle.
        return fromJson(*parsed, now);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qv
