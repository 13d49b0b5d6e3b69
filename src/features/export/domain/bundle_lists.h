#pragma once

#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "features/export/domain/bundle_document.h"
#include "features/export/domain/bundle_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Internal to the bundle's readers: its lists, their keys and formats, and what a scan learns of each.
namespace qv::bundle_document_impl {

using DocJson = nlohmann::json;
using DocSax = nlohmann::json_sax<DocJson>;

constexpr std::array<const char*, 14> kListKeys = {
    "platforms",         "portfolios",       "accounts",   "assets",   "activities",         "quotes",
    "fxRates",           "holdingsSnapshots", "snapshotPositions", "snapshotBalances", "taxonomies",
    "taxonomyCategories", "assetTaxonomyAssignments", "importTemplates"};

inline int listIndexOf(std::string_view key) {
    for (std::size_t i = 0; i < kListKeys.size(); ++i)
        if (key == kListKeys[i]) return int(i);
    return -1;
}

// The keys of each list's format, by list index; fxRates has none that are looked at.
inline std::optional<bundle_keys::Keys> formatOf(int list) {
    namespace k = bundle_keys;
    switch (list) {
        case 0: return k::platforms;
        case 1: return k::portfolios;
        case 2: return k::accounts;
        case 3: return k::assets;
        case 4: return k::activities;
        case 5: return k::quotes;
        case 7: return k::holdingsSnapshots;
        case 8: return k::snapshotPositions;
        case 9: return k::snapshotBalances;
        case 10: return k::taxonomies;
        case 11: return k::taxonomyCategories;
        case 12: return k::assetTaxonomyAssignments;
        case 13: return k::importTemplates;
        default: return std::nullopt;
    }
}

// A pointer over the text that tells the scanner how far the reader has read: where a list's array
// starts and ends.
struct TrackedChars {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* at = nullptr;
    const char** readTo = nullptr;
    reference operator*() const { return *at; }
    TrackedChars& operator++() {
        ++at;
        *readTo = at;
        return *this;
    }
    TrackedChars operator++(int) {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackedChars& a, const TrackedChars& b) { return a.at == b.at; }
};

// What the one pass over the whole text learns of a list (its last occurrence, as the document reader
// keeps the last value of a repeated key).
struct ListScan {
    bool present = false;
    bool notArray = false;
    bool nonObjectRow = false;
    BundleDocument::Span span;
    std::vector<std::string> ignored;  // "list.key", each once, in the order met
    std::unordered_set<std::string> named;
};

}  // namespace qv::bundle_document_impl
