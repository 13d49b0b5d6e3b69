#pragma once

// The compact JSON of the projection's stored texts: a writer that appends tokens straight to a
// string (the cache text of a large ledger runs to tens of megabytes, too much to build as a tree
// first), and a tolerant reader that keeps member order and reads numbers from their source text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "kernel/local_date.h"

namespace qv {

using OrderedJson = nlohmann::ordered_json;

// Appends compact JSON. Members and elements are separated automatically; the caller writes the
// structure in the order the format fixes.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& optString(const std::optional<std::string>& text);
    JsonWriter& boolean(bool value);
    JsonWriter& optBoolean(const std::optional<bool>& value);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& null();
    // A decimal as its canonical text, as written: no rounding.
    JsonWriter& decimal(const Decimal& value);
    JsonWriter& optDecimal(const std::optional<Decimal>& value);
    // Extended ISO-8601 text: "…Z" for a UTC value, no suffix for a local one.
    JsonWriter& dateTime(const DateTime& value);
    JsonWriter& optDateTime(const std::optional<DateTime>& value);
    // A calendar day as a local date-time at midnight ("2024-03-05T00:00:00.000").
    JsonWriter& date(LocalDate value);
    JsonWriter& optDate(const std::optional<LocalDate>& value);
    // Text that is already one JSON value.
    JsonWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }
    std::string_view written() const { return out_; }
    void reserve(std::size_t n) { out_.reserve(n); }
    // The next value follows one written elsewhere (this text continues another).
    void followValue() { needComma_ = true; }

private:
    void separate();
    std::string out_;
    bool needComma_ = false;
};

// "yyyy-MM-ddT00:00:00.000": a day as the local midnight the date-time form writes for it.
std::string localDateIso(LocalDate date);

// The decoded value of a stored text. Null for a null text, the empty text and a text that is not
// one well-formed JSON document. Objects keep their member order; numbers with a fraction or an
// exponent, and integers beyond 64 bits, are kept as their source text (never through double).
OrderedJson decodeJson(std::string_view text);
inline OrderedJson decodeJson(const std::string& text) {
    return decodeJson(std::string_view(text));
}
inline OrderedJson decodeJson(const char* text) {
    return decodeJson(std::string_view(text));
}
// A nullable column: null decodes to null.
inline OrderedJson decodeJson(const std::optional<std::string>& text) {
    return text ? decodeJson(std::string_view(*text)) : OrderedJson();
}

// The members of a top-level object, each name with the raw text of its value, without building the
// values; nothing unless the text is one object whose values are well-formed JSON. Lets a reader
// decode only the members it needs, and those only when it needs them.
// `checkValues` false checks only the extent of each value (strings closed, brackets balanced), for a
// reader that decodes, and so checks, each value it uses.
std::optional<std::vector<std::pair<std::string, std::string_view>>> splitJsonObject(std::string_view text,
                                                                                     bool checkValues = true);
// The raw texts of the elements of a top-level array, checking only their extent (as splitJsonObject
// without checkValues); nothing unless the text is one array.
std::optional<std::vector<std::string_view>> splitJsonArray(std::string_view text);

// The compact text of a tree.
std::string encodeJson(const OrderedJson& value);

// Whether the text is one well-formed JSON document, without building it.
bool isWellFormedJson(std::string_view text);

// Reads a JSON array of flat objects (a stored list of records) without building a tree. For each
// element it gives the values of the named members as the tree of decodeJson holds them: the first of
// a name given twice, null when missing; other members are skipped. The values are reused from one
// element to the next.
class FlatRecordReader {
public:
    enum class Outcome {
        read,
        notObject,  // an element is not an object
        nested,     // a named member holds an object or an array: read it as a tree instead
        stopped,    // the record function returned false
        malformed,  // the text is not one well-formed array
    };
    using OnRecord = std::function<bool(const std::vector<OrderedJson>& values)>;

    // The names in the order a writer puts them, which makes finding each one cheap.
    explicit FlatRecordReader(std::vector<std::string_view> names) : names_(std::move(names)) {}
    Outcome read(std::string_view arrayText, const OnRecord& onRecord) const;

private:
    std::vector<std::string_view> names_;
};

// ---- Tolerant readers ----------------------------------------------------------------------------

// The member of an object, or null (also when the value is not an object).
const OrderedJson& member(const OrderedJson& object, std::string_view name);
// A string unchanged; another value in its plain textual form; null as "null".
std::string jsonText(const OrderedJson& value);
// Null as the empty string, else jsonText.
std::string jsonTextOrEmpty(const OrderedJson& value);
// A decimal from the value's text; nothing when null or unparsable.
std::optional<Decimal> jsonDecimal(const OrderedJson& value);
// A date-time from the value's text; nothing when null or unparsable.
std::optional<DateTime> jsonDateTime(const OrderedJson& value);
// The calendar day of a date-time text (its own calendar fields); nothing when null or unparsable.
std::optional<LocalDate> jsonDate(const OrderedJson& value);
// The same for the text of a string value.
std::optional<LocalDate> jsonDateText(std::string_view text);
// True only for JSON false; so a missing member reads as true.
inline bool notExactlyFalse(const OrderedJson& value) {
    return !(value.is_boolean() && !value.get<bool>());
}
inline bool exactlyTrue(const OrderedJson& value) {
    return value.is_boolean() && value.get<bool>();
}

}  // namespace qv
