#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ordered_map.h"

namespace qv {

// A read-only map from account ids to per-account parts of a result, in insertion order, whose
// entries are shared: a result merged from a cached one and a refold of a few accounts holds the
// other accounts' entries of the cache instead of copies. An entry may also point into a map that
// some owner keeps alive (see shareAll). Entries never change once put; putting a key again
// replaces its entry in place.
template <typename V>
class SharedPartsMap {
public:
    using Entry = std::pair<std::string, V>;
    using EntryPtr = std::shared_ptr<const Entry>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;
        explicit const_iterator(typename std::vector<EntryPtr>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator operator+(difference_type n) const { return const_iterator(at_ + n); }
        difference_type operator-(const const_iterator& o) const { return at_ - o.at_; }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }
        bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

    private:
        typename std::vector<EntryPtr>::const_iterator at_;
    };

    SharedPartsMap() = default;
    // Takes over a map's values, one entry each.
    SharedPartsMap(InsertionOrderedMap<V>&& map) {  // NOLINT: implicit, a kernel bundle becomes a result
        entries_.reserve(map.size());
        for (auto& [key, value] : map) put(key, std::move(value));
    }

    // Every entry of `map`, pointing into it; `owner` keeps the map alive as long as any entry lives.
    static SharedPartsMap shareAll(const std::shared_ptr<const void>& owner, const InsertionOrderedMap<V>& map) {
        SharedPartsMap out;
        out.entries_.reserve(map.size());
        for (const Entry& e : map) out.share(EntryPtr(owner, &e));
        return out;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }

    const V* find(std::string_view key) const {
        const std::size_t i = indexOf(key);
        return i == kAbsent ? nullptr : &entries_[i]->second;
    }
    bool contains(std::string_view key) const { return indexOf(key) != kAbsent; }
    // The shared entry of the key, or null.
    EntryPtr entry(std::string_view key) const {
        const std::size_t i = indexOf(key);
        return i == kAbsent ? nullptr : entries_[i];
    }

    const V& put(const std::string& key, V value) {
        return share(std::make_shared<const Entry>(key, std::move(value)));
    }
    // Puts an entry that other maps may hold too.
    const V& share(EntryPtr entry) {
        const std::size_t i = indexOf(entry->first);
        if (i != kAbsent) {
            // The index views the old entry's key, which may go with it.
            if (!index_.empty()) index_.erase(entries_[i]->first);
            entries_[i] = std::move(entry);
            if (!index_.empty() || entries_.size() > kLinearLimit) index_.emplace(entries_[i]->first, i);
            return entries_[i]->second;
        }
        entries_.push_back(std::move(entry));
        const std::string& key = entries_.back()->first;
        if (!index_.empty()) {
            index_.emplace(key, entries_.size() - 1);
        } else if (entries_.size() > kLinearLimit) {
            index_.reserve(entries_.size());
            for (std::size_t k = 0; k < entries_.size(); ++k) index_.emplace(entries_[k]->first, k);
        }
        return entries_.back()->second;
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const EntryPtr& e : entries_) out.push_back(e->first);
        return out;
    }

    // An owning copy of every value.
    InsertionOrderedMap<V> copied() const {
        InsertionOrderedMap<V> out;
        for (const EntryPtr& e : entries_) out.put(e->first, e->second);
        return out;
    }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    static constexpr std::size_t kLinearLimit = 8;
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    std::size_t indexOf(std::string_view key) const {
        if (index_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i]->first == key) return i;
            }
            return kAbsent;
        }
        auto it = index_.find(key);
        return it == index_.end() ? kAbsent : it->second;
    }

    std::vector<EntryPtr> entries_;
    // Keyed by views into the entries' own keys; empty until the map holds more than kLinearLimit entries.
    std::unordered_map<std::string_view, std::size_t, KeyHash, std::equal_to<>> index_;
};

}  // namespace qv
