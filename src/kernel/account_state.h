#pragma once

// The working book of one account during a projection: cash by currency, positions with their lots,
// realized disposals, issues and running totals.
//
// The projection changes a book in place for every event, remembering what the event replaced so
// that a refused event can be undone (see Change), and it keeps copies as keyframes. Copies are
// cheap: the cash and position tables are shared until one side changes them (copy-on-write,
// position by position), and the disposal, issue and diagnostic lists share their elements (see
// SharedAppendList).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "kernel/kernel_models.h"
#include "kernel/shared_append_list.h"
#include "kernel/shared_text.h"

namespace qv {

// Comparisons with the kernel's dust threshold, exact, read off the unscaled integer instead of
// building |value| and comparing it at two scales: books compare every lot with dust after a change.
bool withinDust(const Decimal& value);  // |value| <= dust
inline bool atMostDust(const Decimal& value) {
    return value.sign() <= 0 || withinDust(value);
}
inline bool aboveDust(const Decimal& value) {
    return !atMostDust(value);
}
inline bool belowMinusDust(const Decimal& value) {
    return value.sign() < 0 && !withinDust(value);
}

// Memory for the records the projection makes for one book, event by event: positions, lots,
// position blocks and tables. Nearly all are kept by keyframes until the result goes, so they are
// carved from large blocks, and letting the result go frees blocks instead of records one by one.
// Only the thread that made an arena carves from it and reuses what is let go there; a record let go
// on another thread leaves its memory to the arena, which goes with its last record.
class BookArena;

// The arena of the book whose change is open on this thread, or null: records made meanwhile come
// from it (a lot made deep in an event does not know its book).
BookArena* currentBookArena() noexcept;
void* allocateFromBookArena(BookArena* arena, std::size_t bytes);
void deallocateToBookArena(BookArena* arena, void* p, std::size_t bytes) noexcept;

// Holds no reference itself: every record carved holds the arena until it is given back.
template <typename T>
class BookAllocator {
public:
    using value_type = T;

    explicit BookAllocator(BookArena* arena) noexcept : arena_(arena) {}
    template <typename U>
    BookAllocator(const BookAllocator<U>& o) noexcept : arena_(o.arena()) {}  // NOLINT

    T* allocate(std::size_t n) { return static_cast<T*>(allocateFromBookArena(arena_, n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { deallocateToBookArena(arena_, p, n * sizeof(T)); }
    BookArena* arena() const noexcept { return arena_; }

    template <typename U>
    friend bool operator==(const BookAllocator& a, const BookAllocator<U>& b) noexcept {
        return a.arena_ == b.arena();
    }

private:
    BookArena* arena_;
};

// A shared record from the arena of the open change, else from the heap.
template <typename T, typename... Args>
std::shared_ptr<T> makeBookShared(Args&&... args) {
    if (BookArena* arena = currentBookArena())
        return std::allocate_shared<T>(BookAllocator<T>(arena), std::forward<Args>(args)...);
    return std::make_shared<T>(std::forward<Args>(args)...);
}

struct CashBucket {
    std::string currency;
    Decimal amount;

    bool operator==(const CashBucket&) const = default;
};

struct Lot {
    std::string id;
    Decimal originalQuantity;
    Decimal splitRatio{1};  // cumulative split multiplier since opening
    Decimal quantity;       // remaining, in units of the opening date
    Decimal cost;           // remaining, lot currency
    Decimal bookCostAccount;
    Decimal bookCostBase;
    LocalDate acquiredAt;  // business date of the opening event
    std::string currency;
    int sequence = 0;
    std::optional<Decimal> acquisitionFxToAccount;
    std::optional<Decimal> acquisitionFxToBase;
    std::optional<std::string> openActivityId;
    Decimal fee;
    Decimal tax;
    bool transferred = false;
    bool bookCostBaseKnown = true;

    // quantity × splitRatio, exact.
    Decimal effectiveQuantity() const { return quantity * splitRatio; }
    // cost ÷ effective quantity at 12 places; 0 for a lot that is not long.
    Decimal costPerEffectiveUnit() const;
    // Rounds the ratio, quantity and costs to 12 places; a quantity within dust becomes 0.
    void normalize();
    // Whether normalize() would change the lot.
    bool needsNormalizing() const;
    bool operator==(const Lot&) const = default;
};

// The lots of a position. A copy shares every lot with the list it was copied from until one of
// them changes that lot: a position is copied whenever an event touches it (and kept in keyframes
// and snapshots), and copying each of its lots every time would fill memory with copies of lots
// that did not change. Reading never copies; any non-const access to a lot first makes it this
// list's own.
//
// The lots lie in blocks of a fixed size, shared between copies too: a copy of a long-held position
// (a thousand lots) copies a handle per block, not per lot, and a buy copies the last block alone.
class LotList {
    // Handles, the first few in place: most positions hold one to three lots (one block), and a
    // position is copied whenever an event touches it and kept in keyframes, so an array of their
    // own for each copy was as many allocations again.
    template <typename T>
    class Handles {
    public:
        using Item = std::shared_ptr<T>;
        static constexpr std::size_t kInPlace = 3;

        Handles() = default;
        Handles(const Handles& o) { assign(o); }
        Handles(Handles&& o) noexcept { take(o); }
        Handles& operator=(const Handles& o) {
            if (this != &o) {
                clear();
                assign(o);
            }
            return *this;
        }
        Handles& operator=(Handles&& o) noexcept {
            if (this != &o) {
                release();
                take(o);
            }
            return *this;
        }
        ~Handles() { release(); }

        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void reserve(std::size_t n) {
            if (n > capacity_) grow(n);
        }
        void clear() { resize(0); }
        // Only to shrink.
        void resize(std::size_t n) {
            for (std::size_t i = n; i < size_; ++i) data()[i].reset();
            size_ = static_cast<std::uint32_t>(std::min<std::size_t>(n, size_));
        }
        Item& operator[](std::size_t i) { return data()[i]; }
        const Item& operator[](std::size_t i) const { return data()[i]; }
        const Item& back() const { return data()[size_ - 1]; }
        Item& back() { return data()[size_ - 1]; }
        void push_back(Item item) {
            if (size_ == capacity_) grow(2 * capacity_);
            data()[size_++] = std::move(item);
        }
        Item* begin() { return data(); }
        Item* end() { return data() + size_; }
        const Item* begin() const { return data(); }
        const Item* end() const { return data() + size_; }

    private:
        Item* data() { return heap_ != nullptr ? heap_ : inPlace_.data(); }
        const Item* data() const { return heap_ != nullptr ? heap_ : inPlace_.data(); }
        void assign(const Handles& o) {
            reserve(o.size_);
            for (std::size_t i = 0; i < o.size_; ++i) data()[i] = o.data()[i];
            size_ = o.size_;
        }
        void take(Handles& o) noexcept {
            if (o.heap_ != nullptr) {
                heap_ = std::exchange(o.heap_, nullptr);
                capacity_ = std::exchange(o.capacity_, kInPlace);
            } else {
                for (std::size_t i = 0; i < o.size_; ++i) inPlace_[i] = std::move(o.inPlace_[i]);
            }
            size_ = std::exchange(o.size_, 0);
        }
        void release() noexcept {
            resize(0);
            delete[] std::exchange(heap_, nullptr);
            capacity_ = kInPlace;
        }
        void grow(std::size_t n) {
            auto* fresh = new Item[n];
            Item* old = data();
            for (std::size_t i = 0; i < size_; ++i) fresh[i] = std::move(old[i]);
            delete[] heap_;
            heap_ = fresh;
            capacity_ = static_cast<std::uint32_t>(n);
        }

        Item* heap_ = nullptr;  // the handles once more than fit in place
        std::uint32_t size_ = 0;
        std::uint32_t capacity_ = kInPlace;
        std::array<Item, kInPlace> inPlace_;
    };

public:
    static constexpr std::size_t kBlockSize = 16;

private:
    // A block is changed only while this list alone holds it; a shared block and the lots it holds
    // are as they were when it was shared.
    struct Block {
        Block() = default;
        Block(const Block& o) : lots(o.lots), noneClosed(o.noneClosed.load(std::memory_order_relaxed)) {}
        Block& operator=(const Block&) = delete;

        std::array<std::shared_ptr<Lot>, kBlockSize> lots;
        // Known to hold no lot within dust: set by a scan (of a shared block too, whose lots do not
        // change, from any thread), cleared when a lot of it is handed out for changing or added.
        mutable std::atomic<bool> noneClosed{false};
    };

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Lot;
        using difference_type = std::ptrdiff_t;
        using List = std::conditional_t<Const, const LotList, LotList>;
        using reference = std::conditional_t<Const, const Lot&, Lot&>;
        using pointer = std::conditional_t<Const, const Lot*, Lot*>;
        Iterator() = default;
        Iterator(List* list, std::size_t i) : list_(list), i_(i) {}
        reference operator*() const { return (*list_)[i_]; }
        pointer operator->() const { return &(*list_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++i_;
            return before;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

    private:
        List* list_ = nullptr;
        std::size_t i_ = 0;
    };

public:
    using value_type = Lot;
    using size_type = std::size_t;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    LotList() = default;
    LotList(const LotList&) = default;
    LotList& operator=(const LotList&) = default;
    // A list moved from is empty.
    LotList(LotList&& o) noexcept
        : blocks_(std::move(o.blocks_)),
          size_(std::exchange(o.size_, 0)),
          open_(std::move(o.open_)),
          openKnown_(std::exchange(o.openKnown_, true)) {
        o.open_ = Decimal();
    }
    LotList& operator=(LotList&& o) noexcept {
        if (this != &o) {
            blocks_ = std::move(o.blocks_);
            size_ = std::exchange(o.size_, 0);
            open_ = std::move(o.open_);
            openKnown_ = std::exchange(o.openKnown_, true);
            o.open_ = Decimal();
        }
        return *this;
    }
    LotList(std::initializer_list<Lot> lots);
    LotList(std::vector<Lot> lots);  // NOLINT(google-explicit-constructor): lots read from elsewhere
    LotList& operator=(std::vector<Lot> lots);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void reserve(std::size_t n) { blocks_.reserve((n + kBlockSize - 1) / kBlockSize); }
    void clear() {
        blocks_.clear();
        size_ = 0;
        open_ = Decimal();
        openKnown_ = true;
    }

    const Lot& operator[](std::size_t i) const { return *handle(i); }
    Lot& operator[](std::size_t i) { return own(i); }
    const Lot& at(std::size_t i) const {
        if (i >= size_) throwOutOfRange();
        return *handle(i);
    }
    const Lot& front() const { return *handle(0); }
    const Lot& back() const { return *handle(size_ - 1); }
    Lot& back() { return own(size_ - 1); }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // Iterating without const makes every lot this list's own: read through a const list instead.
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }

    // The sum of the lots' effective quantities, exact. Kept as lots are added, dropped and normalised,
    // since every buy asks for it: summing the lots each time made a long-held position quadratic. A lot
    // handed out for changing leaves it to be summed again, until the next normalisation counts it anew.
    Decimal openQuantity() const;

    void push_back(Lot lot);
    // Drops the lots the predicate holds for; it sees each lot once, in order.
    template <class Predicate>
    void removeIf(Predicate drop) {
        std::size_t first = size_;
        for (std::size_t i = 0; i < size_; ++i) {
            if (drop(*handle(i))) {
                first = i;
                break;
            }
        }
        if (first == size_) return;  // nothing dropped: no block is touched
        std::vector<std::shared_ptr<Lot>> kept;
        kept.reserve(size_ - first);
        if (openKnown_) open_ -= handle(first)->effectiveQuantity();
        for (std::size_t i = first + 1; i < size_; ++i) {
            const std::shared_ptr<Lot>& lot = handle(i);
            if (drop(*lot)) {
                if (openKnown_) open_ -= lot->effectiveQuantity();
                continue;
            }
            kept.push_back(lot);
        }
        keepFrom(first, std::move(kept));
    }
    // removeIf(within dust of zero), passing over blocks known to hold no such lot.
    void removeClosed();
    // Normalises every lot; a shared lot is copied only when normalising changes it.
    void normalize();
    // Normalises the lots this list alone holds. A shared lot is as it was when it last changed,
    // and a book's lots are normalised at the end of every change.
    void normalizeOwned();

    // Whether the lot at i is the very lot at j of the other list (neither was changed since).
    bool sharesLot(std::size_t i, const LotList& other, std::size_t j) const { return handle(i) == other.handle(j); }
    std::vector<Lot> toVector() const;

    friend bool operator==(const LotList& a, const LotList& b);

private:
    const std::shared_ptr<Lot>& handle(std::size_t i) const { return blocks_[i / kBlockSize]->lots[i % kBlockSize]; }
    // The block for changing: copied first when shared.
    Block& ownBlock(std::size_t b) {
        std::shared_ptr<Block>& block = blocks_[b];
        if (block.use_count() > 1) block = makeBookShared<Block>(*block);
        block->noneClosed.store(false, std::memory_order_relaxed);
        return *block;
    }
    Lot& own(std::size_t i) {
        openKnown_ = false;  // the caller may change the lot's quantity or ratio
        std::shared_ptr<Lot>& lot = ownBlock(i / kBlockSize).lots[i % kBlockSize];
        if (lot.use_count() > 1) lot = makeBookShared<Lot>(*lot);
        return *lot;
    }
    // Replaces the lots from `first` on with `kept`, leaving the blocks before first's as they are.
    void keepFrom(std::size_t first, std::vector<std::shared_ptr<Lot>> kept);
    void recountOpen();
    [[noreturn]] static void throwOutOfRange();

    Handles<Block> blocks_;
    std::size_t size_ = 0;
    Decimal open_;           // the open quantity, while openKnown_
    bool openKnown_ = true;
};

struct PositionAggregate {
    Decimal quantity;
    Decimal costBasis;
    Decimal bookCostAccount;
    Decimal bookCostBase;

    bool operator==(const PositionAggregate&) const = default;
};

struct PositionState {
    PositionState() = default;
    PositionState(SharedText assetIdIn, std::string currencyIn)
        : assetId(std::move(assetIdIn)), currency(std::move(currencyIn)) {}

    // Shared: a position is copied whenever an event touches it, and kept in keyframes and snapshots.
    SharedText assetId;
    std::string currency;  // the currency passed when the position was created
    LotList lots;          // open lots; short lots have negative quantities
    Decimal realized;
    Decimal realizedBase;
    Decimal income;  // account currency
    Decimal incomeBase;
    Decimal fees;  // account currency
    Decimal taxes;

    Decimal quantity() const;
    Decimal costBasis() const;
    Decimal bookCostBase() const;
    PositionAggregate aggregate() const;
    // Drops the lots whose stored quantity is within dust of zero.
    void removeClosedLots();
    // Normalises every lot and the totals, and drops closed lots.
    void normalize();
    // The same for a position of a book after a change: its shared lots are normalised already.
    void normalizeChanged();
    // The same for a position copied from `before` (a normalised position): the totals it still
    // holds as `before` holds them are normalised already.
    void normalizeChanged(const PositionState& before);
    bool operator==(const PositionState&) const = default;

private:
    // The totals, and closed lots dropped, once the lots are normalised.
    void normalizeTotals();
};

// The texts are shared: a disposal is kept in its book, in every later keyframe and in the result.
struct LotDisposal {
    SharedText id;
    SharedText accountId;
    SharedText assetId;
    SharedText disposalActivityId;
    LocalDate date;
    Decimal quantity;
    Decimal costBasis;  // position currency
    Decimal costBasisBase;
    Decimal proceeds;  // position currency
    Decimal proceedsBase;
    Decimal realized;  // position currency
    Decimal realizedBase;
    Decimal realizedAccount;  // account currency
    std::string currency;     // position currency
    std::string baseCurrency;
    bool costBasisBaseKnown = true;
    bool proceedsBaseKnown = true;

    bool operator==(const LotDisposal&) const = default;
};

class AccountState {
public:
    AccountState() = default;
    AccountState(std::string id, std::string currency);

    const std::string& id() const { return id_.str(); }
    // The id's shared text, for records that name the account.
    const SharedText& sharedId() const { return id_; }
    const std::string& currency() const { return currency_; }

    // ---- cash, in insertion order ----
    const std::vector<CashBucket>& cash() const;
    const CashBucket* findCash(std::string_view currency) const;
    // Adds to the bucket of the currency, creating it with 0 at the end when missing.
    void addCash(const std::string& currency, const Decimal& amount);

    // ---- positions, in insertion order ----
    std::size_t positionCount() const;
    const PositionState& positionAt(std::size_t index) const { return *positions_->at(index); }
    const PositionState* findPosition(std::string_view assetId) const;
    // The position of the asset for changing, created with this currency at the end when missing.
    // An existing position keeps its first currency.
    PositionState& position(const std::string& assetId, const std::string& currency);
    // An existing position for changing, or null.
    PositionState* mutablePosition(std::string_view assetId);

    class PositionRange {
    public:
        class iterator {
        public:
            iterator(const AccountState* s, std::size_t i) : s_(s), i_(i) {}
            const PositionState& operator*() const { return s_->positionAt(i_); }
            const PositionState* operator->() const { return &s_->positionAt(i_); }
            iterator& operator++() {
                ++i_;
                return *this;
            }
            bool operator!=(const iterator& o) const { return i_ != o.i_; }
            bool operator==(const iterator& o) const { return i_ == o.i_; }

        private:
            const AccountState* s_;
            std::size_t i_;
        };
        explicit PositionRange(const AccountState* s) : s_(s) {}
        iterator begin() const { return iterator(s_, 0); }
        iterator end() const { return iterator(s_, s_->positionCount()); }

    private:
        const AccountState* s_;
    };
    PositionRange positions() const { return PositionRange(this); }

    // ---- lists, in the order made ----
    SharedAppendList<LotDisposal> disposals;
    SharedAppendList<ActivityIssue> issues;
    SharedAppendList<KernelDiagnostic> diagnostics;

    // ---- running totals ----
    Decimal netContribution;
    Decimal netContributionBase;
    Decimal realized;
    Decimal realizedBase;
    Decimal income;
    Decimal incomeBase;
    Decimal fees;   // account currency
    Decimal taxes;  // account currency

    // The position at the index as a handle that keeps it alive: a changed position is always a new
    // object, so an unchanged handle means an unchanged position.
    std::shared_ptr<const PositionState> sharedPositionAt(std::size_t index) const { return positions_->at(index); }
    // The positions come in blocks of positionBlockSize() by index. Changing or adding a position of a
    // block that is shared (as one held by a handle is) makes a new block, so an unchanged handle
    // means every position of the block is unchanged.
    static constexpr std::size_t positionBlockSize() { return PositionTable::kChunkSize; }
    std::size_t positionBlockCount() const { return positions_ ? positions_->chunks.size() : 0; }
    const void* positionBlockAt(std::size_t block) const { return positions_->chunks[block].get(); }
    std::shared_ptr<const void> sharedPositionBlockAt(std::size_t block) const { return positions_->chunks[block]; }

    // Rounds the cash, the totals and every position (dropping closed lots).
    void normalize();
    // The same, skipping positions still shared with another book: those were normalised when they
    // last changed, and touching them would copy them.
    void normalizeChanged();
    // The same for a book copied from `before` (a normalised book) and changed since: the cash and
    // the totals it still holds as `before` holds them are normalised already.
    void normalizeChanged(const AccountState& before);

    // Whether two books share their position table (no copy was made since they parted).
    bool sharesPositionsWith(const AccountState& other) const { return positions_ == other.positions_; }

    class Change;
    // Starts a change of this normalised book: until it is committed or undone, the book remembers in
    // `change` what it replaces. A position is still copied when first changed (day snapshots hold
    // the old one by identity), but the book itself, its table and its cash are changed in place.
    void beginChange(Change& change);
    // Normalises what the change touched, as normalizeChanged(before) would, and forgets the change.
    void commitChange();
    // Puts the book back as it was when the change began.
    void undoChange();

private:
    // Positions in chunks, so that a copy of the table for one changed position copies one chunk and
    // the list of chunks, not a pointer per position. The index by asset id changes only when a
    // position is added. It holds slots alone, ordered by the asset id of their positions (a slot
    // keeps its asset for good), so that the copy an added position makes is small.
    struct PositionTable {
        static constexpr std::size_t kChunkSize = 32;
        using Chunk = std::array<std::shared_ptr<PositionState>, kChunkSize>;
        std::vector<std::shared_ptr<Chunk>> chunks;
        std::size_t count = 0;
        // A slot with the first bytes of its asset id: the search compares those in place and reads
        // a position's id only on a tie, instead of following two pointers at every step.
        struct IndexEntry {
            std::uint32_t prefix;
            std::uint32_t slot;
        };
        std::shared_ptr<const std::vector<IndexEntry>> index;  // slots by asset id

        const std::shared_ptr<PositionState>& at(std::size_t i) const {
            return (*chunks[i / kChunkSize])[i % kChunkSize];
        }
    };
    PositionTable& ownTable();
    void normalizePositionsChanged();
    std::optional<std::size_t> indexOf(std::string_view assetId) const;
    PositionState& ownPosition(std::size_t index);
    void normalizeCashAndTotals();
    static void normalizeCash(std::shared_ptr<std::vector<CashBucket>>& cash);

    static const std::string& noText();
    bool touchedInChange(std::size_t slot) const;

    // The open change; a copy of the book is never part of it.
    struct ChangeLink {
        Change* change = nullptr;
        ChangeLink() = default;
        ChangeLink(const ChangeLink&) noexcept {}
        ChangeLink& operator=(const ChangeLink&) noexcept { return *this; }
    };

    // The arena of the book's records; a copy of the book (a keyframe) makes none, and a book takes
    // a fresh one when its change opens on another thread than its arena's.
    struct ArenaLink {
        BookArena* arena = nullptr;
        ArenaLink() = default;
        ArenaLink(const ArenaLink&) noexcept {}
        ArenaLink(ArenaLink&& o) noexcept : arena(std::exchange(o.arena, nullptr)) {}
        ArenaLink& operator=(const ArenaLink&) noexcept { return *this; }
        ArenaLink& operator=(ArenaLink&& o) noexcept;
        ~ArenaLink();
    };

    // The slot indexOf found last: an event mostly asks for one position several times in a row. Read
    // and set by readers of a shared book too, so atomic; a copy starts from the same slot.
    struct LastSlot {
        static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
        mutable std::atomic<std::uint32_t> slot{kNone};
        LastSlot() = default;
        LastSlot(const LastSlot& o) noexcept : slot(o.slot.load(std::memory_order_relaxed)) {}
        LastSlot& operator=(const LastSlot& o) noexcept {
            slot.store(o.slot.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };

    // Shared: a book is kept in keyframes, and an account id is too long to copy in place.
    SharedText id_;
    std::string currency_;
    std::shared_ptr<std::vector<CashBucket>> cash_;
    std::shared_ptr<PositionTable> positions_;
    ChangeLink link_;
    ArenaLink arena_;
    LastSlot lastSlot_;

public:
    // What a change replaced. One is reused from event to event, so that keeping it allocates
    // nothing once its lists have grown.
    class Change {
    public:
        Change() = default;

    private:
        friend class AccountState;
        void clear();

        BookArena* outerArena = nullptr;  // the thread's arena before the change opened
        std::array<Decimal, 8> totals;
        SharedAppendList<LotDisposal> disposals;
        SharedAppendList<ActivityIssue> issues;
        SharedAppendList<KernelDiagnostic> diagnostics;
        // Cash: the table before when the change copied it, else the buckets it changed in place.
        bool cashTouched = false;
        bool cashCopied = false;
        std::shared_ptr<std::vector<CashBucket>> cash;
        std::size_t cashCount = 0;
        std::vector<std::pair<std::size_t, Decimal>> cashAmounts;  // bucket, amount before
        // Positions: the table before when the change copied it; else the slots it replaced, and the
        // table's shape before a position was added.
        bool tableCopied = false;
        std::shared_ptr<PositionTable> table;
        std::size_t positionCount = 0;
        bool shapeSaved = false;
        std::size_t chunkCount = 0;
        std::shared_ptr<const std::vector<PositionTable::IndexEntry>> index;
        std::vector<std::pair<std::size_t, std::shared_ptr<PositionState>>> positions;  // slot, position before
    };
};

}  // namespace qv
