#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// A map from text keys that keeps its entries in insertion order. Putting an existing key replaces
// its value in place, so the key keeps its first position. Small maps (most of the kernel's: the
// cash of a day, a book's currencies) are searched in order; larger ones get a hash index, searched
// without building a string. A day's cash map is made anew whenever an amount changes, so the bound
// stays above the number of currencies a book usually holds.
template <typename V>
class InsertionOrderedMap {
public:
    using Entry = std::pair<std::string, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    using iterator = typename std::vector<Entry>::iterator;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

    const V* find(std::string_view key) const {
        const std::size_t i = indexOf(key);
        return i == kAbsent ? nullptr : &entries_[i].second;
    }
    V* find(std::string_view key) {
        const std::size_t i = indexOf(key);
        return i == kAbsent ? nullptr : &entries_[i].second;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Inserts or replaces; returns the stored value.
    V& put(const std::string& key, V value) {
        const std::size_t i = indexOf(key);
        if (i != kAbsent) {
            entries_[i].second = std::move(value);
            return entries_[i].second;
        }
        return putAbsent(key, std::move(value));
    }

    // Appends a key the map does not hold, without looking for it.
    V& putAbsent(const std::string& key, V value) {
        entries_.emplace_back(key, std::move(value));
        if (!index_.empty()) {
            index_.emplace(key, entries_.size() - 1);
        } else if (entries_.size() > kLinearLimit) {
            index_.reserve(entries_.size());
            for (std::size_t k = 0; k < entries_.size(); ++k) index_.emplace(entries_[k].first, k);
        }
        return entries_.back().second;
    }

    void reserve(std::size_t count) { entries_.reserve(count); }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    static constexpr std::size_t kLinearLimit = 16;
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    std::size_t indexOf(std::string_view key) const {
        if (index_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].first == key) return i;
            }
            return kAbsent;
        }
        auto it = index_.find(key);
        return it == index_.end() ? kAbsent : it->second;
    }

    std::vector<Entry> entries_;
    // Empty until the map holds more than kLinearLimit entries.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

}  // namespace qv
