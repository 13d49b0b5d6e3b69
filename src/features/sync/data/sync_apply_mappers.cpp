/*
 * Turns the JSON payload of a remote upsert event into database writes. The text is decoded into
 * one JSON object, a lenient reader turns each key into a typed value or a fallback, and the
 * column list of the target table decides which keys are read. Kinds that fill a single row become
 * a table plus its column values, built without touching the database and then upserted; holdings
 * snapshots and preferences are written straight through the executor. The reader only refers to
 * the JSON, so the decoded payload must outlive it. A snapshot takes several statements and no
 * transaction is opened for them here, so the caller has to provide one.
 */
#include "features/sync/data/sync_apply_mappers.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "core/text/exact_json.h"
#include "core/text/json_text.h"
#include "core/text/number_text.h"
#include "core/text/outside_json.h"
#include "core/time/date_time.h"
#include "features/sync/domain/sync_apply_event.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace qv {

using Json = nlohmann::json;

Json decodeSyncPayload(std::string_view payload) {
    // Numbers with a fraction keep their source text, so decimals arrive exactly as sent; tagged, so that the
    // flag reader still sees a number (0.0 is false) where a text (even "0") takes the fallback.
    ExactJsonFailure failure;
    // A tagged number comes back as a binary JSON value whose bytes are its source text: 0.0375
    // arrives as the six characters 0.0375. JSON text has no binary type of its own, so a binary
    // value further down can only be such a number.
    auto decoded = parseExactJson(payload, ExactJsonFractions::tagged, &failure);
    if (!decoded) throw OutsideJsonError("sync payload is not valid JSON: " + failure.reason);
    // Looking up a key in a non-object finds nothing, so without this check a payload such as []
    // would be written as a row made of nothing but fallbacks.
    if (!decoded->is_object()) throw OutsideJsonError("sync payload must be a JSON object");
    return std::move(*decoded);
}

namespace {

// Walks the value recursively and appends to one shared buffer. Objects are held sorted by key, so
// the text follows key order and not the sender's: {"b":1,"a":0.50} becomes {"a":0.50,"b":1}.
void appendDecodedPayloadText(std::string& out, const Json& v) {
    if (v.is_string()) {
        appendJsonEscaped(out, v.get_ref<const std::string&>());  // decoded text: valid already
    } else if (v.is_binary()) {
        // Written without quotes, so that the number stays a number. The library's own dump would
        // print a binary value as an object listing its bytes.
        const auto& bytes = v.get_binary();
        out.append(bytes.begin(), bytes.end());
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            appendJsonEscaped(out, key);
            out += ':';
            appendDecodedPayloadText(out, value);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first) out += ',';
            first = false;
            appendDecodedPayloadText(out, element);
        }
        out += ']';
    } else if (v.is_null()) {
        out += "null";
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "true" : "false";
    } else if (v.is_number_integer()) {
        // The library's own writer would make a serializer, and ask the locale, for every number.
        out += v.is_number_unsigned() ? intText(v.get<std::uint64_t>()) : intText(v.get<std::int64_t>());
    } else {
        // What is left is a value held as a double; a number the decoder tagged took the binary
        // branch above and never passes through one.
        out += v.dump();
    }
}

}  // namespace

std::string decodedSyncPayloadText(const Json& payload) {
    std::string out;
    out.reserve(256);
    appendDecodedPayloadText(out, payload);
    return out;
}

namespace {

// Stands in for a required date that is missing or unreadable. The static is initialised once even
// when rows are built on several threads.
const DateTime& epoch() {
    static const DateTime value = DateTime::utc(1970);
    return value;
}

// A JSON number's text is zero when every digit before its exponent is.
bool isZeroNumberText(std::string_view text) {
    for (const char c : text) {
        // Digits of the exponent don't count: 0e5 is zero, while 0.05e0 has already returned false
        // at its 5.
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return false;
    }
    return true;
}

// Reads the whole text or nothing: "+7" gives 7, while "12.5", "7 " and a number beyond 64 signed
// bits give no value.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but stops at a plus, so the plus is stepped over first.
    if (!text.empty() && text.front() == '+') ++begin;  // a leading plus, as integer parsers allow
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

// Lenient readers: a missing key or null is absent; anything unreadable takes the fallback.
class PayloadReader {
public:
    explicit PayloadReader(const Json& j) : j_(j) {}

    // Folds a missing key and an explicit null into one case, so a null sent for a required column
    // takes that column's fallback. The pointer leads into the payload and lives as long as it
    // does.
    const Json* at(const char* key) const {
        const auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // The common text that the text, date, decimal and counter readers start from. A string comes
    // without its quotes, so the decimal readers treat "12" and 12 alike.
    static std::string textForm(const Json& v) {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number_integer()) return intText(v.get<std::int64_t>());
        if (v.is_number_unsigned()) return intText(v.get<std::uint64_t>());
        if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
        if (v.is_binary()) return numberText(v);
        return v.dump();
    }
    // The source text of a number with a fraction, an exponent or more than 64 bits (tagged by the decoder).
    static std::string numberText(const Json& v) {
        const auto& bytes = v.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    std::string str(const char* key) const {
        const Json* v = at(key);
        return v ? textForm(*v) : std::string();
    }
    std::optional<std::string> strOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        std::string text = textForm(*v);
        // Empty text counts as absent: a nullable column gets NULL and, through strOr, a required
        // one gets its default.
        if (text.empty()) return std::nullopt;
        return text;
    }
    std::string strOr(const char* key, const char* fallback) const {
        auto v = strOrNull(key);
        return v ? *v : std::string(fallback);
    }
    std::optional<DateTime> dateOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        auto parsed = DateTime::tryParse(textForm(*v));
        if (!parsed) return std::nullopt;
        return parsed->toUtc();
    }
    DateTime date(const char* key) const {
        auto v = dateOrNull(key);
        return v ? *v : epoch();
    }
    std::optional<Decimal> decimalOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        // Parsed from the source digits of a tagged number, so a fraction such as 0.1 is not
        // rounded through a double on the way.
        return Decimal::parse(textForm(*v));
    }
    Decimal decimalOr(const char* key, const char* fallback) const {
        auto v = decimalOrNull(key);
        // The fallback is dereferenced unchecked, so it must be a readable decimal: either the "0"
        // that fallbackText supplies or the column's own SQL default.
        return v ? *v : *Decimal::parse(fallback);
    }
    std::optional<bool> boolOrNull(const char* key) const {
        const Json* v = at(key);
        if (!v) return std::nullopt;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>() != 0;
        if (v->is_binary()) return !isZeroNumberText(numberText(*v));
        // Texts, lists and objects are not read as flags: "false" takes the fallback instead of
        // counting as true for being non-empty.
        return std::nullopt;
    }
    bool boolOr(const char* key, bool fallback) const {
        auto v = boolOrNull(key);
        return v ? *v : fallback;
    }
    // Anything but a JSON integer must parse as one in full: the text "42" gives 42, while a
    // tagged 3.0 stops at its point and takes the fallback.
    std::int64_t intOr(const char* key, std::int64_t fallback) const {
        const Json* v = at(key);
        if (!v) return fallback;
        if (v->is_number_integer()) return v->get<std::int64_t>();
        auto parsed = parseInteger(textForm(*v));
        return parsed ? *parsed : fallback;
    }

private:
    const Json& j_;
};

// What a column takes when its key is missing or unreadable: its own default, the empty text for a required
// text, zero for a required decimal or counter. Nullable columns take NULL instead.
std::string fallbackText(const db::Column& column) {
    if (!column.defaultSql) return column.kind == db::ColumnKind::Text ? std::string() : std::string("0");
    const std::string& sql = *column.defaultSql;
    if (sql.size() < 2 || sql.front() != '\'' || sql.back() != '\'') return sql;
    std::string text;  // a quoted literal, its doubled quotes made single
    // Copies what lies between the outer quotes. For 'it''s' it takes i and t, then one quote
    // while skipping its twin, then s, and stops before the closing quote: it's.
    for (std::size_t i = 1; i + 1 < sql.size(); ++i) {
        text += sql[i];
        if (sql[i] == '\'' && sql[i + 1] == '\'') ++i;
    }
    return text;
}

// Depends on the template parameter, so the static_assert below fires only when a column type
// really reaches that last branch.
template <class>
inline constexpr bool unsupportedColumn = false;

// Every column of the table from the payload key of its field name, read by the column's kind: the partial
// row an upsert writes in full.
template <class Companion>
Companion rowFromPayload(const PayloadReader& r) {
    const auto& columns = Companion::Table::info().columns();
    // Worked out once per companion type, since a table's defaults are the same for each row.
    // Index i here is the column's index.
    static const std::vector<std::string> fallbacks = [&] {
        std::vector<std::string> texts;
        for (const auto& column : columns) texts.push_back(fallbackText(column));
        return texts;
    }();
    Companion c;
    // The visit has to number the members in the order of the table's columns, because i picks
    // both the column and its fallback. Each member is assigned even when its key is missing, so a
    // shorter payload resets a column instead of keeping the stored value.
    Companion::visit(c, [&](std::size_t i, auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        using T = std::remove_cvref_t<decltype(member.value())>;
        const db::Column& column = columns[i];
        const char* key = column.field.c_str();
        // Used only by required texts, decimals, flags and counters. A flag is true for any
        // fallback other than "0", so a required flag without a default becomes false.
        const std::string& fallback = fallbacks[i];
        const bool nullable = column.nullable;
        if constexpr (std::is_same_v<T, std::string>)
            member = nullable ? Member(r.strOrNull(key)) : Member(r.strOr(key, fallback.c_str()));
        else if constexpr (std::is_same_v<T, DateTime>)
            member = nullable ? Member(r.dateOrNull(key)) : Member(r.date(key));
        else if constexpr (std::is_same_v<T, Decimal>)
            member = nullable ? Member(r.decimalOrNull(key)) : Member(r.decimalOr(key, fallback.c_str()));
        else if constexpr (std::is_same_v<T, bool>)
            member = nullable ? Member(r.boolOrNull(key)) : Member(r.boolOr(key, fallback != "0"));
        else if constexpr (std::is_same_v<T, std::int64_t>)
            // No synced counter is nullable: the one reader of counters has no NULL.
            member = nullable ? throw std::logic_error("no nullable counter is synced")
                              : Member(r.intOr(key, parseInteger(fallback).value_or(0)));
        else
            static_assert(unsupportedColumn<T>, "a synced table has a column kind the payload reader cannot read");
    });
    return c;
}

// A position or balance belongs to the snapshot that carries it, whatever its own payload says.
template <class Companion>
Companion childRow(const Json& element, const std::string& snapshotId) {
    auto c = rowFromPayload<Companion>(PayloadReader(element));
    // Set after the payload is read, so it wins. The deletes in writeSnapshot find children by
    // this column and would miss a row filed under another id.
    c.snapshotId = snapshotId;
    return c;
}

void writeSnapshot(db::Executor& ex, const Json& payload) {
    const PayloadReader r(payload);
    const auto header = rowFromPayload<HoldingsSnapshotRecordsCompanion>(r);
    const std::string id = header.id.value();
    // The header goes in before its children, which refer to it by id.
    ex.upsertAsReceived(header);
    // Old children go before the new ones are inserted, so positions the sender has dropped
    // disappear. A list that is missing or not an array counts as empty, which leaves the snapshot
    // with none of that sort.
    ex.deleteWhere<SnapshotPositionRecordsTable>("snapshot_id = ?", {id});
    ex.deleteWhere<SnapshotBalanceRecordsTable>("snapshot_id = ?", {id});
    if (const auto it = payload.find("positions"); it != payload.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_object()) ex.insert(childRow<SnapshotPositionRecordsCompanion>(element, id));
    if (const auto it = payload.find("balances"); it != payload.end() && it->is_array())
        for (const auto& element : *it)
            if (element.is_object()) ex.insert(childRow<SnapshotBalanceRecordsCompanion>(element, id));
}

}  // namespace

// Decodes first, so a payload that is not a JSON object throws before any statement runs.
void writeSyncUpsert(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& event) {
    writeSyncUpsert(ex, db, clock, event, decodeSyncPayload(event.payload));
}

namespace {

template <class Companion>
SyncUpsertRow upsertRowOf(const PayloadReader& r) {
    // The table is handed over as the address of its info; the batch writer compares these
    // addresses to tell whether two rows can share a statement.
    return {&Companion::Table::info(), rowFromPayload<Companion>(r).toColumns()};
}

}  // namespace

// Reads only the kind from the event; its payload text is ignored, so the decoded payload passed
// in must belong to the same event.
std::optional<SyncUpsertRow> syncUpsertRow(const SyncApplyEvent& event, const Json& payload) {
    const PayloadReader r(payload);
    switch (event.entity) {
    case SyncEntity::platform: return upsertRowOf<PlatformRecordsCompanion>(r);
    case SyncEntity::account: return upsertRowOf<AccountRecordsCompanion>(r);
    case SyncEntity::asset: return upsertRowOf<AssetRecordsCompanion>(r);
    case SyncEntity::portfolio: return upsertRowOf<PortfolioRecordsCompanion>(r);
    case SyncEntity::activity: return upsertRowOf<ActivityRecordsCompanion>(r);
    case SyncEntity::manualQuote: return upsertRowOf<QuoteRecordsCompanion>(r);
    case SyncEntity::contributionLimit: return upsertRowOf<ContributionLimitRecordsCompanion>(r);
    case SyncEntity::taxonomy: return upsertRowOf<TaxonomyRecordsCompanion>(r);
    case SyncEntity::taxonomyCategory: return upsertRowOf<TaxonomyCategoryRecordsCompanion>(r);
    case SyncEntity::assetTaxonomyAssignment: return upsertRowOf<AssetTaxonomyAssignmentRecordsCompanion>(r);
    case SyncEntity::widgetTarget: return upsertRowOf<WidgetTargetRecordsCompanion>(r);
    case SyncEntity::holdingsSnapshot:
    case SyncEntity::appPreference: return std::nullopt;
    }
    throw std::logic_error("unknown sync entity");
}

void writeSyncUpsert(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& event,
                     const Json& payload) {
    // Each single-row kind ends here; the switch below sees only the two kinds for which no row
    // was built.
    if (auto row = syncUpsertRow(event, payload)) return ex.upsertWithoutChecks(*row->table, row->values);
    switch (event.entity) {
    case SyncEntity::holdingsSnapshot: return writeSnapshot(ex, payload);
    case SyncEntity::appPreference: {
        const PayloadReader r(payload);
        // The key comes from the payload, while a remove event deletes by its entity id, so a
        // sender has to use the same text for both. A missing value is written as empty text.
        return db::AppKvDao(db, clock).write(ex, r.str("key"), r.str("value"));
    }
    default: break;
    }
    throw std::logic_error("unknown sync entity");
}

}  // namespace qv
