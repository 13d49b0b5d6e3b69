#pragma once

#include "core/database/tables/quote_records.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace db {
class StatementRow;
}

class QuoteRows;

namespace detail {
struct QuoteColumns;
}

// One row of a QuoteRows, read where it lies. Valid while a QuoteRows holding its rows lives. The
// accessors carry the names of QuoteRecord's fields; texts shared by many rows (asset ids, currencies,
// sources) are one string per read, so equal texts of two rows of one read are the same string.
class QuoteView {
public:
    QuoteView() = default;

    std::string id() const;
    const std::string& assetId() const;
    DateTime day() const;
    const Decimal& close() const;
    std::optional<Decimal> open() const;
    std::optional<Decimal> high() const;
    std::optional<Decimal> low() const;
    std::optional<Decimal> volume() const;
    std::optional<Decimal> adjClose() const;
    const std::string& currency() const;
    const std::string& source() const;
    bool isAdjusted() const;
    std::optional<std::string> adjustmentNote() const;
    DateTime createdAt() const;
    std::optional<DateTime> updatedAt() const;
    std::optional<DateTime> deletedAt() const;

    // A number below the list's textKeys() that rows of one read share exactly when their asset ids are
    // equal: readers look an asset up once per list rather than once per row.
    std::uint32_t assetKey() const;

    // Every column, as the table's row type holds them.
    QuoteRecord record() const;
    std::size_t index() const { return i_; }

private:
    friend class QuoteRows;
    QuoteView(const detail::QuoteColumns* c, std::size_t i) : c_(c), i_(i) {}

    const detail::QuoteColumns* c_ = nullptr;
    std::size_t i_ = 0;
};

// The quote table's rows as one shared read. A million rows travel through streams, provider states and
// futures on the UI thread: a copy of this value only shares the rows, and the last holder of a large list
// frees it off the UI thread. The rows are held by column (tens of bytes a row, a few allocations a read)
// with every value exact: a decimal is the very value read, a text the very text.
class QuoteRows {
public:
    using value_type = QuoteView;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QuoteView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = QuoteView;

        const_iterator() = default;
        QuoteView operator*() const { return QuoteView(c_, i_); }
        QuoteView operator[](difference_type n) const { return QuoteView(c_, i_ + static_cast<std::size_t>(n)); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++i_;
            return old;
        }
        const_iterator& operator--() {
            --i_;
            return *this;
        }
        const_iterator& operator+=(difference_type n) {
            i_ += static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.c_ == b.c_ && a.i_ == b.i_;
        }

    private:
        friend class QuoteRows;
        const_iterator(const detail::QuoteColumns* c, std::size_t i) : c_(c), i_(i) {}
        const detail::QuoteColumns* c_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;

    // Builds a list row by row: from records, or straight from the statement standing on a row of the
    // table's select list.
    class Builder {
    public:
        explicit Builder(std::size_t expectedRows = 0);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        void add(const QuoteRecord& row);
        void addFromStatement(const db::StatementRow& row);
        // Row `i` of another list, as it is there.
        void addRowOf(const QuoteRows& list, std::size_t i);
        // Rows [from, to) of another list, as they are there. A builder that begins with them (even
        // with none) takes the list's texts over whole and copies its columns a stretch at a time:
        // patching a million rows then costs little more than copying them.
        void addRowsOf(const QuoteRows& list, std::size_t from, std::size_t to);
        // On a builder with no rows yet: the list made puts the rows added next (that many, each before
        // every row of `base` in its order) in front of all of base's rows, which it shares rather than
        // copies. False, and nothing done, when base's rows are better copied (see addRowsOf).
        bool putInFrontOf(const QuoteRows& base, std::size_t rows);
        // The list made is `base` with the rows of these assets (and no others) added, replaced or
        // dropped: see QuoteRows::changedAssetsSince.
        void setPatchOf(const QuoteRows& base, std::vector<std::string> changedAssets);
        // The rows of each part (a builder of its own rows alone) after those added so far, part after
        // part in their order, moved rather than copied, a column at a time; the parts are let go.
        void appendAll(std::vector<std::unique_ptr<Builder>>& parts);
        std::size_t size() const;
        // The rows so far put newest day first; a day's rows keep the order they were added in. `alongside`,
        // when given, holds one value per row (their rowids) and is put in the same order.
        void orderNewestDayFirst(std::vector<std::int64_t>* alongside = nullptr);
        QuoteRows finish();

        class Stretches;

    private:
        struct Interner;
        void fillLateColumns();
        std::unique_ptr<detail::QuoteColumns> columns_;
        std::unique_ptr<Interner> interner_;
    };

    QuoteRows() = default;
    // Convenience for small lists made in code (tests, single reads).
    QuoteRows(std::vector<QuoteRecord> rows);  // NOLINT(google-explicit-constructor)
    QuoteRows(std::initializer_list<QuoteRecord> rows) : QuoteRows(std::vector<QuoteRecord>(rows)) {}

    size_type size() const;
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(columns_.get(), 0); }
    const_iterator end() const { return const_iterator(columns_.get(), size()); }
    QuoteView operator[](size_type i) const { return QuoteView(columns_.get(), i); }
    QuoteView front() const { return (*this)[0]; }
    QuoteView back() const { return (*this)[size() - 1]; }

    // The bound of every row's assetKey(), and the text of a key.
    std::size_t textKeys() const;
    const std::string& keyText(std::uint32_t key) const;

    // Every row as a record: a copy, for small lists and tests.
    std::vector<QuoteRecord> records() const;
    // Keeps the rows alive as long as the returned pointer lives (null for an empty list).
    std::shared_ptr<const void> keepAlive() const { return columns_; }
    // Bytes held by the rows (the columns and their texts), for measurements.
    std::size_t bytes() const;

    // Two lists are equal when they are the same read of the rows (or both empty). Rows read again compare
    // unequal even when nothing in them changed: comparing a million rows on the UI thread costs more than
    // the rebuild it would spare. Compare records() for contents.
    friend bool operator==(const QuoteRows& a, const QuoteRows& b) {
        return a.columns_ == b.columns_ || (a.empty() && b.empty());
    }
    bool sharesRowsWith(const QuoteRows& other) const { return columns_ == other.columns_; }

    // Tells one read of the rows from every other of the process (0 for an empty list), without
    // keeping the rows alive as holding the list would.
    std::uint64_t serial() const;
    // When this list was patched from the list with serial `earlier`: the assets whose rows the patch
    // added, replaced or dropped (sorted), every other row being as it was there. Null otherwise.
    const std::vector<std::string>* changedAssetsSince(std::uint64_t earlier) const;

private:
    explicit QuoteRows(std::unique_ptr<detail::QuoteColumns> columns);

    std::shared_ptr<const detail::QuoteColumns> columns_;
};

// Rows read in stretches side by side, each written straight into its place in one set of columns rather
// than read apart and copied together after: a million rows read in eight stretches otherwise held both
// copies at once, and the stretches' memory stayed with the threads that read them.
class QuoteRows::Builder::Stretches {
public:
    // Room for `rows` rows, set apart at once; place() shares it out among the stretches.
    explicit Stretches(std::size_t rows);
    ~Stretches();
    Stretches(const Stretches&) = delete;
    Stretches& operator=(const Stretches&) = delete;

    // Room for at most room[p] rows in stretch p, the stretches one after the other; false, and nothing
    // done, when they need more than there is or the room is shared out already.
    bool place(const std::vector<std::size_t>& room);
    std::size_t room() const;
    // A row after those of stretch p so far; throws std::length_error past its room. One thread at a time
    // adds to a stretch; stretches are added to side by side.
    void addFromStatement(std::size_t p, const db::StatementRow& row);
    std::size_t size(std::size_t p) const;
    // The rows of every stretch, stretch after stretch, put into `out` (a builder with no rows yet); the
    // stretches are left empty.
    void moveInto(Builder& out);

private:
    std::unique_ptr<detail::QuoteColumns> columns_;  // every stretch's columns but those most rows leave empty
    std::vector<std::unique_ptr<Builder>> parts_;
};

}  // namespace qv
