#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {

// A list that is never changed after it is made: copies share one buffer, so handing a large
// stage output on (quotes, activities) costs a reference count, not a copy.
//
// A list may also be made later, on another thread (see `later`): a reader that comes first waits
// for it. A cached projection is served before the quotes of its facts are read back that way.
//
// A list may also be made of runs of other lists' buffers (see `ofRuns`): a list patched in a few
// places shares the rest with the one it was patched from. Such a list is read through its
// iterators and operator[]; vector() and items() put it into one buffer first.
template <typename T>
class ImmutableList {
public:
    using value_type = T;
    using Items = std::shared_ptr<const std::vector<T>>;

    // The items [from, from + count) of a buffer.
    struct Run {
        Items items;
        std::size_t from = 0;
        std::size_t count = 0;
    };

private:
    struct Runs {
        std::vector<Run> runs;            // none empty
        std::vector<std::size_t> starts;  // the index of each run's first item in the list
        std::size_t size = 0;
        mutable std::once_flag flattened;
        mutable Items flat;
        // The run holding item i (i < size).
        std::size_t runOf(std::size_t i) const {
            return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
        }
        const T* begin(std::size_t run) const { return runs[run].items->data() + runs[run].from; }
    };

public:
    // Over one buffer as over runs: the position is the item and the run it lies in (the run's end
    // is only ever the end of the list).
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return *at_; }
        pointer operator->() const { return at_; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() {
            if (++at_ == end_ && runs_ != nullptr && run_ + 1 < runs_->runs.size()) enter(run_ + 1, false);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator& operator--() {
            if (at_ == begin_ && runs_ != nullptr && run_ > 0) enter(run_ - 1, true);
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            if (runs_ == nullptr) {
                at_ += n;
            } else {
                seek(static_cast<std::size_t>(static_cast<difference_type>(index()) + n));
            }
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index()) - static_cast<difference_type>(b.index());
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_ && a.run_ == b.run_;
        }
        friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index() <=> b.index();
        }

    private:
        friend class ImmutableList;
        // Over one buffer.
        const_iterator(const T* at, const T* begin, const T* end) : at_(at), begin_(begin), end_(end) {}
        // Over runs, at item i (i == size: the end).
        const_iterator(const Runs* runs, std::size_t i) : runs_(runs) { seek(i); }

        std::size_t index() const { return base_ + static_cast<std::size_t>(at_ - begin_); }
        void enter(std::size_t run, bool atEnd) {
            run_ = run;
            base_ = runs_->starts[run];
            begin_ = runs_->begin(run);
            end_ = begin_ + runs_->runs[run].count;
            at_ = atEnd ? end_ : begin_;
        }
        void seek(std::size_t i) {
            if (i >= runs_->size) {
                enter(runs_->runs.size() - 1, true);
                at_ += static_cast<difference_type>(i - runs_->size);
                return;
            }
            enter(runs_->runOf(i), false);
            at_ += static_cast<difference_type>(i - base_);
        }

        const T* at_ = nullptr;
        const T* begin_ = nullptr;  // of the run
        const T* end_ = nullptr;
        std::size_t base_ = 0;  // the list index of begin_
        const Runs* runs_ = nullptr;
        std::size_t run_ = 0;
    };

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
        : items_(other.items_),
          later_(other.later_),
          runs_(other.runs_),
          made_(other.made_.load(std::memory_order_acquire)) {}
    ImmutableList(ImmutableList&& other) noexcept
        : items_(std::move(other.items_)),
          later_(std::move(other.later_)),
          runs_(std::move(other.runs_)),
          made_(other.made_.exchange(nullptr, std::memory_order_acq_rel)) {}
    ImmutableList& operator=(const ImmutableList& other) {
        if (this != &other) {
            items_ = other.items_;
            later_ = other.later_;
            runs_ = other.runs_;
            made_.store(other.made_.load(std::memory_order_acquire), std::memory_order_release);
        }
        return *this;
    }
    ImmutableList& operator=(ImmutableList&& other) noexcept {
        if (this != &other) {
            items_ = std::move(other.items_);
            later_ = std::move(other.later_);
            runs_ = std::move(other.runs_);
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

    // The list of these runs, in this order, sharing their buffers (none is changed after).
    static ImmutableList ofRuns(std::vector<Run> runs) {
        auto out = std::make_shared<Runs>();
        for (Run& run : runs) {
            if (run.count == 0 || !run.items) continue;
            Run* last = out->runs.empty() ? nullptr : &out->runs.back();
            if (last && last->items == run.items && last->from + last->count == run.from) {
                last->count += run.count;  // the next items of the same buffer
            } else {
                out->runs.push_back(std::move(run));
            }
        }
        for (const Run& run : out->runs) {
            out->starts.push_back(out->size);
            out->size += run.count;
        }
        ImmutableList list;
        if (out->runs.empty()) return list;
        const Run& first = out->runs.front();
        if (out->runs.size() == 1 && first.from == 0 && first.count == first.items->size()) {
            list.items_ = first.items;  // one whole buffer: the list of it
            return list;
        }
        list.runs_ = std::move(out);
        return list;
    }
    // The items [from, from + count) as runs of the buffers they lie in (from + count <= size()).
    std::vector<Run> runs(std::size_t from, std::size_t count) const {
        std::vector<Run> out;
        if (count == 0) return out;
        if (!runs_) {
            Items whole = items();
            out.push_back(Run{std::move(whole), from, count});
            return out;
        }
        for (std::size_t r = runs_->runOf(from); count > 0; ++r) {
            const Run& run = runs_->runs[r];
            const std::size_t skip = from - runs_->starts[r];
            const std::size_t take = std::min(count, run.count - skip);
            out.push_back(Run{run.items, run.from + skip, take});
            from += take;
            count -= take;
        }
        return out;
    }

    // Whether the items [from, to) lie side by side in one buffer.
    bool adjacent(std::size_t from, std::size_t to) const {
        if (!runs_ || to <= from + 1) return true;
        return runs_->runOf(from) == runs_->runOf(to - 1);
    }
    // The index of `item`, an item of this list (size() for any other).
    std::size_t indexOf(const T* item) const {
        if (!runs_) {
            const std::vector<T>& v = vector();
            const std::less<const T*> before;
            if (before(item, v.data()) || !before(item, v.data() + v.size())) return v.size();
            return static_cast<std::size_t>(item - v.data());
        }
        const std::less<const T*> before;
        for (std::size_t r = 0; r < runs_->runs.size(); ++r) {
            const T* begin = runs_->begin(r);
            if (!before(item, begin) && before(item, begin + runs_->runs[r].count))
                return runs_->starts[r] + static_cast<std::size_t>(item - begin);
        }
        return runs_->size;
    }
    // Whether both read the very same items: shared, not copied. Unlike items(), not made into one buffer.
    bool sameItems(const ImmutableList& other) const {
        if (runs_ || other.runs_) return runs_ == other.runs_;
        return &vector() == &other.vector();
    }

    std::size_t size() const { return runs_ ? runs_->size : vector().size(); }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const {
        if (!runs_) return vector()[i];
        const std::size_t r = runs_->runOf(i);
        return runs_->begin(r)[i - runs_->starts[r]];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const {
        if (runs_) return const_iterator(runs_.get(), 0);
        const std::vector<T>& v = vector();
        return const_iterator(v.data(), v.data(), v.data() + v.size());
    }
    const_iterator end() const {
        if (runs_) return const_iterator(runs_.get(), runs_->size);
        const std::vector<T>& v = vector();
        return const_iterator(v.data() + v.size(), v.data(), v.data() + v.size());
    }
    // The items in one buffer: of a list of runs, made at the first call.
    const std::vector<T>& vector() const {
        if (items_) return *items_;
        if (runs_) return *flattened();
        if (const std::vector<T>* made = made_.load(std::memory_order_acquire)) return *made;
        if (later_) return madeLater();
        return empty_();
    }
    std::vector<T> toVector() const {
        if (runs_) return std::vector<T>(begin(), end());
        return vector();
    }
    // The shared buffer itself; null when the list is empty.
    Items items() const {
        if (runs_) return flattened();
        if (items_ || !later_) return items_;
        return later_->items();
    }
    // Whether two lists share one buffer (no copy was made).
    bool sharesWith(const ImmutableList& other) const {
        if (runs_ || other.runs_) return runs_ == other.runs_;
        if (later_ || other.later_) return later_ == other.later_ && items_ == other.items_;
        return items_ == other.items_;
    }
    // Whether reading the items would not wait.
    bool ready() const { return items_ || runs_ || !later_ || later_->ready(); }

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
    const Items& flattened() const {
        std::call_once(runs_->flattened,
                       [this] { runs_->flat = std::make_shared<const std::vector<T>>(begin(), end()); });
        return runs_->flat;
    }
    std::shared_ptr<const std::vector<T>> items_;
    std::shared_ptr<const Source> later_;
    std::shared_ptr<const Runs> runs_;
    mutable std::atomic<const std::vector<T>*> made_{nullptr};
};

}  // namespace qv
