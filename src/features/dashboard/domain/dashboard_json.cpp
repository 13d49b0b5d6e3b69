/*
 * Reads, writes and interprets dashboard JSON. Parsing measures the nesting depth first, then
 * builds a tree through a SAX builder, and turns to a repaired copy of the text only if that
 * fails. Numbers kept as source text travel through the tree as tagged binary values, which the
 * writers and number readers recognise with isDashboardRawNumber. The plain and the canonical
 * writer share the scalar and joining helpers and differ only in how they treat object members.
 * The lenient readers take a pointer, as dashboardMember returns it, so an absent member and a
 * null one end in the same default.
 */
#include "features/dashboard/domain/dashboard_json.h"

#include "core/text/exact_json.h"
#include "core/text/json_text.h"
#include "core/text/json_tree_builder.h"
#include "core/text/number_text.h"
#include "core/text/outside_json.h"
#include "core/text/strings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {

namespace {

// A subtype no reader of ours gives a binary value: marks a number kept as its source text.
constexpr std::uint64_t kRawNumberSubtype = 0x51;

// A number with a fraction or an exponent becomes a raw number; a repeated name keeps its first place and
// takes the later value.
struct DashboardTreePolicy {
    static DashboardJson sourceNumber(const std::string& text) { return dashboardRawNumber(text); }
    static constexpr bool kAcceptsBinary = true;
    static constexpr JsonRepeatedNames kRepeatedNames = JsonRepeatedNames::lastValueAtFirstPlace;
};

void appendScalar(std::string& out, const DashboardJson& value) {
    switch (value.type()) {
    case DashboardJson::value_t::null:
        out += "null";
        break;
    case DashboardJson::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case DashboardJson::value_t::number_integer:
        out += intText(value.get<std::int64_t>());
        break;
    case DashboardJson::value_t::number_unsigned:
        out += intText(value.get<std::uint64_t>());
        break;
    case DashboardJson::value_t::number_float: {
        const double d = value.get<double>();
        // JSON has no text for NaN or infinity, so those become null; a finite double is left to
        // the library's own number formatting.
        out += std::isfinite(d) ? DashboardJson(d).dump() : "null";
        break;
    }
    case DashboardJson::value_t::string:
        appendJsonEscaped(out, value.get_ref<const std::string&>());
        break;
    case DashboardJson::value_t::binary:
        // The kept text goes out without quotes or escapes, so 1.50 read from a document is
        // written as 1.50 again.
        if (isDashboardRawNumber(value))
            out += dashboardRawNumberText(value);
        else
            out += "null";  // no reader of ours makes other binary values
        break;
    default:
        out += "null";
    }
}

// `open`, each item as `appendItem` writes it with commas between, then `close`.
template <class Items, class AppendItem>
void appendJoined(std::string& out, char open, char close, const Items& items, const AppendItem& appendItem) {
    out += open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        appendItem(item);
    }
    out += close;
}

void appendCanonical(std::string& out, const DashboardJson& value) {
    if (value.is_object()) {
        // Pointers are sorted instead of the members themselves, which leaves the const input in
        // its stored order and avoids copying whole subtrees.
        std::vector<const DashboardJson::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const DashboardJson::object_t&>())
            if (member.first != "updatedAt") members.push_back(&member);
        // Plain byte order of UTF-8 names would differ here: U+1F600 starts with the surrogate
        // D83D and so sorts before U+FF5E, while its first byte F0 sorts after EF.
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return compareUtf16(a->first, b->first) < 0; });
        appendJoined(out, '{', '}', members, [&](const auto* member) {
            appendJsonEscaped(out, member->first);
            out += ':';
            appendCanonical(out, member->second);
        });
    } else if (value.is_array()) {
        appendJoined(out, '[', ']', value, [&](const DashboardJson& element) { appendCanonical(out, element); });
    } else {
        appendScalar(out, value);
    }
}

std::int64_t saturate(bool negative) {
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// An integer text: white space around it, an optional sign, decimal digits or 0x and hexadecimal digits.
std::optional<std::int64_t> parseLenientIntegerText(std::string_view raw) {
    std::string_view text = trimView(raw);
    bool negative = false;
    // One sign at most is taken off; in "+-5" the minus reaches the digit loop and the text is
    // rejected.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches the minimum exactly.
    std::int64_t acc = 0;
    bool overflow = false;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (const char ch : text) {
        int digit = -1;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // The loop goes on after an overflow because a later bad character must still reject the
        // text: a very long number ending in "z" gives none, not an end of the range.
        if (overflow) continue;
        // Division truncates toward zero, which makes this bound exact for negative values. In
        // base 10 with acc at -922337203685477580, digit 8 gives the bound -922337203685477580 and
        // passes, reaching the minimum; digit 9 gives -922337203685477579 and counts as overflow.
        if (acc < (kMin + digit) / base) {
            overflow = true;
            continue;
        }
        acc = acc * base - digit;
    }
    if (overflow) return saturate(negative);
    if (negative) return acc;
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow. The text
    // 9223372036854775808 arrives here and becomes the maximum, 9223372036854775807.
    if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
    return -acc;
}

}  // namespace

namespace {

std::optional<DashboardJson> parseDashboardTree(std::string_view text) {
    DashboardJson root;
    JsonTreeBuilder<DashboardJson, DashboardTreePolicy> builder(root);
    // Bad input can show up as a false return or as an exception from the parser or builder; both
    // give none, and the partly built root is dropped.
    try {
        if (!DashboardJson::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

std::optional<DashboardJson> parseDashboardJson(std::string_view text) {
    // Checked before a tree exists, because the writers recurse once per nesting level and the
    // limit bounds that recursion for documents read here.
    if (jsonNestingDepth(text, kDashboardJsonMaxDepth) > kDashboardJsonMaxDepth) return std::nullopt;
    // Valid text is taken as it stands before any repair is tried, so [1,5] remains a list of two
    // numbers.
    if (auto root = parseDashboardTree(text)) return root;
    // A workspace or backup stored while number tokens carried a decimal comma reads as it was meant.
    if (auto mended = repairDecimalCommaJson(text)) return parseDashboardTree(*mended);
    return std::nullopt;
}

DashboardJson dashboardRawNumber(std::string_view text) {
    return DashboardJson::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawNumberSubtype);
}

bool isDashboardRawNumber(const DashboardJson& value) {
    // The subtype test separates raw numbers from other binary values, which appendScalar writes
    // as null.
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawNumberSubtype;
}

std::string dashboardRawNumberText(const DashboardJson& value) {
    if (!isDashboardRawNumber(value)) return {};
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

std::optional<double> dashboardJsonDouble(const DashboardJson& value) {
    if (value.is_number()) return value.get<double>();
    // The library does not count a binary value as a number, so raw numbers need their own branch;
    // the conversion leaves the stored text untouched.
    if (isDashboardRawNumber(value)) {
        const auto text = dashboardRawNumberText(value);
        return leadingDouble(text);
    }
    return std::nullopt;
}

std::string dashboardJsonText(const DashboardJson& value) {
    std::string out;
    appendDashboardJsonText(out, value);
    return out;
}

void appendDashboardJsonText(std::string& out, const DashboardJson& value) {
    if (value.is_object()) {
        appendJoined(out, '{', '}', value.items(), [&](const auto& member) {
            appendJsonEscaped(out, member.key());
            out += ':';
            appendDashboardJsonText(out, member.value());
        });
    } else if (value.is_array()) {
        appendJoined(out, '[', ']', value, [&](const DashboardJson& element) { appendDashboardJsonText(out, element); });
    } else {
        appendScalar(out, value);
    }
}

std::string dashboardFingerprint(const DashboardJson& value) {
    std::string out;
    out.reserve(1024);
    appendCanonical(out, value);
    return out;
}

void appendDashboardJsonString(std::string& out, std::string_view text) {
    appendJsonEscaped(out, text);
}

void appendDashboardCanonical(std::string& out, const DashboardJson& value) {
    appendCanonical(out, value);
}

std::string dashboardJsonTextOf(const DashboardJson& value) {
    if (value.is_string()) return value.get<std::string>();
    return dashboardJsonText(value);
}

std::int64_t dashboardLenientInt(const DashboardJson* value, std::int64_t fallback) {
    if (!value || value->is_null()) return fallback;
    // The library's is_number_integer is also true for unsigned values, so these are excluded here
    // and clamped below before the cast.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // NaN compares false with both limits, so without this test it would reach the cast, whose
        // result would be undefined.
        if (std::isnan(d)) return fallback;
        // As a double this literal is exactly 2 to the 63rd, one above the largest 64-bit integer,
        // hence >= and not >. The next smaller double fits and is cast normally.
        if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    if (isDashboardRawNumber(*value)) {
        const auto text = dashboardRawNumberText(*value);
        if (auto whole = truncateJsonNumberText(text)) return *whole;
        // With no whole number to return, the sign alone picks the end of the range: a text
        // starting with a minus gives the minimum, any other the maximum.
        return saturate(!text.empty() && text[0] == '-');
    }
    // Stricter than the number branches: the text "1.5" fails at the point and gives the fallback.
    if (value->is_string()) return parseLenientIntegerText(value->get_ref<const std::string&>()).value_or(fallback);
    if (value->is_boolean()) return fallback;  // "true" and "false" are no integers
    return fallback;
}

DateTime dashboardLenientDate(const DashboardJson* value) {
    if (!value || value->is_null() || value->is_structured()) return DateTime();
    // Numbers and booleans go through their text form too, so tryParse alone decides whether they
    // are dates.
    if (auto parsed = DateTime::tryParse(dashboardJsonTextOf(*value))) return parsed->toUtc();
    return DateTime();
}

std::optional<std::string> dashboardStringOrNull(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    // Trimming comes before the emptiness test, so a text of blanks counts as none. A value that
    // is not a text yields its JSON text, for example "false".
    auto text = trim(dashboardJsonTextOf(*value));
    if (text.empty()) return std::nullopt;
    return text;
}

DashboardJson dashboardStringMap(const DashboardJson* value) {
    if (value && value->is_object()) return *value;
    return DashboardJson::object();
}

const DashboardJson* dashboardMember(const DashboardJson& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    // The pointer refers into the object itself. Adding or removing members can invalidate it,
    // since ordered_json keeps them in a vector.
    return it == object.end() ? nullptr : &*it;
}

DashboardJson dashboardExtra(const DashboardJson& object, std::initializer_list<std::string_view> interpreted) {
    DashboardJson out = DashboardJson::object();
    if (!object.is_object()) return out;
    for (const auto& [name, member] : object.items()) {
        if (std::find(interpreted.begin(), interpreted.end(), name) != interpreted.end()) continue;
        // Assigning a new name appends it, which preserves the source order. Members are deep
        // copies, independent of the object read.
        out[name] = member;
    }
    return out;
}

std::string dashboardTimeText(const DateTime& value) {
    return value.toUtc().toIso8601String();
}

}  // namespace qv
