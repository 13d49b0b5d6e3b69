/*
 * Writes values as compact JSON text and reads such text back in one of three ways: as a whole
 * tree, as flat records handed to a callback during the parse, or as slices of the source cut at
 * the top level. The writer keeps one output string and one pending-comma flag, so its calls must
 * come in document order, with one value after each key; it does not check this itself. The tree
 * and record readers run on the nlohmann event parser, while the two splitters scan the characters
 * by hand and hand out views into the caller's text. The getters at the end take values of a
 * decoded tree and treat a missing member as null, so lookups can be chained without tests between
 * them.
 */
#include "portfolio/data/projection_json.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/text/json_tree_builder.h"
#include "core/text/number_text.h"
#include "core/time/day_key.h"

namespace qv {

namespace {

// Appends straight to the output, with no temporary string. ASCII is escaped only where JSON
// demands it, so a slash or byte 0x7F goes out as it is.
void appendEscaped(std::string& out, std::string_view text) {
    out.push_back('"');
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence passes unchanged; a broken one becomes U+FFFD, so that the
        // text stays readable JSON.
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte tells the length and gives the first bits of the code point. A stray
        // continuation byte, or one from 0xF8 up, matches no branch; len stays 0 and the byte
        // counts as broken.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // The length is tested before any following byte is read, so a sequence cut off by the end
        // of the text is never read past it.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x02 to 0x82 and
            // then to 0x20AC, the euro sign.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // Correct bit patterns are not enough: a code point written longer than needed, a
            // surrogate half and a value above U+10FFFF are refused too. C0 AF, for example,
            // decodes to 0x2F, which is below 0x80.
            ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                 (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        }
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still read. C0 AF therefore yields two replacement characters, one for each byte.
            ++i;
        }
    }
    out.push_back('"');
}

// Numbers that are not 64-bit integers stay as their source text, held as a string; repeated names are
// all kept (a lookup finds the first), since a search per member would make large objects quadratic.
struct ProjectionTreePolicy {
    static OrderedJson sourceNumber(const std::string& text) { return text; }
    static constexpr bool kAcceptsBinary = false;
    static constexpr JsonRepeatedNames kRepeatedNames = JsonRepeatedNames::keepEach;
};
using Builder = JsonTreeBuilder<OrderedJson, ProjectionTreePolicy>;

// member() returns a reference even when it finds nothing, so the null it refers to must outlive
// the call.
const OrderedJson& nullJson() {
    static const OrderedJson none;
    return none;
}

}  // namespace

// ---- Writer -----------------------------------------------------------------------------------------

void JsonWriter::separate() {
    // One flag is enough for any nesting: opening a container or writing a key clears it, and
    // finishing a value sets it. In {"a":1,"b":[2]} only the key b finds it set, so only one comma
    // is written.
    if (needComma_) out_.push_back(',');
    needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_.push_back('{');
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // The pending comma is not written before a closing bracket. The flag is then set even for an
    // empty object, since the closed object is itself a value that the next sibling must be
    // separated from.
    out_.push_back('}');
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_.push_back('[');
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_.push_back(']');
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendEscaped(out_, name);
    out_.push_back(':');
    // The value after the colon must not get a comma; its own call to separate() sets the flag
    // again for the next key.
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    appendEscaped(out_, text);
    return *this;
}

JsonWriter& JsonWriter::optString(const std::optional<std::string>& text) {
    // An absent value is written as null rather than left out, because the key before it is
    // already in the output and needs a value. The other optional forms do the same.
    return text ? string(*text) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::optBoolean(const std::optional<bool>& value) {
    return value ? boolean(*value) : null();
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    out_ += intText(value);
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::decimal(const Decimal& value) {
    separate();
    // Quoted, so that a reader gets the digits as text and never through a double. The text skips
    // the escaping step, which requires that toString() yields no quote, backslash or control
    // character.
    out_.push_back('"');
    out_ += value.toString();
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::optDecimal(const std::optional<Decimal>& value) {
    return value ? decimal(*value) : null();
}

JsonWriter& JsonWriter::dateTime(const DateTime& value) {
    return string(value.toIso8601String());
}

JsonWriter& JsonWriter::optDateTime(const std::optional<DateTime>& value) {
    return value ? dateTime(*value) : null();
}

JsonWriter& JsonWriter::date(LocalDate value) {
    return string(localDateIso(value));
}

JsonWriter& JsonWriter::optDate(const std::optional<LocalDate>& value) {
    return value ? date(*value) : null();
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    // Copied without a check or escaping. An empty text would leave a key without a value, or a
    // comma with nothing after it.
    out_ += json;
    return *this;
}

std::string localDateIso(LocalDate date) {
    const CivilDate c = date.civil();
    if (c.year < 0 || c.year > 9999) {
        // The date-time form's own rules for years beyond four digits.
        return DateTime::local(c.year, c.month, c.day).toIso8601String();
    }
    char buf[32];
    // The range test above keeps the year to four digits, so the result is 23 characters and fits
    // the buffer with its terminator.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT00:00:00.000", static_cast<int>(c.year), c.month, c.day);
    return buf;
}

// ---- Reader -----------------------------------------------------------------------------------------

namespace {

// An empty optional means the parse failed, which keeps failure apart from a document that is just
// null. After a failure the partly built root is dropped.
std::optional<OrderedJson> parseProjectionTree(std::string_view text) {
    OrderedJson root;
    Builder builder(root);
    try {
        // The last argument asks for strict parsing: anything but blanks after the first value
        // makes the text fail.
        if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder, OrderedJson::input_format_t::json, true)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

OrderedJson decodeJson(std::string_view text) {
    if (text.empty()) return nullptr;
    // The text is tried as it stands before any repair, so well-formed input is never altered:
    // [1,5] stays an array of two numbers. A null result can mean the JSON value null as well as
    // failure; isWellFormedJson tells the two apart.
    if (auto root = parseProjectionTree(text)) return std::move(*root);
    // Written by a build whose number tokens carried a decimal comma.
    if (auto mended = repairDecimalCommaJson(text)) {
        if (auto root = parseProjectionTree(*mended)) return std::move(*root);
    }
    return nullptr;
}

namespace {

// Checks well-formedness without building anything.
class Validator : public nlohmann::json_sax<OrderedJson> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false makes sax_parse report failure through its result instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool isJsonBlank(char c) {
    // Just the four blanks JSON allows; isspace would also accept vertical tab and form feed, and
    // depends on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string that opens at `i`, just past its closing quote; npos when it never closes.
std::size_t stringEnd(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The end of the value that starts at `i`: a string, or everything up to its closing bracket, or a
// literal up to the next separator. Well-formedness is checked apart.
std::size_t valueEnd(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::string_view::npos;
    if (text[i] == '"') return stringEnd(text, i);
    if (text[i] == '{' || text[i] == '[') {
        // One counter serves both kinds of bracket, since only the extent is wanted here; whether
        // the kinds match is left to the parser that decodes the value.
        int depth = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                // Strings are jumped over whole, so that brackets inside them do not count.
                i = stringEnd(text, i);
                if (i == std::string_view::npos) return i;
                // stringEnd gives the index past the quote and the loop adds one more, so step
                // back. In ["a"] it returns 4, i becomes 3, and the loop then sees the closing
                // bracket at 4 instead of missing it.
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return std::string_view::npos;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isJsonBlank(text[i])) ++i;
    // When a separator stands where the value should be, i is returned unmoved; the splitters take
    // that as a missing value.
    return i;
}

}  // namespace

// Stricter than decodeJson, as no repair is tried: a text with decimal commas can decode and still
// be reported as not well-formed here. The empty text is not well-formed either.
bool isWellFormedJson(std::string_view text) {
    Validator validator;
    try {
        return OrderedJson::sax_parse(text.begin(), text.end(), &validator, OrderedJson::input_format_t::json, true);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Follows the parse by depth_: 0 outside the array, 1 between records, 2 inside a record, 3 and
// more inside a member being skipped. A key picks the slot, the next scalar fills it, and the
// record's closing brace hands the values over. With names id and qty,
// [{"id":7,"x":[1],"qty":"2"}] fills slot 0, passes over x at depth 3, fills slot 1 and then calls
// onRecord_. A handler that returns false ends the parse, and outcome_ holds the reason.
class FlatRecordSax : public nlohmann::json_sax<OrderedJson> {
public:
    using Outcome = FlatRecordReader::Outcome;

    FlatRecordSax(const std::vector<std::string_view>& names, const FlatRecordReader::OnRecord& onRecord)
        : names_(names), onRecord_(onRecord), values_(names.size()), seen_(names.size(), false) {}

    Outcome outcome() const { return outcome_; }

    bool null() override {
        return scalar([](OrderedJson& slot) { slot = nullptr; });
    }
    bool boolean(bool value) override {
        return scalar([value](OrderedJson& slot) { slot = value; });
    }
    bool number_integer(number_integer_t value) override {
        return scalar([value](OrderedJson& slot) { slot = value; });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar([value](OrderedJson& slot) { slot = value; });
    }
    // As the tree reader: the number's source text, never a double.
    bool number_float(number_float_t, const string_t& text) override {
        return scalar([&text](OrderedJson& slot) { assignText(slot, jsonNumberTokenText(text)); });
    }
    bool string(string_t& value) override {
        return scalar([&value](OrderedJson& slot) { assignText(slot, value); });
    }
    bool binary(binary_t&) override { return stop(Outcome::malformed); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        // Keys inside a skipped member are ignored, so a nested member that happens to share a
        // wanted name cannot fill a slot.
        if (depth_ != 2) return true;
        slot_ = find(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        // The array at depth 0 is the list itself; one directly inside it stands where a record
        // should be.
        if (depth_ == 1) return stop(Outcome::notObject);
        return open();
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return stop(Outcome::malformed);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Keeps the slot's own string, so that its room is reused from one record to the next.
    static void assignText(OrderedJson& slot, const std::string& text) {
        if (slot.is_string()) {
            slot.get_ref<std::string&>() = text;
        } else {
            slot = text;
        }
    }

    std::size_t find(const std::string& name) {
        // Writers put the names in one order: try the one after the last found first.
        const std::size_t n = names_.size();
        for (std::size_t k = 0; k < n; ++k) {
            // The search starts at expected_ and wraps round. With names a, b, c and b found last,
            // c is hit at once, while a takes two tries. The remainder also covers expected_ equal
            // to n after the last name; with no names the loop does not run, so nothing is divided
            // by zero.
            const std::size_t i = (expected_ + k) % n;
            if (names_[i] == name) {
                expected_ = i + 1;
                // A name already filled in this record gets no slot, so the first value wins and
                // the later one is skipped, even when it is an object or an array.
                return seen_[i] ? kNone : i;
            }
        }
        return kNone;
    }

    template <class Put>
    bool scalar(Put&& put) {
        if (depth_ == 0) return stop(Outcome::malformed);
        if (depth_ == 1) return stop(Outcome::notObject);
        // Values of members not asked for, and everything deeper than the record, fall through
        // here: parsed, but not kept.
        if (depth_ == 2 && slot_ != kNone) {
            put(values_[slot_]);
            // Marked for an explicit null too, so a later repeat of the name cannot replace that
            // null.
            seen_[slot_] = true;
            slot_ = kNone;
        }
        return true;
    }

    bool open() {
        if (depth_ == 0) return stop(Outcome::malformed);
        if (depth_ == 1) {
            depth_ = 2;
            // Clears what the previous record filled, so that a member missing from this one reads
            // as null and not as its neighbour's value.
            for (std::size_t i = 0; i < values_.size(); ++i) {
                if (seen_[i]) {
                    values_[i] = nullptr;
                    seen_[i] = false;
                }
            }
            slot_ = kNone;
            expected_ = 0;
            return true;
        }
        // A slot still waiting here means that a wanted member holds an object or an array, which
        // a flat record cannot represent. Under other members the depth just grows until the
        // matching close.
        if (depth_ == 2 && slot_ != kNone) return stop(Outcome::nested);
        ++depth_;
        return true;
    }

    bool close() {
        // Nested values raise the depth and lower it again, so a close seen at depth 2 is the
        // record's own. Objects and arrays can share this method because the parser has already
        // matched the bracket kinds.
        if (depth_ == 2) {
            depth_ = 1;
            if (!onRecord_(values_)) return stop(Outcome::stopped);
            return true;
        }
        if (depth_ == 1) {
            depth_ = 0;
            return true;
        }
        --depth_;
        return true;
    }

    bool stop(Outcome why) {
        outcome_ = why;
        return false;
    }

    // Both references are borrowed: the names and the callback must outlive this object, as they
    // do within FlatRecordReader::read.
    const std::vector<std::string_view>& names_;
    const FlatRecordReader::OnRecord& onRecord_;
    std::vector<OrderedJson> values_;
    std::vector<bool> seen_;
    std::size_t slot_ = kNone;
    std::size_t expected_ = 0;
    int depth_ = 0;
    Outcome outcome_ = Outcome::read;
};

}  // namespace

// Records reach onRecord while the parse is still running, so some may have been delivered before
// a later element turns out nested or malformed. A caller that needs all or nothing must hold its
// results until the outcome is read.
FlatRecordReader::Outcome FlatRecordReader::read(std::string_view arrayText, const OnRecord& onRecord) const {
    FlatRecordSax sax(names_, onRecord);
    bool ok = false;
    try {
        ok = OrderedJson::sax_parse(arrayText.begin(), arrayText.end(), &sax, OrderedJson::input_format_t::json, true);
    } catch (const std::exception&) {
        // A std::exception thrown by onRecord is caught here as well and comes back as malformed.
        return Outcome::malformed;
    }
    // The outcome starts as read, so a failed parse for which no handler gave a reason must not
    // pass as success.
    if (!ok && sax.outcome() == Outcome::read) return Outcome::malformed;
    return sax.outcome();
}

// Names are returned as decoded copies, but the values are views into text, so the caller must
// keep that text alive and unchanged while using them. Repeated names are all returned, in source
// order.
std::optional<std::vector<std::pair<std::string, std::string_view>>> splitJsonObject(std::string_view text,
                                                                                     bool checkValues) {
    if (checkValues) {
        // The scan below finds only where values end, so a fault inside a value is caught here or
        // not until that value is decoded.
        Validator validator;
        try {
            if (!OrderedJson::sax_parse(text.begin(), text.end(), &validator, OrderedJson::input_format_t::json,
                                        true)) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && isJsonBlank(text[i])) ++i;
    };
    skipBlanks();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    std::vector<std::pair<std::string, std::string_view>> members;
    skipBlanks();
    // The empty object is handled apart because the loop demands a name on each pass. For the same
    // reason a trailing comma, as in {"a":1,}, makes the split fail.
    if (i < text.size() && text[i] == '}') {
        ++i;
        skipBlanks();
        if (i != text.size()) return std::nullopt;
        return members;
    }
    while (i < text.size()) {
        skipBlanks();
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        const std::size_t nameEnd = stringEnd(text, i);
        if (nameEnd == std::string_view::npos) return std::nullopt;
        const OrderedJson name = decodeJson(text.substr(i, nameEnd - i));
        if (!name.is_string()) return std::nullopt;
        i = nameEnd;
        skipBlanks();
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        skipBlanks();
        const std::size_t end = valueEnd(text, i);
        // An unmoved end means nothing stands between the colon and the next separator, as in
        // {"a":,"b":1}.
        if (end == std::string_view::npos || end == i) return std::nullopt;
        members.emplace_back(name.get<std::string>(), text.substr(i, end - i));
        i = end;
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == '}') {
            ++i;
            skipBlanks();
            if (i != text.size()) return std::nullopt;
            return members;
        }
        return std::nullopt;
    }
    // Reached when the text ends right after the opening brace or after a comma.
    return std::nullopt;
}

// Scans like splitJsonObject, without names. [1, {"a":[2]} ] gives 1 and {"a":[2]}, with the
// blanks around them left out. The views point into text and last only as long as it does.
std::optional<std::vector<std::string_view>> splitJsonArray(std::string_view text) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && isJsonBlank(text[i])) ++i;
    };
    skipBlanks();
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    ++i;
    std::vector<std::string_view> elements;
    skipBlanks();
    // Handled before the loop, where a closing bracket in place of an element is a failure; so []
    // gives an empty list while [1,] gives nothing.
    if (i < text.size() && text[i] == ']') {
        ++i;
        skipBlanks();
        if (i != text.size()) return std::nullopt;
        return elements;
    }
    while (i < text.size()) {
        skipBlanks();
        const std::size_t end = valueEnd(text, i);
        if (end == std::string_view::npos || end == i) return std::nullopt;
        elements.push_back(text.substr(i, end - i));
        i = end;
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == ']') {
            ++i;
            skipBlanks();
            if (i != text.size()) return std::nullopt;
            return elements;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string encodeJson(const OrderedJson& value) {
    // An indent of -1 gives compact text, and non-ASCII characters are not escaped. Invalid UTF-8
    // is replaced, as in the writer, where the default handler would throw.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Searches from the front, so the first of a repeated name wins, as in FlatRecordReader. The
// result refers into object and must not be used after that is changed or destroyed.
const OrderedJson& member(const OrderedJson& object, std::string_view name) {
    if (!object.is_object()) return nullJson();
    for (const auto& [k, v] : object.get_ref<const OrderedJson::object_t&>()) {
        if (k == name) return v;
    }
    return nullJson();
}

std::string jsonText(const OrderedJson& value) {
    // A string comes back without quotes, so the string "5" and the number 5 give the same text.
    if (value.is_string()) return value.get_ref<const std::string&>();
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string jsonTextOrEmpty(const OrderedJson& value) {
    return value.is_null() ? std::string() : jsonText(value);
}

std::optional<Decimal> jsonDecimal(const OrderedJson& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return Decimal::parse(value.get_ref<const std::string&>());
    if (value.is_number_integer()) {
        // is_number_integer() is true for unsigned values as well, and those must be read as
        // 64-bit unsigned: 9223372036854775808 does not fit a signed integer.
        return value.is_number_unsigned() ? Decimal::parse(intText(value.get<std::uint64_t>()))
                                          : Decimal::parse(intText(value.get<std::int64_t>()));
    }
    return Decimal::parse(jsonText(value));
}

std::optional<DateTime> jsonDateTime(const OrderedJson& value) {
    if (value.is_null()) return std::nullopt;
    return DateTime::tryParse(jsonText(value));
}

std::optional<LocalDate> jsonDate(const OrderedJson& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return jsonDateText(value.get_ref<const std::string&>());
    return jsonDateText(jsonText(value));
}

std::optional<LocalDate> jsonDateText(std::string_view text) {
    // The forms the writer makes: the written day is the value's own calendar day.
    if (text.size() >= 10) {
        const std::string_view rest = text.substr(10);
        if (rest.empty() || rest == "T00:00:00.000" || rest == "T00:00:00.000Z") {
            // For "2024-03-05T00:00:00.000Z" only the first ten characters are read, giving 5
            // March 2024. If they are not a valid day key, the general parser below still gets its
            // turn.
            if (auto c = parseDayKey(text.substr(0, 10))) {
                return LocalDate::fromEpochDay(epochDayFromCivil(*c));
            }
        }
    }
    auto parsed = DateTime::tryParse(text);
    if (!parsed) return std::nullopt;
    // Only the date fields are kept; a time of day in the text is dropped.
    return LocalDate::fromEpochDay(epochDayFromCivil(parsed->date()));
}

}  // namespace qv
