/*
 * Reads JSON through the library's SAX interface into an ordinary document, keeping from each
 * floating token its text instead of its double. The parser calls the builder once per event;
 * scalars go through put, containers through open and close, and both end in place, which attaches
 * the value to the innermost open container. An event that returns false stops the parse, and the
 * builder's failure then holds the reason. The truncating mode relies on truncateJsonNumberText,
 * which works on digits alone.
 */
#include "core/text/exact_json.h"

#include "core/text/number_text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

using json = nlohmann::json;

// Builds the document like the library's own parser, except for floating numbers.
class ExactBuilder : public nlohmann::json_sax<json> {
public:
    ExactBuilder(json& root, ExactJsonFractions fractions, ExactJsonLimits limits)
        : root_(root), fractions_(fractions), limits_(limits) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    // The parser also reports integers too large for 64 bits here, so they follow the same three
    // modes. The double it offers is ignored because it may already be rounded.
    bool number_float(number_float_t, const string_t& token) override {
        std::string text = jsonNumberTokenText(token);
        if (fractions_ == ExactJsonFractions::truncated) {
            // A whole part outside the signed 64-bit range gives no integer, and the number then
            // falls through to its text.
            if (auto whole = truncateJsonNumberText(text)) return put(*whole);
        }
        if (fractions_ == ExactJsonFractions::tagged)
            return put(json::binary(json::binary_t::container_type(text.begin(), text.end())));
        return put(text);
    }
    bool string(string_t& value) override {
        if (tooLong(value, false)) return false;
        return put(std::move(value));
    }
    bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& name) override {
        if (tooLong(name, true)) return false;
        // Kept until the member's value arrives. A nested object may overwrite it, since by then
        // its own container has been placed.
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure_.reason = e.what();
        return false;
    }

    const ExactJsonFailure& failure() const { return failure_; }

private:
    // Where each open container sits in its parent: under a key, or at an index of an array.
    struct Segment {
        std::string key;
        std::size_t index = 0;
        bool isIndex = false;
    };

    // The place the next value will take. For an array that is its present size, so this must run
    // before the value is added.
    Segment segmentHere() const {
        if (stack_.empty()) return {};
        const json& parent = *stack_.back();
        if (parent.is_array()) return {{}, parent.size(), true};
        return {key_, 0, false};
    }
    static void appendSegment(std::string& out, const Segment& s) {
        if (s.isIndex) {
            out += "[" + intText(s.index) + "]";
            return;
        }
        if (!out.empty()) out += ".";
        out += s.key;
    }
    // Builds the path only once a text is refused. For {"a":{"b":[1,{"c":"12345"}]}} with a limit
    // of 4, the open containers give a, b and [1], and the pending key adds c: "a.b[1].c". A
    // refused key is not added, so the path stops at its object.
    bool tooLong(const string_t& text, bool isKey) {
        if (limits_.maxTextBytes == 0 || text.size() <= limits_.maxTextBytes) return false;
        std::string where;
        // The root container has no place of its own.
        for (std::size_t i = 1; i < path_.size(); ++i) appendSegment(where, path_[i]);
        if (!isKey && !stack_.empty()) appendSegment(where, segmentHere());
        failure_.textTooLong = true;
        failure_.path = std::move(where);
        failure_.reason = "JSON text longer than " + intText(limits_.maxTextBytes) + " bytes";
        return true;
    }

    // Returns where the value now lives, so that open can keep a pointer to a container. Growing
    // an array may move its elements, but only the innermost open container grows, and no element
    // of it is on the stack.
    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key finds its existing slot, so the later value replaces the earlier one.
        json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        // Refused before the container is placed, so the document never holds more than the limit.
        if (stack_.size() >= static_cast<std::size_t>(kMaxExactJsonDepth)) {
            failure_.tooDeep = true;
            failure_.reason = "JSON nested deeper than " + intText(kMaxExactJsonDepth) + " levels";
            return false;
        }
        // Must come before place: once the container is in its parent array, the size would name
        // the next index.
        path_.push_back(segmentHere());
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        path_.pop_back();
        return true;
    }

    json& root_;
    ExactJsonFractions fractions_;
    ExactJsonLimits limits_;
    // Pointers into root_, outermost container first; empty before the top-level value and after
    // its end.
    std::vector<json*> stack_;
    // Pushed and popped together with stack_, so entry i tells where stack_[i] sits in its parent.
    std::vector<Segment> path_;
    std::string key_;
    ExactJsonFailure failure_;
};

}  // namespace

// Collects the digits without the point, then uses the exponent to find how many of them stand
// before it. For "2.5e1" the digits are "25", with one integer digit and exponent 1, so whole is 2
// and the result is 25.
std::optional<std::int64_t> truncateJsonNumberText(std::string_view text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::string digits;  // integer and fraction digits, without the point
    std::size_t intDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++intDigits) digits += text[i];
    if (intDigits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        // An exponent mark with nothing after it, or only a sign, is not a number.
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Beyond this any nonzero value is out of range (or truncates to zero): the exact size no longer matters.
            if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    const std::size_t leadingZeros = digits.find_first_not_of('0');
    // Zero stays zero whatever the exponent, so "0e999999" ends here before the range checks.
    if (leadingZeros == std::string::npos) return 0;
    // Digits before the point once the exponent is applied, from the first nonzero one.
    const std::int64_t whole =
        static_cast<std::int64_t>(intDigits) + exponent - static_cast<std::int64_t>(leadingZeros);
    // For "0.5" this is 1 + 0 - 1 = 0: no digit is left before the point.
    if (whole <= 0) return 0;
    if (whole > 19) return std::nullopt;  // at least 10^19
    digits.erase(0, leadingZeros);
    std::uint64_t value = 0;  // below 10^19, so no overflow
    for (std::int64_t d = 0; d < whole; ++d) {
        // Places past the written digits count as zero: "1E+2" has one digit and whole 3, giving
        // 100. Digits after whole are never read, which is the truncation.
        const int digit = d < static_cast<std::int64_t>(digits.size()) ? digits[static_cast<std::size_t>(d)] - '0' : 0;
        value = value * 10 + static_cast<unsigned>(digit);
    }
    // The negative range reaches one further, to 2^63.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (value > limit) return std::nullopt;
    // 2^63 has no positive std::int64_t, so it is answered directly instead of being negated.
    if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::optional<json> parseExactJson(std::string_view text) {
    return parseExactJson(text, ExactJsonFractions::asText);
}

std::optional<json> parseExactJson(std::string_view text, ExactJsonFractions fractions, ExactJsonFailure* failure,
                                   ExactJsonLimits limits) {
    // Filled while parsing; after a refusal the partial document is dropped here, and the caller
    // gets only the failure.
    json root;
    ExactBuilder builder(root, fractions, limits);
    // Strict: the whole text is one document; a parse error ends in false instead of throwing.
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true)) {
        // Written only on refusal; after a success the caller's struct is as it was before.
        if (failure) *failure = builder.failure();
        return std::nullopt;
    }
    return root;
}

}  // namespace qv
