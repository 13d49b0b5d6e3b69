#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qv {

namespace detail {

// Frees `rows` with `destroy`: a large list on a helper thread, a small one here.
void releaseRowsAside(std::size_t size, const void* rows, void (*destroy)(const void*));

}  // namespace detail

// A read-only list of table rows that many readers share. Big tables travel through streams, provider
// states and futures on the UI thread: copying this value only shares the rows, and the last holder of a
// large list frees it off the UI thread.
template <class T>
class SharedRows {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_reference = const T&;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    SharedRows() = default;
    explicit SharedRows(std::vector<T> rows)
        : rows_(new std::vector<T>(std::move(rows)), [](const std::vector<T>* r) {
              detail::releaseRowsAside(r->size(), r,
                                       [](const void* p) { delete static_cast<const std::vector<T>*>(p); });
          }) {}

    size_type size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return rows().begin(); }
    const_iterator end() const { return rows().end(); }
    const T& operator[](size_type i) const { return (*rows_)[i]; }
    const T& front() const { return rows_->front(); }
    const T& back() const { return rows_->back(); }

    // The rows, for code that takes a vector.
    const std::vector<T>& rows() const { return rows_ ? *rows_ : noRows(); }
    // The rows kept alive as long as the returned pointer lives (never null).
    std::shared_ptr<const std::vector<T>> shared() const {
        if (rows_) return rows_;
        return std::shared_ptr<const std::vector<T>>(std::shared_ptr<void>(), &noRows());
    }

    // Two lists are equal when they are the same read of the rows (or both empty). Rows read again compare
    // unequal even when nothing in them changed: comparing a million rows on the UI thread costs more than
    // the rebuild it would spare. Compare rows() for contents.
    friend bool operator==(const SharedRows& a, const SharedRows& b) {
        return a.rows_ == b.rows_ || (a.empty() && b.empty());
    }
    bool sharesRowsWith(const SharedRows& other) const { return rows_ == other.rows_; }

private:
    static const std::vector<T>& noRows() {
        static const std::vector<T> none;
        return none;
    }

    std::shared_ptr<const std::vector<T>> rows_;
};

}  // namespace qv
