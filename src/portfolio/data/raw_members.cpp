/*
 * Splits the text of one JSON object into name and value slices without decoding the values, so a
 * value can be read back exactly as written or decoded on demand. The of() scan must succeed
 * first, and the lookups then work on the members it stored in source order. Values are views into
 * the caller's text, which must outlive them. When a name repeats, lookups take the last value.
 */
#include "portfolio/data/raw_members.h"

#include <algorithm>

namespace qv {

std::optional<RawMembers> RawMembers::of(std::string_view text) {
    RawMembers out;
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
    };
    auto stringEnd = [&](std::size_t at) -> std::size_t {  // just past the closing quote
        for (std::size_t k = at + 1; k < text.size(); ++k) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (text[k] == '\\') {
                ++k;
            } else if (text[k] == '"') {
                return k + 1;
            }
        }
        return std::string_view::npos;
    };
    auto valueEnd = [&](std::size_t at) -> std::size_t {
        if (at >= text.size()) return std::string_view::npos;
        if (text[at] == '"') return stringEnd(at);
        if (text[at] == '{' || text[at] == '[') {
            int depth = 0;
            for (std::size_t k = at; k < text.size(); ++k) {
                const char c = text[k];
                if (c == '"') {
                    k = stringEnd(k);
                    if (k == std::string_view::npos) return k;
                    // stringEnd gives the position after the quote; stepping back lets the loop's
                    // ++k land there. Strings are jumped whole so that brackets inside them don't
                    // alter depth.
                    --k;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0) return k + 1;
                }
            }
            return std::string_view::npos;
        }
        // A bare scalar runs to the next delimiter and is not validated here: for 12} the slice is
        // 12.
        std::size_t k = at;
        while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && text[k] != ' ' &&
               text[k] != '\n' && text[k] != '\r' && text[k] != '\t')
            ++k;
        return k;
    };
    blanks();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    out.members_.reserve(16);
    ++i;
    blanks();
    if (i < text.size() && text[i] == '}') return out;
    while (i < text.size()) {
        blanks();
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        const std::size_t nameEnd = stringEnd(i);
        if (nameEnd == std::string_view::npos) return std::nullopt;
        // Drops both quotes: for "ab" at i = 0, nameEnd is 4 and the slice is 2 characters from
        // index 1.
        const std::string_view rawName = text.substr(i + 1, nameEnd - i - 2);
        std::string_view name = rawName;
        if (rawName.find('\\') != std::string_view::npos) {
            const OrderedJson decoded = decodeJson(text.substr(i, nameEnd - i));
            if (!decoded.is_string()) return std::nullopt;
            // The heap string keeps its address when unescaped_ grows, so the view taken from it
            // stays valid.
            out.unescaped_.push_back(std::make_shared<const std::string>(decoded.get<std::string>()));
            name = *out.unescaped_.back();
        }
        i = nameEnd;
        blanks();
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        blanks();
        const std::size_t end = valueEnd(i);
        // Rejecting an empty value here lets raw() use an empty view to mean that the name is
        // absent.
        if (end == std::string_view::npos || end == i) return std::nullopt;
        out.members_.emplace_back(name, text.substr(i, end - i));
        i = end;
        blanks();
        if (i < text.size() && text[i] == ',') {
            // A name must follow the comma, so {"a":1,} fails on the next pass.
            ++i;
            continue;
        }
        // Text after the closing brace is not examined.
        if (i < text.size() && text[i] == '}') return out;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string_view RawMembers::raw(std::string_view name) const {
    // Searches backwards so the last duplicate wins.
    for (auto m = members_.rbegin(); m != members_.rend(); ++m) {
        if (m->first == name) return m->second;
    }
    return {};
}

OrderedJson RawMembers::decoded(std::string_view name) const {
    const std::string_view text = raw(name);
    // An absent name gives a default-constructed OrderedJson.
    return text.empty() ? OrderedJson() : decodeJson(text);
}

std::vector<std::pair<std::string, std::string_view>> RawMembers::distinct() const {
    std::vector<std::pair<std::string, std::string_view>> out;
    for (const auto& [name, value] : members_) {
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == name; });
        if (same == out.end()) {
            out.emplace_back(std::string(name), value);
        } else {
            // Keeps the first position but the last value: a=1, b=2, a=3 becomes a=3, b=2.
            same->second = value;
        }
    }
    return out;
}

}  // namespace qv
