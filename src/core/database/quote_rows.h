#pragma once

#include "core/database/tables/quote_records.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace qv {

// A read-only list of quote rows that many readers share. A quote table holds millions of rows, and its
// list travels through streams, provider states and futures on the UI thread: copying this value only
// shares the rows, and the last holder of a large list frees it off the UI thread.
class QuoteRows {
public:
    using value_type = QuoteRecord;
    using size_type = std::size_t;
    using const_reference = const QuoteRecord&;
    using const_iterator = std::vector<QuoteRecord>::const_iterator;
    using iterator = const_iterator;

    QuoteRows() = default;
    explicit QuoteRows(std::vector<QuoteRecord> rows);

    size_type size() const { return rows_ ? rows_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return rows().begin(); }
    const_iterator end() const { return rows().end(); }
    const QuoteRecord& operator[](size_type i) const { return (*rows_)[i]; }
    const QuoteRecord& front() const { return rows_->front(); }
    const QuoteRecord& back() const { return rows_->back(); }

    // The rows, for code that takes a vector.
    const std::vector<QuoteRecord>& rows() const;
    // The rows kept alive as long as the returned pointer lives (never null).
    std::shared_ptr<const std::vector<QuoteRecord>> shared() const;

    // Two lists are equal when they are the same read of the rows (or both empty). Rows read again compare
    // unequal even when nothing in them changed: comparing a million rows on the UI thread costs more than
    // the rebuild it would spare. Compare rows() for contents.
    friend bool operator==(const QuoteRows& a, const QuoteRows& b) {
        return a.rows_ == b.rows_ || (a.empty() && b.empty());
    }
    bool sharesRowsWith(const QuoteRows& other) const { return rows_ == other.rows_; }

private:
    std::shared_ptr<const std::vector<QuoteRecord>> rows_;
};

}  // namespace qv
