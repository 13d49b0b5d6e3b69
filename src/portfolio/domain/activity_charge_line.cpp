/*
 * Converts charge lines, each a fee or a tax with a label and an amount, to and from the "charges"
 * array in an activity's metadata JSON. listFromMetadata reads them through fromJson, which
 * validates each entry, and mergeMetadata writes them through toJson while keeping the other keys.
 * Both go through decodeObject, so blank, malformed or non-object metadata counts as having no
 * content.
 */
#include "portfolio/domain/activity_charge_line.h"

#include "core/text/strings.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

// Non-text JSON values count by their text form (the number 5 reads as "5").
std::string textForm(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// An explicit null is treated like a missing key and yields the fallback.
std::string entryText(const Json& object, const char* key, const char* fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return textForm(*it);
}

// Only a format error counts as "no object"; anything else propagates.
std::optional<Json> decodeObject(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    try {
        Json decoded = Json::parse(*text);
        if (decoded.is_object()) return decoded;
    } catch (const Json::parse_error&) {
    }
    return std::nullopt;
}

}  // namespace

bool ActivityChargeLine::isTax() const {
    return toLowerCase(category) == "tax";
}

// A missing category means "fee", but any other unknown category rejects the line. Label and
// amount have no usable default, so leaving out either one rejects it as well.
std::optional<ActivityChargeLine> ActivityChargeLine::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::string category = toLowerCase(trim(entryText(value, "category", "fee")));
    std::string label = trim(entryText(value, "label", ""));
    const std::optional<Decimal> amount = Decimal::parse(entryText(value, "amount", ""));
    if (category != "fee" && category != "tax") return std::nullopt;
    if (label.empty() || !amount || amount->isNegative()) return std::nullopt;
    return ActivityChargeLine{std::move(category), std::move(label), *amount};
}

Json ActivityChargeLine::toJson() const {
    Json j = Json::object();
    // Any category other than tax is written as "fee", so the output holds only the two values
    // fromJson accepts.
    j["category"] = isTax() ? "tax" : "fee";
    j["label"] = label;
    j["amount"] = amount.toString();
    return j;
}

std::vector<ActivityChargeLine> ActivityChargeLine::listFromMetadata(const std::optional<std::string>& metadataJson) {
    std::vector<ActivityChargeLine> lines;
    const std::optional<Json> object = decodeObject(metadataJson);
    if (!object) return lines;
    const auto it = object->find("charges");
    if (it == object->end() || !it->is_array()) return lines;
    for (const Json& element : *it) {
        // An invalid entry is skipped on its own; the valid ones keep their order.
        if (auto line = fromJson(element)) lines.push_back(std::move(*line));
    }
    return lines;
}

// Absent lines mean "leave alone" and return the existing text unparsed, whereas an empty list
// removes the charges. If that leaves no keys, the result is absent rather than "{}": clearing
// {"charges":[]} gives nothing, clearing {"x":1,"charges":[]} gives {"x":1}.
std::optional<std::string> ActivityChargeLine::mergeMetadata(
    const std::optional<std::string>& existing, const std::optional<std::vector<ActivityChargeLine>>& lines) {
    if (!lines) return existing;
    Json object = decodeObject(existing).value_or(Json::object());
    if (lines->empty()) {
        object.erase("charges");
    } else {
        Json list = Json::array();
        for (const ActivityChargeLine& line : *lines) list.push_back(line.toJson());
        object["charges"] = std::move(list);
    }
    if (object.empty()) return std::nullopt;
    return object.dump();
}

Decimal ActivityChargeLine::taxTotal(const std::vector<ActivityChargeLine>& lines) {
    Decimal total;
    for (const ActivityChargeLine& line : lines)
        if (line.isTax()) total += line.amount;
    return total;
}

// Counts exactly the lines taxTotal leaves out, so the two totals together cover each line once.
Decimal ActivityChargeLine::feeTotal(const std::vector<ActivityChargeLine>& lines) {
    Decimal total;
    for (const ActivityChargeLine& line : lines)
        if (!line.isTax()) total += line.amount;
    return total;
}

}  // namespace qv
