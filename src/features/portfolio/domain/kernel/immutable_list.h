#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// A list that is never changed after it is made: copies share one buffer, so handing a large
// stage output on (quotes, activities) costs a reference count, not a copy.
//
// A list may also be made later, on another thread (see `later`): a reader that comes first waits
// for it. A cached projection is served before the quotes of its facts are read back that way.
template <typename T>
class ImmutableList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using Items = std::shared_ptr<const std::vector<T>>;

    // What a list made later reads its items from. items() is called from any thread, each call
    // giving the same items; it waits while they are being made.
    class Source {
    public:
        virtual ~Source() = default;
        virtual Items items() const = 0;
        // Whether items() would not wait.
        virtual bool ready() const = 0;
    };

    ImmutableList() = default;
    ImmutableList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list is a list
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
    ImmutableList(std::initializer_list<T> items) : ImmutableList(std::vector<T>(items)) {}
    ImmutableList(const ImmutableList& other)
        : items_(other.items_), later_(other.later_), made_(other.made_.load(std::memory_order_acquire)) {}
    ImmutableList(ImmutableList&& other) noexcept
        : items_(std::move(other.items_)),
          later_(std::move(other.later_)),
          made_(other.made_.exchange(nullptr, std::memory_order_acq_rel)) {}
    ImmutableList& operator=(const ImmutableList& other) {
        if (this != &other) {
            items_ = other.items_;
            later_ = other.later_;
            made_.store(other.made_.load(std::memory_order_acquire), std::memory_order_release);
        }
        return *this;
    }
    ImmutableList& operator=(ImmutableList&& other) noexcept {
        if (this != &other) {
            items_ = std::move(other.items_);
            later_ = std::move(other.later_);
            made_.store(other.made_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
        }
        return *this;
    }

    // A list whose items the source gives once they are made.
    static ImmutableList later(std::shared_ptr<const Source> source) {
        ImmutableList list;
        list.later_ = std::move(source);
        return list;
    }

    std::size_t size() const { return vector().size(); }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const { return vector()[i]; }
    const T& front() const { return vector().front(); }
    const T& back() const { return vector().back(); }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const std::vector<T>& vector() const {
        if (items_) return *items_;
        if (const std::vector<T>* made = made_.load(std::memory_order_acquire)) return *made;
        if (later_) return madeLater();
        return empty_();
    }
    std::vector<T> toVector() const { return vector(); }
    // The shared buffer itself; null when the list is empty.
    Items items() const {
        if (items_ || !later_) return items_;
        return later_->items();
    }
    // Whether two lists share one buffer (no copy was made).
    bool sharesWith(const ImmutableList& other) const {
        if (later_ || other.later_) return later_ == other.later_ && items_ == other.items_;
        return items_ == other.items_;
    }
    // Whether reading the items would not wait.
    bool ready() const { return items_ || !later_ || later_->ready(); }

private:
    static const std::vector<T>& empty_() {
        static const std::vector<T> none;
        return none;
    }
    // The source keeps what it made as long as it lives, and this list keeps the source. The items
    // are looked up once: a reader in a loop reads them where they lie, as from any list.
    const std::vector<T>& madeLater() const {
        const Items items = later_->items();
        const std::vector<T>* made = items ? items.get() : &empty_();
        made_.store(made, std::memory_order_release);
        return *made;
    }
    std::shared_ptr<const std::vector<T>> items_;
    std::shared_ptr<const Source> later_;
    mutable std::atomic<const std::vector<T>*> made_{nullptr};
};

}  // namespace qv
