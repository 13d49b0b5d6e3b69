#pragma once

// Hash tables keyed by text that can be searched with a string_view, without building a string for
// every lookup. The one definition for the kernel.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The value under the key, or null.
template <typename V>
const V* findIn(const TextMap<V>& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace qv
