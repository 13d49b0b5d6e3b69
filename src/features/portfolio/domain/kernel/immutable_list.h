#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// A list that is never changed after it is made: copies share one buffer, so handing a large
// stage output on (quotes, activities) costs a reference count, not a copy.
template <typename T>
class ImmutableList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    ImmutableList() = default;
    ImmutableList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list is a list
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
    ImmutableList(std::initializer_list<T> items) : ImmutableList(std::vector<T>(items)) {}

    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const { return (*items_)[i]; }
    const T& front() const { return items_->front(); }
    const T& back() const { return items_->back(); }
    const_iterator begin() const { return items_ ? items_->begin() : empty_().begin(); }
    const_iterator end() const { return items_ ? items_->end() : empty_().end(); }
    const std::vector<T>& vector() const { return items_ ? *items_ : empty_(); }
    std::vector<T> toVector() const { return vector(); }
    // Whether two lists share one buffer (no copy was made).
    bool sharesWith(const ImmutableList& other) const { return items_ == other.items_; }

private:
    static const std::vector<T>& empty_() {
        static const std::vector<T> none;
        return none;
    }
    std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace qv
