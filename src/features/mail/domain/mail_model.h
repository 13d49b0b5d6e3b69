#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// How one trade field is found in a mail: the labels that carry it, most wanted first, and the labels that must
// not be taken for it although they contain one of those.
struct MailFieldRule {
    std::vector<std::string> labels;
    std::vector<std::string> excludeLabels;
    std::vector<std::string> patterns;  // kept and edited with the model; the parser does not use them

    friend bool operator==(const MailFieldRule&, const MailFieldRule&) = default;
};

// Ordered text-to-text map (insertion order is the order of trial).
using MailTextMap = std::vector<std::pair<std::string, std::string>>;

// A parsing model: how one broker's notification mails read.
struct MailModel {
    std::string id;
    std::string name;
    std::vector<std::string> keywords;
    std::vector<std::string> senderPatterns;
    std::string defaultCurrency = "USD";
    std::optional<std::string> timezone;
    bool fallbackToEmailTime = true;
    std::vector<std::pair<std::string, MailFieldRule>> fields;  // by field key, in insertion order
    MailTextMap actionMap;
    MailTextMap accountMap;
    bool isSystem = false;  // never stored

    const MailFieldRule* field(const std::string& key) const;

    struct Changes {
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::optional<MailTextMap> actionMap;
        std::optional<bool> isSystem;
    };
    MailModel copyWith(const Changes& changes) const;

    // The model JSON, schema version 1.
    std::string encode() const;
    // Lenient: every member falls back to its default. `isSystem` is always false.
    static MailModel fromJson(const nlohmann::ordered_json& json);
    // A model when the text is a JSON object, else none.
    static std::optional<MailModel> tryDecode(const std::string& text);

    friend bool operator==(const MailModel&, const MailModel&) = default;
};

// The name a decoded model without one gets.
inline constexpr const char* kUnnamedMailModel = "未命名模型";

// The canonical field keys in the model editor's order; the parser reads exactly these.
const std::vector<std::string>& mailFieldKeys();

struct MailFieldDefinition {
    std::string key;
};
const std::vector<MailFieldDefinition>& mailFieldDefinitions();

}  // namespace qv
