/*
 * Parsing models move between memory and JSON text here. On the way in, tryDecode refuses text
 * that nests too deeply, parses it without exceptions and hands the object to fromJson, whose
 * helpers replace missing or wrongly typed members with defaults. On the way out, encode writes
 * the members in a fixed order, and decoding its output gives an equal model apart from isSystem,
 * provided the values are in the form the helpers keep, such as trimmed list entries. The key
 * lists at the end are built once and shared by reference.
 */
#include "features/mail/domain/mail_model.h"

#include "core/text/strings.h"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

using ModelJson = nlohmann::ordered_json;

// Stored models arrive from other devices; documents nested deeper than any model are refused before parsing.
constexpr int kMaxModelJsonDepth = 32;

// Counts brackets outside strings in one pass without recursion. Depth 32 passes and the 33rd open
// level refuses the text; whether brackets pair up correctly is left to the parser.
bool modelNestsTooDeep(const std::string& text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and a bracket behind it is still text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxModelJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// An empty string counts as missing, so a stored name of "" also gets the fallback.
std::string modelText(const ModelJson& json, const char* key, const std::string& fallback) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    return fallback;
}

// Entries are trimmed, and those that are blank or not strings are dropped one by one; a member
// that is no array gives an empty list.
std::vector<std::string> modelTextList(const ModelJson& json, const char* key) {
    std::vector<std::string> out;
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (!item.is_string()) continue;
        std::string value = trim(item.get_ref<const std::string&>());
        if (!value.empty()) out.push_back(std::move(value));
    }
    return out;
}

// Unlike list entries, keys and values are kept untrimmed. ordered_json preserves the document's
// order, which matters because the action map is tried from front to back.
MailTextMap modelTextMap(const ModelJson& json, const char* key) {
    MailTextMap out;
    auto it = json.find(key);
    if (it == json.end() || !it->is_object()) return out;
    for (const auto& [k, v] : it->items()) {
        if (v.is_string()) out.emplace_back(k, v.get<std::string>());
    }
    return out;
}

// Starting from array() makes an empty list come out as [] instead of null.
ModelJson modelListJson(const std::vector<std::string>& items) {
    ModelJson out = ModelJson::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// A key that occurs twice in the map is written once, at its first position with its last value.
ModelJson modelMapJson(const MailTextMap& map) {
    ModelJson out = ModelJson::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

}  // namespace

// The pointer refers into `fields` and is no longer valid once that vector grows or is reassigned.
// Null means the model has no rule for the key.
const MailFieldRule* MailModel::field(const std::string& key) const {
    for (const auto& [k, rule] : fields) {
        if (k == key) return &rule;
    }
    return nullptr;
}

// A set optional replaces the member even when its value is empty, so an empty actionMap clears
// the map; an unset one leaves it alone.
MailModel MailModel::copyWith(const Changes& changes) const {
    MailModel copy = *this;
    if (changes.id) copy.id = *changes.id;
    if (changes.name) copy.name = *changes.name;
    if (changes.actionMap) copy.actionMap = *changes.actionMap;
    if (changes.isSystem) copy.isSystem = *changes.isSystem;
    return copy;
}

std::string MailModel::encode() const {
    ModelJson json = ModelJson::object();
    // The order of these assignments is the order in the text, because ordered_json keeps
    // insertion order.
    json["schemaVersion"] = 1;
    json["id"] = id;
    json["name"] = name;
    json["keywords"] = modelListJson(keywords);
    json["senderPatterns"] = modelListJson(senderPatterns);
    json["defaultCurrency"] = defaultCurrency;
    if (timezone) json["timezone"] = *timezone;
    json["fallbackToEmailTime"] = fallbackToEmailTime;
    ModelJson fieldsJson = ModelJson::object();
    for (const auto& [key, rule] : fields) {
        ModelJson r = ModelJson::object();
        r["labels"] = modelListJson(rule.labels);
        // Empty exclude and pattern lists are left out; decoding turns a missing list back into an
        // empty one, so nothing is lost.
        if (!rule.excludeLabels.empty()) r["excludeLabels"] = modelListJson(rule.excludeLabels);
        if (!rule.patterns.empty()) r["patterns"] = modelListJson(rule.patterns);
        fieldsJson[key] = std::move(r);
    }
    json["fields"] = std::move(fieldsJson);
    json["actionMap"] = modelMapJson(actionMap);
    json["accountMap"] = modelMapJson(accountMap);
    // Compact output with UTF-8 left unescaped. The replace handler writes U+FFFD for invalid
    // UTF-8, where the default handler would throw.
    return json.dump(-1, ' ', false, ModelJson::error_handler_t::replace);
}

MailModel MailModel::fromJson(const nlohmann::ordered_json& json) {
    MailModel model;
    if (!json.is_object()) {
        model.name = kUnnamedMailModel;
        return model;
    }
    model.id = modelText(json, "id", "");
    model.name = modelText(json, "name", kUnnamedMailModel);
    model.keywords = modelTextList(json, "keywords");
    model.senderPatterns = modelTextList(json, "senderPatterns");
    model.defaultCurrency = modelText(json, "defaultCurrency", "USD");
    auto tz = json.find("timezone");
    if (tz != json.end() && tz->is_string() && !tz->get_ref<const std::string&>().empty()) model.timezone = tz->get<std::string>();
    auto fallback = json.find("fallbackToEmailTime");
    // Only a JSON false switches this off; 0, "false" or a missing member leaves it on.
    model.fallbackToEmailTime = !(fallback != json.end() && fallback->is_boolean() && !fallback->get<bool>());
    auto fieldsIt = json.find("fields");
    if (fieldsIt != json.end() && fieldsIt->is_object()) {
        for (const auto& [key, value] : fieldsIt->items()) {
            if (!value.is_object()) continue;
            MailFieldRule rule{modelTextList(value, "labels"), modelTextList(value, "excludeLabels"), modelTextList(value, "patterns")};
            bool replaced = false;
            // The vector does not enforce unique keys, so a rule already held under this key is
            // overwritten in place and keeps its position.
            for (auto& [k, r] : model.fields) {
                if (k == key) {
                    r = rule;
                    replaced = true;
                }
            }
            if (!replaced) model.fields.emplace_back(key, std::move(rule));
        }
    }
    model.actionMap = modelTextMap(json, "actionMap");
    model.accountMap = modelTextMap(json, "accountMap");
    // Set whatever the document says, so stored text cannot declare itself a system model.
    model.isSystem = false;
    return model;
}

std::optional<MailModel> MailModel::tryDecode(const std::string& text) {
    // This has to run before parse, which would otherwise build the whole nested document first.
    if (modelNestsTooDeep(text)) return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line tests.
    ModelJson json = ModelJson::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    try {
        return fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::vector<std::string>& mailFieldKeys() {
    static const std::vector<std::string> keys = {"action", "symbol", "name",     "quantity", "price",   "amount", "fee",
                                                  "tax",    "currency", "time", "account",  "orderId", "status"};
    return keys;
}

// Built from mailFieldKeys, so a key added there appears here in the same position.
const std::vector<MailFieldDefinition>& mailFieldDefinitions() {
    static const std::vector<MailFieldDefinition> defs = [] {
        std::vector<MailFieldDefinition> out;
        for (const auto& key : mailFieldKeys()) out.push_back({key});
        return out;
    }();
    return defs;
}

}  // namespace qv
