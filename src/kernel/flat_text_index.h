#pragma once

// A hash index of texts that live elsewhere (the inputs of a run), for lookups made once per
// activity: one flat array of views probed in place, so an insert costs no node and a lookup no
// pointer chase. Keys are compared in full; the hash only spreads them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The value of an index used as a set.
struct NoValue {};

template <typename V>
class FlatTextIndex {
public:
    explicit FlatTextIndex(std::size_t expected = 0) { rehash(capacityFor(expected)); }

    // The value under the key, or null. The key's text must outlive the index.
    const V* find(std::string_view key) const {
        key = stored(key);
        for (std::size_t i = hashOf(key) & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.key.data() == nullptr) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }

    // Inserts the key with the value unless it is there; the stored value and whether it was inserted.
    std::pair<V*, bool> tryEmplace(std::string_view key, V value = V{}) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        key = stored(key);
        for (std::size_t i = hashOf(key) & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.key.data() == nullptr) {
                slot.key = key;
                slot.value = std::move(value);
                ++used_;
                return {&slot.value, true};
            }
            if (slot.key == key) return {&slot.value, false};
        }
    }

    // Room for `expected` keys without growing.
    void reserve(std::size_t expected) {
        if (capacityFor(expected) > slots_.size()) rehash(capacityFor(expected));
    }
    std::size_t size() const { return used_; }

private:
    struct Slot {
        std::string_view key;  // no text for an empty slot
        [[no_unique_address]] V value{};
    };

    // An empty key is held with a text of its own, so that it is told from an empty slot.
    static std::string_view stored(std::string_view key) { return key.data() == nullptr ? std::string_view("") : key; }
    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static std::size_t capacityFor(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        return capacity;
    }
    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (Slot& slot : old) {
            if (slot.key.data() == nullptr) continue;
            std::size_t i = hashOf(slot.key) & mask_;
            while (slots_[i].key.data() != nullptr) i = (i + 1) & mask_;
            slots_[i] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace qv
