/*
 * Converts synced rows to the JSON text carried by change events, and parses such text from other
 * devices. Plain rows are written straight into a string by payload(), while snapshots and
 * preferences are built as JSON documents and dumped. Both ways take the field names and their
 * order from the row's column table and must format values alike, so a change to value() needs its
 * twin in appendValue(). Reading yields a document and leaves its fields unchecked.
 */
#include "core/database/sync/sync_payloads.h"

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
#include "core/text/json_text.h"
#include "core/text/outside_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Converting to UTC first gives a time held in local form the same text as the same instant held
// in UTC.
std::string date(const DateTime& v) {
    return v.toUtc().toIso8601String();
}

template <class T>
Json value(const T& v) {
    if constexpr (std::is_same_v<T, DateTime>)
        return date(v);
    else if constexpr (std::is_same_v<T, Decimal>)
        return v.toString();  // a string, never a JSON number
    else
        return v;
}

template <class T>
Json value(const std::optional<T>& v) {
    // A present value goes back through the plain overload, so optional dates and decimals are
    // formatted like required ones.
    return v ? value(*v) : Json(nullptr);
}

// Every column of the row under its field name, in column order; `skip` leaves one field out.
template <class Row>
Json object(const Row& r, std::string_view skip = {}) {
    const auto& columns = Row::Table::info().columns();
    // Json is the ordered variant, which keeps keys in the order they are added; plain
    // nlohmann::json would sort them.
    Json j = Json::object();
    Row::visit(r, [&](std::size_t i, const auto& field) {
        if (columns[i].field != skip) j[columns[i].field] = value(field);
    });
    return j;
}

// The text a document of the row's fields would dump, written directly: the change log encodes every row
// an import or a restore writes, and a document per row cost more than the rows' inserts.
void appendString(std::string& out, const std::string& s) {
    // The escaping has to equal that of the library's dump(), down to refusing text that is not
    // UTF-8, or the two ways of writing would differ.
    appendJsonString(out, s);
}

template <class T>
void appendValue(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        appendString(out, v);
    } else if constexpr (std::is_same_v<T, DateTime>) {
        appendString(out, date(v));
    } else if constexpr (std::is_same_v<T, Decimal>) {
        appendString(out, v.toString());  // a string, never a JSON number
    } else if constexpr (std::is_same_v<T, bool>) {
        // This branch stands before the integer one because bool also counts as an integral type,
        // and std::to_chars does not accept it.
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot
        // run out of room.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        out.append(digits, end);
    } else {
        // Other types go through the library, which keeps their text the same as in a dumped
        // document.
        out += Json(v).dump();
    }
}

template <class T>
void appendValue(std::string& out, const std::optional<T>& v) {
    if (v)
        appendValue(out, *v);
    else
        out += "null";
}

template <class Row>
std::string payload(const Row& r) {
    const auto& columns = Row::Table::info().columns();
    std::string out;
    out.reserve(64 * columns.size());
    out.push_back('{');
    Row::visit(r, [&](std::size_t i, const auto& field) {
        // The opening brace alone makes the size 1, so the first field gets no comma and each
        // later one does.
        if (out.size() > 1) out.push_back(',');
        appendString(out, columns[i].field);
        out.push_back(':');
        appendValue(out, field);
    });
    out.push_back('}');
    return out;
}

}  // namespace

// Defines one function per plain row type from the list that also generates the service's
// recorders, so a new entry needs a declaration in both classes.
#define QV_ROW_PAYLOAD(entity, Name, Row)            \
    std::string SyncPayloads::entity(const Row& r) { \
        return payload(r);                           \
    }
QV_PLAIN_SYNCED_ROWS(QV_ROW_PAYLOAD)
#undef QV_ROW_PAYLOAD

std::string SyncPayloads::holdingsSnapshot(const HoldingsSnapshotRecord& r,
                                           const std::vector<SnapshotPositionRecord>& positions,
                                           const std::vector<SnapshotBalanceRecord>& balances) {
    Json j = object(r);
    // p must not be used once "balances" is added: the ordered object stores its members in a
    // vector, and a new key may move them.
    Json& p = j["positions"] = Json::array();
    // The snapshot's own id already stands at the top of the document, so the nested rows leave it
    // out.
    for (const auto& position : positions) p.push_back(object(position, "snapshotId"));
    Json& b = j["balances"] = Json::array();
    for (const auto& balance : balances) b.push_back(object(balance, "snapshotId"));
    return j.dump();
}
std::string SyncPayloads::appPreference(const std::string& key, const DateTime& updatedAt, const std::string& value) {
    Json j = Json::object();
    j["key"] = key;
    // The value is stored as a JSON string even when its text is itself JSON.
    j["value"] = value;
    j["updatedAt"] = date(updatedAt);
    return j.dump();
}

Json SyncPayloads::read(std::string_view payload) {
    Json j = parseOutsideJson(payload, "Sync payload");
    // Arrays, strings and numbers are valid JSON too, so parsing alone does not rule them out.
    if (!j.is_object()) throw OutsideJsonError("Sync payload: not a JSON object");
    return j;
}

}  // namespace qv
